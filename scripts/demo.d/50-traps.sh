# Sourced by scripts/demo inside its sandbox: a trap on its whole road. The test agent raises a
# trap on a logical-drive object; the peer manager mails its text through the trapemail commands
# of $VXA_CONF and sends one SNMPv1 trap to each trapsink of $SNMPD_CONF (both written by
# 40-mib); snmptrapd logs it and dma delivers the mail to root.
# Builds: vxatestd
TRAPS_TRIGGER=$DEMO_DIR/traps.trigger
# snmptrapd writes the specific number with a dot before it.
traps_entry="^TRAP enterprise=\\.$ENTERPRISE_ROOT generic=6 specific=\\.?3008 "
trap_logged() { grep -Eq -- "$traps_entry" "$TRAPD_LOG"; }
trap_mailed() { grep -q "Trap-ID=3008" /var/mail/root; }

demo_say "The test agent vxatestd with a logical-drive object arx/log.7.3 (status 3, failed)"
demo_bg traps-agent "$BUILD/tests/tools/testagent/vxatestd" -r trapdemo -p 30 -T "$TRAPS_TRIGGER" \
    -o "arx/log.7.3=nvxDaLogDrvCntlrIndex:i32:ro:7,nvxDaLogDrvIndex:i32:ro:3,nvxDaLogDrvStatus:i32:ro:3"
traps_agent=$!
demo_registered vxatestd || return 1
grep "Connect agent: *vxatestd\$" "$PEER_LOG" | demo_log | sed 's/^/  /'

demo_say "The agent raises trap 3008 on arx/log.7.3 with its attribute 2, nvxDaLogDrvStatus"
# The agent reads the trigger at its next poll, which SIGUSR1 makes due: it must be whole by then.
echo "trap 3008 arx/log.7.3 2 Logical drive 3 of controller 7 has failed" >"$TRAPS_TRIGGER.new"
mv "$TRAPS_TRIGGER.new" "$TRAPS_TRIGGER"
kill -USR1 "$traps_agent"
demo_wait 20 trap_logged || { echo "snmptrapd got no trap 3008" >&2; return 1; }
demo_say "The trap as snmptrapd logged it:"
TRAPS_ENTRY=$traps_entry awk '/^TRAP / { show = $0 ~ ENVIRON["TRAPS_ENTRY"] } show { print "  " $0 }' "$TRAPD_LOG"

demo_wait 20 trap_mailed || { echo "root got no mail of trap 3008" >&2; return 1; }
demo_say "What the first trapemail command got on its standard input ($TRAP_MAIL_COPY):"
sed 's/^/  /' "$TRAP_MAIL_COPY"
demo_say "Root's mailbox (/var/mail/root), delivered by dma:"
sed 's/^/  /' /var/mail/root
demo_note "vxatestd trap 3008: SNMPv1 trap in snmptrapd's log, mail copy, mail in /var/mail/root"
