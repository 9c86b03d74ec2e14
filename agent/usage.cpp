#include "agent/usage.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/publish.h"
#include "agent/state.h"
#include "common/obj.h"
#include "common/registry.h"
#include "common/shellcmd.h"

void print_usage(const char* program) {
    fprintf(stderr, "USAGE %s: \n", program);
    fprintf(stderr, "  -p arg : Poll frequency (in seconds)\n");
    fprintf(stderr, "  -i     : Ignore SMUX Peer stop message\n");
    fprintf(stderr, "  -s arg : Configure MIB item 'sets':\n");
    fprintf(stderr, "             OK     - enable sets\n");
    fprintf(stderr, "             NOT_OK - disable sets\n");
    fprintf(stderr, "  -t arg : Configure traps:\n");
    fprintf(stderr, "             OK     - enable traps\n");
    fprintf(stderr, "             NOT_OK - disable traps\n");
}

namespace {

int32_t switch_value(const char* arg) {
    if (strcmp(arg, "OK") == 0) return 0;
    if (strcmp(arg, "NOT_OK") == 0) return -1;
    // Neither 0 nor -1, so the flag setters refuse it and the caller reports the bad argument.
    return 9999;
}

// A decimal count of seconds; text that is not one (or is negative) is refused rather than
// read as 0.
bool parse_seconds(const char* arg, uint32_t* out) {
    if (!arg || !*arg) return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(arg, &end, 10);
    // The end test refuses trailing text such as "30s"; the range test refuses -5 and 4294967296,
    // which would not fit the 32-bit result.
    if (errno != 0 || *end != '\0' || v < 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int agent_option(int opt, const char* arg, int bad_opt) {
    switch (opt) {
    case 'p': {
        uint32_t seconds = 0;
        if (!parse_seconds(arg, &seconds)) {
            fprintf(stderr, "%s: Bad poll time argument\n", progname);
            return -1;
        }
        set_poll_time(seconds);
        return 0;
    }
    case 's':
        if (set_sets_flag(switch_value(arg)) != 0) {
            fprintf(stderr, "%s: Bad set argument: %s\n", progname, arg);
            return -1;
        }
        return 0;
    case 't':
        if (set_traps_flag(switch_value(arg)) != 0) {
            fprintf(stderr, "%s: Bad trap argument: %s\n", progname, arg);
            return -1;
        }
        return 0;
    case 'i':
        ignore_peer_stop = 1;
        return 0;
    case 'h':
        print_usage(progname);
        return -1;
    case '?':
    case ':':
        fprintf(stderr, "%s: Unknown command line option: %c\n", progname, bad_opt);
        print_usage(progname);
        return -1;
    default:
        // Lets the agent's own parser try the letter.
        return 1;
    }
}

int cleanup_registry_dirs(int agent_dir, int stsys_dir) {
    publish_remove_dir(agent_dir);
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) {
        if (wildcard_match(o->name, "*stsys*") == 0)
            publish_remove(o);
        else
            publish_forget(o);
        release_obj(o);
    }
    publish_remove_dir_if_empty(stsys_dir);
    return 0;
}
