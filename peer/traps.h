// Trap fan-out: the trapemail lines of vxa.conf, trap e-mail and SNMPv1 traps.
#pragma once

#include "common/mailitem.h"

constexpr const char* VXA_CONF_PATH = "/opt/norvex/vxa.conf";

int read_vxa_conf(const char* path);
// Handles one MAIL_TRAP payload of payload_len bytes (the message length less the header).
int handle_trap_mail(const mail_item* item, int payload_len);
