# Sourced by scripts/demo inside its sandbox: the fibre-channel array agent on the emulated
# machine of 30-hwsim (a fibre-channel adapter reaching the two controllers of the redundant box
# Rack One, and an array behind a second-generation controller). The box is read back through
# snmpwalk, then its fan fails: trap 8020 reaches snmptrapd and root's mailbox.
# Builds: vxafcad vxa-hwsim
FCA_REG=/var/spool/norvex/storage/registry/fca
fca_entry="^TRAP enterprise=\\.$ENTERPRISE_ROOT generic=6 specific=\\.?8020 "
fca_trap_logged() { grep -Eq -- "$fca_entry" "$TRAPD_LOG"; }
fca_trap_mailed() { grep -q "Trap-ID=8020" /var/mail/root; }
fca_snmpwalk() { /usr/bin/snmpwalk -v2c -c public -On -Oq 127.0.0.1 "$@"; }

# The fixture's stand-ins for this agent's objects make room for the agent's own.
rm -rf "$FCA_REG"
demo_say "vxafcad -p 5 (it waits 5 seconds before it starts)"
demo_bg vxafcad "$BUILD/agents/fca/vxafcad" -p 5
demo_registered vxafcad 30 || return 1
demo_wait 20 test -e "$FCA_REG/chassis.1" || { echo "vxafcad wrote no chassis object" >&2; return 1; }
sed 's/^/  /' "$DEMO_DIR/vxafcad.log"
demo_say "Its registry directory:"
ls "$FCA_REG" | tr '\n' ' ' | fold -s -w 96 | sed 's/^/  /'
echo

demo_say "The storage box Rack One (chassis 1) through snmpwalk of the chassis table:"
fca_snmpwalk "$ENTERPRISE_ROOT.8.2.2.1" | grep -E '\.1 ' | sed 's/^/  /'
demo_say "Its controllers (box 1, I/O slots 1 and 2) and its fan module:"
fca_snmpwalk "$ENTERPRISE_ROOT.16.2.2.1" | grep -E '\.1\.[12] ' | sed 's/^/  /'
fca_snmpwalk "$ENTERPRISE_ROOT.8.2.2.4" | sed 's/^/  /'

demo_say "The fan of Rack One fails: vxa-hwsim ctl $VXA_HW_ROOT set /boxes/rack1/fan '\"failed\"'"
"$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" set /boxes/rack1/fan '"failed"' | sed 's/^/  /'
demo_wait 30 fca_trap_logged || { echo "snmptrapd got no trap 8020" >&2; return 1; }
demo_say "The trap as snmptrapd logged it:"
FCA_ENTRY=$fca_entry awk '/^TRAP / { show = $0 ~ ENVIRON["FCA_ENTRY"] } show { print "  " $0 }' "$TRAPD_LOG"
demo_wait 30 fca_trap_mailed || { echo "root got no mail of trap 8020" >&2; return 1; }
demo_say "The mail root got for it:"
awk '/Trap-ID=8020/ { show = 1 } show && /^From / { show = 0 } show { print "  " $0 }' /var/mail/root
demo_say "The fan module's status now (5: failed):"
fca_snmpwalk "$ENTERPRISE_ROOT.8.2.2.4.1.3" | sed 's/^/  /'
demo_note "vxafcad: $(ls "$FCA_REG" | grep -vc '^trap') objects; a fan failure became trap 8020 in snmptrapd's log and mail to root"
