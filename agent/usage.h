// The usage text every agent prints, the options every agent takes, and the registry
// clean-up of the agents that own a whole directory (and objects in the shared "stsys").
#pragma once

// Nine lines on standard error.
void print_usage(const char* program);

// Applies one option getopt returned, when it is one of those every agent takes: -p seconds,
// -s and -t OK|NOT_OK, -i, -h; '?' and ':' (an unknown option or a missing argument, whose
// letter getopt leaves in optopt: pass it as bad_opt) are reported with the usage text.
// 0 when applied; -1 when the agent is to stop (the message is printed); 1 when the option is
// the agent's own.
int agent_option(int opt, const char* arg, int bad_opt);

// The exit clean-up of an agent owning a whole directory (agent_dir, a directory of
// agent/publish.h): the whole directory goes, every listed object whose name lies in stsys is
// unlinked, and stsys_dir goes once it is empty. The object list ends empty. Always 0.
int cleanup_registry_dirs(int agent_dir, int stsys_dir);
