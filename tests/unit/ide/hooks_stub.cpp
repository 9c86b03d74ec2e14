// The framework's hooks; these tests drive the agent's parts directly.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }
