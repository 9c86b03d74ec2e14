# Sourced by scripts/demo inside its sandbox: a trap on its whole road. The test agent raises a
# trap on a logical-drive object; the peer manager mails its text through the trapemail commands
# of vxa.conf and sends one SNMPv1 trap to each trapsink of snmpd.conf; snmptrapd logs it and dma
# delivers the mail to root.
TRAP_DEMO_DIR=/tmp/vxa-demo-traps
ENTERPRISE_ROOT=${ENTERPRISE_ROOT:-$(sed -n 's/^ENTERPRISE_ROOT:STRING=//p' "$BUILD/CMakeCache.txt")}
ENTERPRISE_ROOT=${ENTERPRISE_ROOT:-1.3.6.1.4.1.32473}
rm -rf "$TRAP_DEMO_DIR"
mkdir -p "$TRAP_DEMO_DIR/persist" "$TRAP_DEMO_DIR/no-mibs"

traps_wait() {  # traps_wait WHAT COMMAND...: up to 20 seconds for COMMAND to succeed
    what=$1
    shift
    demo_wait 20 "$@" || { echo "$what did not happen" >&2; return 1; }
}

# The peer manager that 40-mib started (its last program) reads neither file below: it is
# restarted once they are in place.
set -- $demo_pids
eval "old_peer=\${$#:-}"
[ "$(cat /proc/"$old_peer"/comm 2>/dev/null)" = vxastorpeerd ] || old_peer=""

demo_say "snmptrapd on 127.0.0.1:162, one log line per trap ($TRAP_DEMO_DIR/snmptrapd.log)"
echo "disableAuthorization yes" > "$TRAP_DEMO_DIR/snmptrapd.conf"
demo_bg snmptrapd /usr/bin/env SNMP_PERSISTENT_DIR="$TRAP_DEMO_DIR/persist" MIBS= MIBDIRS="$TRAP_DEMO_DIR/no-mibs" \
    /usr/sbin/snmptrapd -f -C -c "$TRAP_DEMO_DIR/snmptrapd.conf" -Lf "$TRAP_DEMO_DIR/snmptrapd.log" -n -On \
    -F "TRAP enterprise=%N generic=%w specific=%q agent=%a %P
    %V
    %v
" udp:127.0.0.1:162
traps_wait snmptrapd grep -q "0100007F:00A2" /proc/net/udp || return 1

# The peer reads vxa.conf when it starts and snmpd.conf at its first trap: give it both, with
# the local agent's community, one trapsink and two trapemail commands.
cat > "$TRAP_DEMO_DIR/snmpd.conf" <<CONF
rocommunity public 127.0.0.1
trapsink 127.0.0.1 public
CONF
cat > /opt/norvex/vxa.conf <<CONF
# A copy of every trap mail, and the mail to root through mailx and dma.
trapemail cat >> $TRAP_DEMO_DIR/trapmail.copy
trapemail /bin/mailx -s test root
CONF
# dma spools before it delivers: its spool stays inside the sandbox too.
mkdir -p /var/spool/dma
mount -t tmpfs -o mode=2770 tmpfs /var/spool/dma && chgrp mail /var/spool/dma

if [ -n "$old_peer" ]; then
    demo_say "Restarting the peer manager (pid $old_peer) so it reads vxa.conf and this snmpd.conf"
    kill -TERM "$old_peer"
    wait "$old_peer" 2>/dev/null
fi
demo_bg vxastorpeerd /usr/bin/env SNMPCONFPATH="$TRAP_DEMO_DIR" "$BUILD/peer/vxastorpeerd"
traps_wait "the peer manager" grep -q "Started Norvex Storage Agents Peer Manager" /tmp/demo/vxastorpeerd.log || return 1

demo_say "The test agent with a logical-drive object arx/log.7.3 (status 3, failed)"
demo_bg traps-agent "$BUILD/tests/tools/testagent/vxatestd" -r trapdemo -p 30 -T "$TRAP_DEMO_DIR/trigger" \
    -o "arx/log.7.3=nvxDaLogDrvCntlrIndex:i32:ro:7,nvxDaLogDrvIndex:i32:ro:3,nvxDaLogDrvStatus:i32:ro:3"
set -- $demo_pids
eval "agent_pid=\${$#}"
traps_wait "the agent's registration" grep -q "Connect agent:.*vxatestd" /tmp/demo/vxastorpeerd.log || return 1
# A signal while the agent still waits for the peer's answer would drop its registration: wait
# until the agent has taken that answer off the queue (last sender the peer, last receiver the
# agent, nothing queued).
set -- $demo_pids
eval "peer_pid=\${$(($# - 1))}"
traps_wait "the agent's answer" awk -v p="$peer_pid" -v a="$agent_pid" \
    'NR > 1 && $5 == 0 && $6 == p && $7 == a { found = 1 } END { exit !found }' /proc/sysvipc/msg || return 1

demo_say "The agent raises trap 3008 on arx/log.7.3 with the attribute nvxDaLogDrvStatus"
echo "trap 3008 arx/log.7.3 2 Logical drive 3 of controller 7 has failed" > "$TRAP_DEMO_DIR/trigger"
kill -USR1 "$agent_pid"
traps_wait "the SNMP trap" grep -q "enterprise=.$ENTERPRISE_ROOT " "$TRAP_DEMO_DIR/snmptrapd.log" || return 1
demo_say "The trap as snmptrapd logged it:"
grep -A 4 "enterprise=.$ENTERPRISE_ROOT " "$TRAP_DEMO_DIR/snmptrapd.log"

traps_wait "the mail to root" grep -q "Trap-ID=3008" /var/mail/root || return 1
demo_say "What the first trapemail command got on its standard input:"
cat "$TRAP_DEMO_DIR/trapmail.copy"
demo_say "Root's mailbox (/var/mail/root), delivered by dma:"
cat /var/mail/root
