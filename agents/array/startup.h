// The start-up steps before the first pass: the registry directories, the create script and
// the OS release text.
#pragma once

// Makes and opens the arx and stsys directories (agent/publish.h) and builds their paths.
int make_agent_dirs();
// Their numbers in agent/publish.h (-1 before make_agent_dirs).
int arx_dir_number();
int stsys_dir_number();

// Runs "./create_arx" when it and the working directory are root's alone; its output and
// status are not looked at.
void run_create_script();
// Reads the OS release text.
void read_os_release();
