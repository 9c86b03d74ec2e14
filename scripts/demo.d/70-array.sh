# Sourced by scripts/demo inside its sandbox: the drive-array agent vxaarrayd on the emulated
# machine's drive-array controllers (a first-generation controller and a second-generation
# pair), its objects in the registry and through snmpwalk of the drive-array (.3) and
# storage-system (.8) groups.
# Builds: vxaarrayd
ARRAY_REG=/var/spool/norvex/storage/registry
ARRAY_WALK=$SNMP_DIR/array-walk.txt
export ARRAY_REG ARRAY_WALK

# The fixture registry's drive-array and storage-system files make way for the agent's own.
rm -rf "$ARRAY_REG/arx" "$ARRAY_REG/stsys"

demo_say "vxaarrayd -p 4: a start-up pass, five quick passes, then a full pass every eighth alarm"
demo_bg vxaarrayd "$BUILD/agents/array/vxaarrayd" -p 4
ARRAY_PID=$!
export ARRAY_PID
demo_registered vxaarrayd 40 || return 1
# Logical-drive objects are written on the fourth pass, the first that fills them.
array_filled() { ls "$ARRAY_REG/arx" 2>/dev/null | grep -q '^log\.'; }
demo_wait 40 array_filled || { echo "vxaarrayd wrote no logical-drive objects" >&2; return 1; }
demo_say "What vxaarrayd printed while it found the controllers:"
sed 's/^/  /' "$DEMO_DIR/vxaarrayd.log" | head -n 20
demo_say "Its objects in $ARRAY_REG/arx and $ARRAY_REG/stsys:"
ls "$ARRAY_REG/arx" | tr '\n' ' ' | fold -s -w 96 | sed 's/^/  /'
echo
ls "$ARRAY_REG/stsys" 2>/dev/null | tr '\n' ' ' | sed 's/^/  /'
echo

demo_say "snmpwalk of the drive-array group: controllers (.3.2.2), logical drives (.3.2.3)"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.3" >"$ARRAY_WALK" || return 1
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.8" >>"$ARRAY_WALK" || return 1
# The overall condition, then each controller's index, slot and condition, and each logical
# drive's index and status.
grep -E "^\.$ENTERPRISE_ROOT\.3\.1\.|\.3\.2\.2\.1\.1\.(1|5|6)\.|\.3\.2\.3\.1\.1\.(2|4)\." "$ARRAY_WALK" |
    sed 's/^/  /'
array_count=$(wc -l <"$ARRAY_WALK")
array_ctlrs=$(grep -c "\.3\.2\.2\.1\.1\.1\." "$ARRAY_WALK")
array_logs=$(grep -c "\.3\.2\.3\.1\.1\.2\." "$ARRAY_WALK")
demo_say "$array_count variables in the drive-array and storage-system groups ($ARRAY_WALK)"
demo_note "vxaarrayd: $array_ctlrs controllers, $array_logs logical drives, $array_count variables walked"

# A drive fails: the emulated controller reports drive 2 of the controller in slot 1 failed.
# The next full pass (at most eight alarms away) raises trap 3018, which snmptrapd logs and
# the peer manager mails to root; the drive's status reads 3 (failed).
array_node=$("$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" get /devices/0/node 2>/dev/null)
case "$array_node" in
*/dev/arx/c0d0*) ;;
*) echo "the emulated machine's first device is not the controller in slot 1: $array_node" >&2; return 1 ;;
esac
demo_say "Drive 2 of the controller in slot 1 fails (vxa-hwsim ctl); the next full pass raises trap 3018"
"$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" set /devices/0/drives/2/failed true >/dev/null || return 1
array_entry="^TRAP enterprise=\\.$ENTERPRISE_ROOT generic=6 specific=\\.?3018 "
array_trap_logged() { grep -Eq -- "$array_entry" "$TRAPD_LOG"; }
array_trap_mailed() { grep -q "Trap-ID=3018" /var/mail/root; }
demo_wait 60 array_trap_logged || { echo "snmptrapd got no trap 3018" >&2; return 1; }
demo_say "The trap as snmptrapd logged it:"
grep -E -- "$array_entry" "$TRAPD_LOG" | sed 's/^/  /'
demo_wait 30 array_trap_mailed || { echo "root got no mail of trap 3018" >&2; return 1; }
demo_say "Its text in root's mailbox:"
grep -A 3 "Trap-ID=3018" /var/mail/root | sed 's/^/  /'
demo_say "snmpget of the drive's status (nvxDaPhyDrvStatus.1.2; 3 is failed):"
/usr/bin/snmpget -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.3.2.5.1.1.6.1.2" | sed 's/^/  /' || return 1
demo_note "vxaarrayd: a failed drive gives trap 3018 at snmptrapd and in root's mailbox, status 3 through snmpget"
