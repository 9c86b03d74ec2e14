// The peer manager's names.
#pragma once

// Every "%s:" message of the peer manager starts with this name, whatever argv[0] was.
constexpr const char* PEER_PROGNAME = "vxastorpeerd";
constexpr const char* PEER_SNMP_APPNAME = "Rividir_Odad";
