// The hooks of the agents that keep their objects in one registry directory of their own and
// work inside it (the IDE and SCSI agents): the same options, start-up, poll frame and
// clean-up, with the agent's directory word and its start-up and poll bodies plugged in.
#pragma once

#include <string>

// Option string "dhp:s:t:i": -d is accepted and does nothing; -p, -s, -t, -i and -h are the
// framework's. With no argument "%s: insufficient arguments". Then the agent directory
// (the registry root, '/', dir_word) is made with every prefix, opened for publishing
// (agent/publish.h) and becomes the working directory, init runs, and the poll alarm is armed.
// 0, or -1 to stop the agent.
int dir_agent_parse_options(int argc, char** argv, const char* dir_word, int (*init)());
// One poll: the alarm stopped, body, the publishing check of a full pass (publish_pass), the
// alarm armed again; always 0.
int dir_agent_poll(int (*body)());
// Deletes every object of the object list with its file, makes "/" the working directory and
// removes the agent directory when it is empty. Removes nothing when the directory was never
// made. Always 0.
int dir_agent_cleanup();
// The agent directory's number in agent/publish.h once opened, else -1.
int dir_agent_dir();

// Sleeps the whole time, whatever signals arrive meanwhile.
void startup_wait(unsigned seconds);
