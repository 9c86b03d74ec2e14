# Sourced by scripts/demo inside its sandbox: the IDE agent on the emulated machine. vxaided finds
# the IDE controller and the integrated IDE RAID controller at its first poll, publishes their
# drives and logical drives, and raises traps 14004 and 14005 when a RAID member fails.
# Builds: vxaided vxa-hwsim
IDE_REG=/var/spool/norvex/storage/registry/ide
ide_traps() { grep -Ec "^TRAP enterprise=\\.$ENTERPRISE_ROOT generic=6 specific=\\.?$1 " "$TRAPD_LOG"; }
ide_ctl() { "$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" "$@" >/dev/null; }
# The machine file's device entry of a node, by position.
ide_device() {
    i=0
    while out=$("$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" get "/devices/$i/node" 2>/dev/null); do
        case $out in *"\"$1\""*) echo "$i"; return 0 ;; esac
        i=$((i + 1))
    done
    return 1
}
ide_found() { test -e "$IDE_REG/logdrv.1.2" && test -e "$IDE_REG/id.2"; }
ide_trapped() { [ "$(ide_traps 14004)" -ge 1 ] && [ "$(ide_traps 14005)" -ge 1 ]; }
ide_mailed() { grep -q "Trap-ID=14004" /var/mail/root && grep -q "Trap-ID=14005" /var/mail/root; }

# The fixture registry's ide files would stand beside the agent's own.
rm -rf "$IDE_REG"
demo_say "The IDE agent vxaided -p 5 (it waits 15 seconds for the drivers before it starts)"
demo_bg vxaided "$BUILD/agents/ide/vxaided" -p 5
demo_registered vxaided 40 || return 1
demo_wait 30 ide_found || { echo "vxaided published no logical drives" >&2; cat "$DEMO_DIR/vxaided.log" >&2; return 1; }
demo_say "Its objects in $IDE_REG:"
ls "$IDE_REG" | tr '\n' ' ' | sed 's/^/  /; s/ $/\n/'

demo_say "The RAID logical drives through snmpwalk ($ENTERPRISE_ROOT.14.2.6):"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.14.2.6" | sed 's/^/  /'
demo_say "The ATA disks' serial numbers and status:"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.14.2.4.1.1.5" | sed 's/^/  /'
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.14.2.4.1.1.6" | sed 's/^/  /'

raid=$(ide_device /dev/sda) || { echo "the machine has no IDE RAID controller" >&2; return 1; }
demo_say "Member 2 of logical drive 1 fails and the logical drive degrades (vxa-hwsim ctl)"
ide_ctl set "/devices/$raid/logical_drives/0/members/1/state" 2
ide_ctl set "/devices/$raid/logical_drives/0/state" 2
demo_wait 30 ide_trapped || { echo "snmptrapd got no traps 14004 and 14005" >&2; return 1; }
demo_say "The traps as snmptrapd logged them:"
awk -v e="^TRAP enterprise=\\\\.$ENTERPRISE_ROOT generic=6 specific=\\\\.?1400[45] " \
    '/^TRAP / { show = $0 ~ e } show { print "  " $0 }' "$TRAPD_LOG"
demo_wait 20 ide_mailed || { echo "root got no mail of traps 14004 and 14005" >&2; return 1; }
demo_say "Their mail in root's mailbox:"
grep -A3 "Trap-ID=1400[45]" /var/mail/root | sed 's/^/  /'
demo_say "The failed disk's status and the logical drive's condition through snmpget:"
/usr/bin/snmpget -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.14.2.4.1.1.6.1.2" \
    "$ENTERPRISE_ROOT.14.2.6.1.1.6.1.1" | sed 's/^/  /'
demo_note "vxaided: $(ls "$IDE_REG" | wc -l) objects; a failing RAID member gave traps 14004 and 14005" \
    "at snmptrapd and in root's mailbox"
