# Sourced by scripts/demo inside its sandbox: the storage MIB served to real SNMP clients.
# snmpd is the local agent and AgentX master, vxa-master bridges it to the peer manager's
# datagrams, and the fixture registry gives every paired object file something to answer.
MIB_DEMO_DIR=/tmp/vxa-demo-snmpd
ENTERPRISE_ROOT=$(sed -n 's/^ENTERPRISE_ROOT:STRING=//p' "$BUILD/CMakeCache.txt")
ENTERPRISE_ROOT=${ENTERPRISE_ROOT:-1.3.6.1.4.1.32473}
AGENTX_SOCKET=unix:$MIB_DEMO_DIR/agentx
rm -rf "$MIB_DEMO_DIR"
mkdir -p "$MIB_DEMO_DIR/persist" "$MIB_DEMO_DIR/no-mibs"
cat > "$MIB_DEMO_DIR/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:161
master agentx
agentXSocket $AGENTX_SOCKET
# A SET waits for the owning agent's check and commit, ten seconds each at the most.
agentXTimeout 30
agentXRetries 0
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
CONF

# snmpget exits 0 for "No Such Object" too: wait for a value of the last group registered.
mib_served() {
    /usr/bin/snmpget -v2c -c public -On -t 2 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.16.1.1.0" | grep -q INTEGER
}

demo_say "snmpd on 127.0.0.1:161, AgentX master at $AGENTX_SOCKET (agentXTimeout 30, no MIB files)"
demo_bg snmpd /usr/bin/env SNMP_PERSISTENT_DIR="$MIB_DEMO_DIR/persist" MIBS= MIBDIRS="$MIB_DEMO_DIR/no-mibs" \
    /usr/sbin/snmpd -f -C -c "$MIB_DEMO_DIR/snmpd.conf" -Lo -p "$MIB_DEMO_DIR/pid"
demo_wait 10 test -S "$MIB_DEMO_DIR/agentx" || { echo "snmpd did not start" >&2; return 1; }

demo_say "Fixture registry: one object file per instance of every paired family"
"$BUILD/tests/fixtures/registry/vxa-fixture"

demo_say "vxa-master (the stand-in master agent) and the peer manager vxastorpeerd"
demo_bg vxa-master "$BUILD/masteragent/vxa-master" -x "$AGENTX_SOCKET"
demo_bg vxastorpeerd "$BUILD/peer/vxastorpeerd"
demo_wait 20 mib_served || { echo "the storage MIB is not served" >&2; return 1; }
grep "group" /tmp/demo/vxa-master.log

demo_say "snmpget of scalars and table cells (unsigned attributes answer as Counter32):"
/usr/bin/snmpget -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.3.1.1.0" \
    "$ENTERPRISE_ROOT.3.2.3.1.1.4.0.1" "$ENTERPRISE_ROOT.3.2.3.1.1.6.0.1" "$ENTERPRISE_ROOT.3.2.2.1.1.3.1" \
    "$ENTERPRISE_ROOT.7.1.2.0"
demo_say "snmpwalk -v2c of the storage MIB ($ENTERPRISE_ROOT):"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT" > "$MIB_DEMO_DIR/walk.txt"
cat "$MIB_DEMO_DIR/walk.txt"
demo_say "$(wc -l < "$MIB_DEMO_DIR/walk.txt") variables walked"
