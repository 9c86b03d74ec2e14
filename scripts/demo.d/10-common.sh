# Sourced by scripts/demo inside its sandbox: the common library on its own. An object is
# written to the registry, read back and dumped, a small table is walked in index order, and a
# peer-side and an agent-side process exchange MAIL_CONNECT and MAIL_OK over the queue.
demo_say "Common library: object file, instance walk, mail between two processes, log lines"
"$BUILD/tests/tools/commondemo/vxa-commondemo" 2>&1
