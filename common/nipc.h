// The mailbox layer: one System V message queue shared by all five programs. A mailbox is a
// message type: 1 is the peer manager's main mailbox, every other mailbox a process id.
//
// Every length this layer takes or returns counts the whole message, the 4-byte type word
// included: a message with n payload bytes has the length 20 + n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#pragma pack(push, 1)
struct mail_hdr {
    int32_t mtype;  // destination mailbox (the message type on the queue)
    int32_t qid;
    int32_t from_mbox;
    int32_t seq;
    int32_t cmd;
};
#pragma pack(pop)
static_assert(sizeof(mail_hdr) == 20);
static_assert(offsetof(mail_hdr, qid) == 4);
static_assert(offsetof(mail_hdr, from_mbox) == 8);
static_assert(offsetof(mail_hdr, seq) == 12);
static_assert(offsetof(mail_hdr, cmd) == 16);

constexpr int32_t MAIL_PEER_STOP = 1;
constexpr int32_t MAIL_CONNECT = 2;
constexpr int32_t MAIL_DISCONNECT = 3;
constexpr int32_t MAIL_PING = 11;
constexpr int32_t MAIL_DEBUG = 14;
constexpr int32_t MAIL_OK = 15;
constexpr int32_t MAIL_ERROR = 16;
constexpr int32_t MAIL_RECONNECT = 17;
constexpr int32_t MAIL_SETS_CONFIG = 18;
constexpr int32_t MAIL_TRAPS_CONFIG = 19;
constexpr int32_t MAIL_SET = 23;
constexpr int32_t MAIL_TRAP = 25;
constexpr int32_t MAIL_DUMP_OBJ = 26;

constexpr int32_t PEER_MAIN_MBOX = 1;
constexpr int MAIL_HDR_SIZE = 20;
// The largest message either side receives, header included.
constexpr int MAIL_MAX = 4096;

constexpr const char* NIPC_KEY_PATH = "/opt/norvex/storage";
constexpr int NIPC_KEY_ID = 0x16325;
constexpr const char* NIPC_MBOX_NAME = "Rividir_Odad";

// Process-wide: the queue id as this process holds it (-1 while none) and the process id.
extern int32_t peer_mbox;
extern int32_t my_pid;

int nipc_init();
// Removes a stale queue, creates a new one (mode 0600, IPC_EXCL) and raises its byte limit.
int nipc_create_mbox(const char* name, int flag);
// The existing queue, only when root owns it with mode 0600; else -1 as if there were none.
int nipc_open_mbox(const char* name);
int nipc_delete_mbox(int qid);
// Blocks while the queue is full; the process alarm is suspended around the send.
int nipc_send(int qid, const void* message, int length);
// The same without waiting: -1 with errno EAGAIN while the queue is full.
int nipc_send_nowait(int qid, const void* message, int length);
// The same, waiting for room in a full queue only until give_up (CLOCK_MONOTONIC), trying again
// every few milliseconds: -1 with errno EAGAIN once it has passed (other failures keep theirs).
// For senders that must not stand still when nobody empties the queue.
int nipc_send_until(int qid, const void* message, int length, const timespec& give_up);
// Takes no more mail: senders from now on wait until the queue is removed (and then fail), so
// what is queued can be taken off to the last message before the removal.
int nipc_close_mbox(int qid);
// Receives one message of type mtype (1 for the main mailbox, else a process id) from the queue
// peer_mbox into buffer. Returns its length, 0 when interrupted by a signal or when nothing is
// queued under no-wait, -1 on error. A message too large for the buffer is taken off the queue,
// reported, and gives -1 with errno E2BIG.
int nipc_recv(int32_t mtype, void* buffer, int size, int nowait);
// The same from the queue qid.
int nipc_recv_from(int qid, int32_t mtype, void* buffer, int size, int nowait);
int nipc_next_seq();
const char* nipc_strerror(int code);
