// The framework's hooks; the targets drive the agent's decoders directly.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }
