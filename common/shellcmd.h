// Running shell commands and mailing texts.
#pragma once

// Runs command through /bin/sh -c and captures the start of its output (stdout and stderr).
// *length: in, the buffer size; out, the count the first read gave (0 or -1 when none).
// 0 once the command has ended, -1 when no child process could be made. Without a pipe no
// command can run: the program ends with status 1.
int process_linux_cmd(const char* command, char* output, int* length);
// Mails text by running mail_command as root with the text as its standard input.
int send_mail(const char* mail_command, const char* text);
// text followed by a newline, malloc'ed; nullptr when out of memory.
char* make_mail_body(const char* text);
// 0 when the whole text matches ('*' any run, '?' any one character), else -1.
int wildcard_match(const char* text, const char* pattern);

// The mail command of an agent that is not registered.
constexpr const char* ROOT_TRAP_MAIL_CMD = "/bin/mailx -s 'NORVEX Agent Trap Alert' root";
