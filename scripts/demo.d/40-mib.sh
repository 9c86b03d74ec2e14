# Sourced by scripts/demo inside its sandbox: the SNMP side of the system, set up once for every
# later step. One snmpd.conf serves snmpd (the local agent and AgentX master) and the peer
# manager (its communities for the local queries, the trapsink its traps go to); vxa.conf gives
# the peer its trapemail commands. snmptrapd receives the traps, vxa-master bridges snmpd to the
# peer's datagrams, and the fixture registry gives every paired object file something to answer.
# The peer is started once, after both files are in place, and runs to the end of the demo.
# Builds: vxa-fixture vxa-master vxastorpeerd
ENTERPRISE_ROOT=$(sed -n 's/^ENTERPRISE_ROOT:STRING=//p' "$BUILD/CMakeCache.txt")
ENTERPRISE_ROOT=${ENTERPRISE_ROOT:-1.3.6.1.4.1.32473}
SNMP_DIR=/tmp/vxa-demo-snmp
SNMPD_CONF=$SNMP_DIR/snmpd.conf
VXA_CONF=/opt/norvex/vxa.conf
TRAPD_LOG=$DEMO_DIR/traps.log
TRAP_MAIL_COPY=$SNMP_DIR/trapmail.copy
AGENTX_SOCKET=unix:$SNMP_DIR/agentx
PEER_LOG=$DEMO_DIR/vxastorpeerd.log
MASTER_LOG=$DEMO_DIR/vxa-master.log
export ENTERPRISE_ROOT SNMP_DIR SNMPD_CONF VXA_CONF TRAPD_LOG TRAP_MAIL_COPY AGENTX_SOCKET PEER_LOG MASTER_LOG
rm -rf "$SNMP_DIR"
mkdir -p "$SNMP_DIR/snmpd-state" "$SNMP_DIR/snmptrapd-state" "$SNMP_DIR/no-mibs"


cat >"$SNMPD_CONF" <<CONF
agentaddress udp:127.0.0.1:161
master agentx
agentXSocket $AGENTX_SOCKET
# A SET waits for the owning agent's check and commit, ten seconds each at the most.
agentXTimeout 30
agentXRetries 0
dontLogTCPWrappersConnects yes
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
# Where the peer manager (and snmpd itself) send traps.
trapsink 127.0.0.1 public
# The trap-flags object every trap of the peer manager carries.
override $ENTERPRISE_ROOT.11.2.11.1.0 integer 5
CONF
cat >"$VXA_CONF" <<CONF
# Every trap's mail goes through each command: a copy for the demo, and a mail to root.
trapemail cat >> $TRAP_MAIL_COPY
trapemail /bin/mailx -s "Storage trap" root
CONF
echo "disableAuthorization yes" >"$SNMP_DIR/snmptrapd.conf"

demo_say "Configuration: $SNMPD_CONF (snmpd and the peer manager)"
sed 's/^/  /' "$SNMPD_CONF"
demo_say "Configuration: $VXA_CONF (the peer manager)"
sed 's/^/  /' "$VXA_CONF"

demo_say "snmptrapd on 127.0.0.1:162, one entry per trap in $TRAPD_LOG"
# Both net-snmp daemons keep their state in the demo's directory and load no MIB files.
demo_bg snmptrapd /usr/bin/env SNMP_PERSISTENT_DIR="$SNMP_DIR/snmptrapd-state" MIBS= MIBDIRS="$SNMP_DIR/no-mibs" \
    /usr/sbin/snmptrapd -f -C -c "$SNMP_DIR/snmptrapd.conf" -Lf "$TRAPD_LOG" -n -On \
    -F "TRAP enterprise=%N generic=%w specific=%q agent=%a %P, from %b
    %V
    %v
" udp:127.0.0.1:162
demo_wait 10 grep -q "0100007F:00A2" /proc/net/udp || { echo "snmptrapd did not start" >&2; return 1; }
echo "  listening"

demo_say "snmpd on 127.0.0.1:161, AgentX master at $AGENTX_SOCKET"
demo_bg snmpd /usr/bin/env SNMP_PERSISTENT_DIR="$SNMP_DIR/snmpd-state" MIBS= MIBDIRS="$SNMP_DIR/no-mibs" \
    /usr/sbin/snmpd -f -C -c "$SNMPD_CONF" -Lo -p "$SNMP_DIR/snmpd.pid"
demo_wait 10 test -S "$SNMP_DIR/agentx" || { echo "snmpd did not start" >&2; return 1; }
echo "  listening"

demo_say "Fixture registry: one object file per instance of every paired family"
"$BUILD/tests/fixtures/registry/vxa-fixture" | sed 's/^/  /'

# snmpget exits 0 for "No Such Object" too: wait for a value of the last group registered.
mib_served() {
    /usr/bin/snmpget -v2c -c public -On -t 2 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.16.1.1.0" | grep -q INTEGER
}

demo_say "vxa-master (the stand-in master agent) and the peer manager vxastorpeerd"
demo_bg vxa-master "$BUILD/masteragent/vxa-master" -x "$AGENTX_SOCKET"
demo_bg vxastorpeerd /usr/bin/env SNMPCONFPATH="$SNMP_DIR" "$BUILD/peer/vxastorpeerd"
PEER_PID=$!
export PEER_PID
demo_wait 10 grep -q "Started Norvex Storage Agents Peer Manager" "$PEER_LOG" ||
    { echo "the peer manager did not start" >&2; return 1; }
demo_wait 20 mib_served || { echo "the storage MIB is not served" >&2; return 1; }
demo_log "$PEER_LOG" | sed 's/^/  /'
# vxa-master asks the peer to register again when it starts: each group is shown once.
grep "registered by" "$MASTER_LOG" | demo_log | sed 's/^[^ ]*\[[0-9]*\]: //' | awk '!seen[$0]++ { print "  " $0 }'

demo_say "snmpget of scalars and table cells (unsigned attributes answer as Counter32):"
/usr/bin/snmpget -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.3.1.1.0" \
    "$ENTERPRISE_ROOT.3.2.3.1.1.4.0.1" "$ENTERPRISE_ROOT.3.2.3.1.1.6.0.1" "$ENTERPRISE_ROOT.3.2.2.1.1.3.1" \
    "$ENTERPRISE_ROOT.7.1.2.0" >"$SNMP_DIR/get.txt"
mib_get_rc=$?
sed 's/^/  /' "$SNMP_DIR/get.txt"
[ "$mib_get_rc" -eq 0 ] || return 1

mib_walk=$SNMP_DIR/walk.txt
demo_say "snmpwalk -v2c of the storage MIB ($ENTERPRISE_ROOT), the whole walk in $mib_walk:"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT" >"$mib_walk" || return 1
mib_count=$(wc -l <"$mib_walk")
head -n 8 "$mib_walk" | sed 's/^/  /'
echo "  ..."
tail -n 4 "$mib_walk" | sed 's/^/  /'
# Variables per group: the component after the enterprise root.
mib_groups=$(awk -v r=".$ENTERPRISE_ROOT." 'index($1, r) == 1 {
        g = substr($1, length(r) + 1); sub(/\..*/, "", g); n[g]++ }
    END { for (g in n) printf "%d %d\n", g, n[g] }' "$mib_walk" | sort -n | awk '{ printf " %s:%s", $1, $2 }')
demo_say "$mib_count variables walked; per group (group:variables):$mib_groups"
demo_note "snmpd, vxa-master, vxastorpeerd: snmpget $(wc -l <"$SNMP_DIR/get.txt") variables, snmpwalk $mib_count (by group$mib_groups)"
