// snmpd's configuration as the AgentX master that vxa-master joins, for the MIB's system tests.
#pragma once

#include <string>

// agentx_socket is where vxa-master connects. A SET holds the sub-agent for up to two 10-second
// reply waits, so snmpd waits longer than its default for an answer.
inline std::string agentx_snmpd_conf(const std::string& agentx_socket) {
    return "master agentx\n"
           "agentXSocket " +
           agentx_socket +
           "\n"
           "agentXTimeout 30\n"
           "agentXRetries 0\n"
           "rocommunity public 127.0.0.1\n"
           "rwcommunity private 127.0.0.1\n";
}
