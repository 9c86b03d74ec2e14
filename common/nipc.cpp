#include "common/nipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/log.h"
#include "common/owners.h"
#include "common/waketimer.h"

int32_t peer_mbox = -1;
int32_t my_pid = 0;

namespace {

std::atomic<int32_t> seq_counter{0};

// The kernel's message form: a long type, then the bytes that follow the 4-byte type word.
struct kernel_msg {
    long mtype;
    char text[1];
};

struct msg_buffer {
    malloc_ptr<char> mem;
    kernel_msg* get() { return reinterpret_cast<kernel_msg*>(mem.get()); }
    // Room for a message of length bytes (the layer's lengths) and one spare byte, by which a
    // receive tells a message that does not fit; false with errno set when none.
    bool make(const void* user, int length, size_t* text_len) {
        if (!user || length < 4) {
            errno = EINVAL;
            return false;
        }
        *text_len = static_cast<size_t>(length) - 4;
        mem.reset(static_cast<char*>(malloc(offsetof(kernel_msg, text) + *text_len + 1)));
        if (!mem) errno = ENOMEM;
        return mem != nullptr;
    }
};

key_t queue_key() { return ftok(NIPC_KEY_PATH, NIPC_KEY_ID); }

}  // namespace

int nipc_init() { return 0; }

int nipc_create_mbox(const char* name, int flag) {
    key_t key = queue_key();
    if (key == -1) {
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
        return -1;
    }
    // A queue left by an earlier run goes first; the new one must be ours alone.
    int stale = msgget(key, 0600);
    if (stale >= 0) msgctl(stale, IPC_RMID, nullptr);
    int qid = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (qid < 0) {
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
        return -1;
    }
    struct msqid_ds ds {};
    if (msgctl(qid, IPC_STAT, &ds) != 0) {
        log_printf(stderr, "msgctl IPC_STAT failed, errno = %d\n", errno);
        return qid;
    }
    ds.msg_qbytes += MAIL_MAX;
    if (msgctl(qid, IPC_SET, &ds) != 0) log_printf(stderr, "msgctl IPC_SET failed, errno = %d\n", errno);
    return qid;
}

int nipc_open_mbox(const char* name) {
    key_t key = queue_key();
    if (key == -1) return -1;
    int qid = msgget(key, 0);
    if (qid < 0) return -1;
    struct msqid_ds ds {};
    if (msgctl(qid, IPC_STAT, &ds) != 0) return -1;
    // Anyone else's queue under our key is not the peer manager's: never talk to it.
    if (ds.msg_perm.uid != 0 || (ds.msg_perm.mode & 0777) != 0600) {
        log_printf(stderr, "nipc_open_mbox: queue %d is not root's with mode 0600, ignored\n", qid);
        return -1;
    }
    return qid;
}

int nipc_delete_mbox(int qid) { return msgctl(qid, IPC_RMID, nullptr); }

namespace {

int send_with(int qid, const void* message, int length, int flags) {
    msg_buffer buf;
    size_t text_len = 0;
    if (!buf.make(message, length, &text_len)) return -1;
    int32_t type;
    memcpy(&type, message, 4);
    buf.get()->mtype = type;
    memcpy(buf.get()->text, static_cast<const char*>(message) + 4, text_len);

    unsigned left = alarm(0);
    int r = msgsnd(qid, buf.get(), text_len, flags);
    int saved = errno;
    if (left) alarm(left);
    errno = saved;
    return r == 0 ? length : -1;
}

}  // namespace

int nipc_send(int qid, const void* message, int length) { return send_with(qid, message, length, 0); }

int nipc_send_nowait(int qid, const void* message, int length) {
    return send_with(qid, message, length, IPC_NOWAIT);
}

int nipc_send_until(int qid, const void* message, int length, const timespec& give_up) {
    for (;;) {
        int r = send_with(qid, message, length, IPC_NOWAIT);
        if (r >= 0) return r;
        if (errno != EAGAIN && errno != EINTR) return -1;
        if (deadline_passed(give_up)) {
            errno = EAGAIN;
            return -1;
        }
        const timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

int nipc_close_mbox(int qid) {
    struct msqid_ds ds {};
    if (msgctl(qid, IPC_STAT, &ds) != 0) return -1;
    // Nothing fits a queue of no bytes: every sender waits, and learns of the removal that follows.
    ds.msg_qbytes = 0;
    return msgctl(qid, IPC_SET, &ds);
}

int nipc_recv(int32_t mtype, void* buffer, int size, int nowait) {
    return nipc_recv_from(peer_mbox, mtype, buffer, size, nowait);
}

int nipc_recv_from(int qid, int32_t mtype, void* buffer, int size, int nowait) {
    if (mtype <= 0) {  // 0 or below would take other mailboxes' mail
        errno = EINVAL;
        return -1;
    }
    msg_buffer buf;
    size_t room = 0;
    if (!buf.make(buffer, size, &room)) return -1;
    // One byte more than the caller has room for, with MSG_NOERROR: a message that does not fit
    // comes off the queue in this same call, so it can never wedge the mailbox, and no second
    // receive can take a later message by mistake.
    ssize_t n = msgrcv(qid, buf.get(), room + 1, mtype, MSG_NOERROR | (nowait ? IPC_NOWAIT : 0));
    if (n < 0) return errno == EINTR || errno == ENOMSG ? 0 : -1;
    if (static_cast<size_t>(n) > room) {
        log_printf(stderr, "nipc_recv: message for mailbox %d longer than %d bytes, discarded\n", mtype, size);
        errno = E2BIG;
        return -1;
    }
    int32_t type = static_cast<int32_t>(buf.get()->mtype);
    memcpy(buffer, &type, 4);
    memcpy(static_cast<char*>(buffer) + 4, buf.get()->text, static_cast<size_t>(n));
    return static_cast<int>(n) + 4;
}

int nipc_next_seq() {
    int32_t cur = seq_counter.load();
    int32_t next;
    do next = cur == INT32_MAX ? 1 : cur + 1;
    while (!seq_counter.compare_exchange_weak(cur, next));
    return next;
}

const char* nipc_strerror(int code) {
    // Both peer threads report receive failures: one text buffer each.
    thread_local char text[128];
    return strerror_r(code, text, sizeof text);
}
