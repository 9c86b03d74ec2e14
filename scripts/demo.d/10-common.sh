# Sourced by scripts/demo inside its sandbox: the common library on its own. An object is
# written to the registry, read back and dumped, a small table is walked in index order, and a
# peer-side and an agent-side process exchange MAIL_CONNECT and MAIL_OK over the queue.
# Builds: vxa-commondemo
demo_say "Common library: object file, instance walk, mail between two processes"
# The object dump is written piece by piece, each piece a log line of its own: shown without
# the log prefixes, an attribute and its value on one line.
"$BUILD/tests/tools/commondemo/vxa-commondemo" >"$DEMO_DIR/commondemo.out" 2>&1
common_rc=$?
sed -E 's/[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [^ ]+ [^ []+\[[0-9]+\]: //g' "$DEMO_DIR/commondemo.out" |
    awk 'held != "" { $0 = held $0; held = "" } / RD: $/ { held = $0; next } { print "  " $0 }
         END { if (held != "") print "  " held }'
[ "$common_rc" -eq 0 ] || return 1
demo_note "object file, instance walk and mail: $(grep -c ': ok$' "$DEMO_DIR/commondemo.out") checks ok"
