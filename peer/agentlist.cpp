#include "peer/agentlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/queue.h"
#include "peer/deadline.h"
#include "peer/mailbox.h"
#include "peer/progname.h"

namespace {

// The registered agents, in the order of first registration. Only the main thread changes it;
// the lock keeps a reader on another thread safe. Signal handlers never touch it.
queue agent_list = nullptr;
std::mutex agent_lock;

// The list keys on names as they are stored: cut to AGENT_NAME_MAX characters.
void name_key(const char* name, char (&key)[AGENT_NAME_MAX + 1]) {
    size_t n = strnlen(name, AGENT_NAME_MAX);
    std::memcpy(key, name, n);
    key[n] = '\0';
}

}  // namespace

int agent_name_cmp(const void* name, const void* entry) {
    return std::strcmp(static_cast<const char*>(name), static_cast<const agent_entry*>(entry)->name) == 0 ? 0 : 1;
}

int32_t agent_mbox(const char* name) {
    if (!name) return -1;
    char key[AGENT_NAME_MAX + 1];
    name_key(name, key);
    std::lock_guard g(agent_lock);
    auto* entry = static_cast<const agent_entry*>(queue_find(&agent_list, key, agent_name_cmp));
    return entry ? entry->mbox : -1;
}

int do_connect(mail_hdr* message, int length) {
    if (!message || length < MAIL_HDR_SIZE) return -1;
    if (message->from_mbox < 0) {
        char mbox[16];
        std::snprintf(mbox, sizeof mbox, "%d", message->from_mbox);
        log_printf(stderr, "%s: do_connect: no available mbox: %s  (PEER4021)\n", PEER_PROGNAME, mbox);
        return -1;
    }
    const char* payload = mail_text_payload(message, length);
    if (!payload) {
        log_printf(stderr, "%s: do_connect: mail from mailbox %d carries no terminated agent name, ignored\n",
                   PEER_PROGNAME, message->from_mbox);
        return -1;
    }
    char name[AGENT_NAME_MAX + 1];
    name_key(payload, name);
    int32_t mbox;
    {
        std::lock_guard g(agent_lock);
        auto* entry = static_cast<agent_entry*>(queue_find(&agent_list, name, agent_name_cmp));
        if (!entry) {
            entry = static_cast<agent_entry*>(std::calloc(1, sizeof(agent_entry)));
            if (!entry) return -1;
            std::memcpy(entry->name, name, sizeof name);
            if (!queue_insert(&agent_list, entry, QUEUE_TAIL)) {
                std::free(entry);
                return -1;
            }
        }
        // A second agent of the same name takes over the entry.
        entry->mbox = message->from_mbox;
        mbox = entry->mbox;
    }
    message->mtype = mbox;
    message->from_mbox = PEER_MAIN_MBOX;
    message->cmd = MAIL_OK;
    // The agent's own mail may be what fills the queue, and only this thread empties it.
    if (nipc_send_until(peer_mbox, message, MAIL_HDR_SIZE, deadline_after(MAIL_SEND_SECONDS)) < 0) {
        log_printf(stderr, "%s: do_connect: answer to %s at mailbox %d not sent: %s\n", PEER_PROGNAME, name, mbox,
                   send_failure_text(errno));
        return -1;
    }
    log_printf(stderr, "[vxastorpeer] Connect agent:     %15s\n", name);
    return 0;
}

int do_disconnect(const mail_hdr* message, int length) {
    const char* payload = mail_text_payload(message, length);
    if (!payload) {
        log_printf(stderr, "%s: do_disconnect: mail carries no terminated agent name, ignored\n", PEER_PROGNAME);
        return 0;
    }
    char name[AGENT_NAME_MAX + 1];
    name_key(payload, name);
    agent_entry* entry;
    int32_t other_holder = -1;  // entries never hold a negative mailbox
    {
        std::lock_guard g(agent_lock);
        entry = static_cast<agent_entry*>(queue_find(&agent_list, name, agent_name_cmp));
        // Only the agent that holds the entry may take it off: an earlier process of the same
        // name, or one that never registered, leaving must not unregister its successor.
        if (entry && entry->mbox != message->from_mbox) {
            other_holder = entry->mbox;
            entry = nullptr;
        } else if (entry) {
            queue_remove_match(&agent_list, name, agent_name_cmp);
        }
    }
    if (other_holder >= 0) {
        log_printf(stderr, "%s: do_disconnect: %s from mailbox %d ignored, registered from mailbox %d\n", PEER_PROGNAME,
                   name, message->from_mbox, other_holder);
    }
    if (entry) {
        log_printf(stderr, "[vxastorpeer] Disconnect agent:  %15s\n", payload);
        std::free(entry);
    }
    return 0;
}

namespace {

// Empties the list, mailing command to each agent; no send waits past give_up.
int notify_each(int32_t command, const timespec& give_up) {
    for (;;) {
        agent_entry* entry;
        {
            std::lock_guard g(agent_lock);
            entry = static_cast<agent_entry*>(queue_remove(&agent_list, QUEUE_HEAD));
        }
        if (!entry) break;
        if (entry->mbox > 0) {
            uint8_t message[MAIL_HDR_SIZE] = {};
            if (send_mail_until(entry->mbox, command, message, MAIL_HDR_SIZE, PEER_MAIN_MBOX, give_up) < 0)
                log_printf(stderr, "%s: mail %d to %s at mailbox %d not sent: %s\n", PEER_PROGNAME, command,
                           entry->name, entry->mbox, send_failure_text(errno));
        }
        std::free(entry);
    }
    return 0;
}

}  // namespace

int notify_agents(int32_t command) { return notify_each(command, deadline_after(MAIL_SEND_SECONDS)); }

int notify_agents_until(int32_t command, const timespec& give_up) { return notify_each(command, give_up); }
