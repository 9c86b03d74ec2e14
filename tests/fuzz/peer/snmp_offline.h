// The SNMP library readied as the trap path finds it, without a session opened: net-snmp's
// own types stay in this one unit, apart from the project's.
#pragma once

void snmp_ready_offline();
