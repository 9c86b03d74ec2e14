# Sourced by scripts/demo inside its sandbox: the SCSI agent on the emulated machine's two SCSI
# host adapters. It waits 15 seconds for the drives before it looks, then publishes the
# controllers, disks, targets and the tape; a pulled disk shows as failed at the next poll and
# as OK once it is back. The agent sends no traps: the conditions are what SNMP shows.
# Builds: vxascsid vxa-hwsim
SCSI_REG=/var/spool/norvex/storage/registry/scsi

# The index of the machine file's device entry with that node, for vxa-hwsim ctl.
scsi_device_index() {
    i=0
    while n=$("$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" get "/devices/$i/node" 2>/dev/null); do
        [ "$n" = "ok \"$1\"" ] && { echo "$i"; return 0; }
        i=$((i + 1))
    done
    return 1
}
scsi_get() {
    /usr/bin/snmpget -v2c -c public -On -t 30 -r 0 127.0.0.1 "$@" | sed 's/^/  /'
}
scsi_log_has() { grep -q "$1" "$DEMO_DIR/vxascsid.log"; }

demo_say "The kernel's SCSI hosts and devices on the emulated machine:"
sed 's/^/  /' "$VXA_HW_ROOT/proc/scsi/scsi"
grep -E 'sym53c8xx|aic7xxx' "$VXA_HW_ROOT/proc/ioports" | sed 's/^/  /'

# The fixture registry's SCSI files make way for the agent's own.
rm -rf "$SCSI_REG"
demo_say "vxascsid -p 2 (polls every 2 seconds, after its 15-second start-up wait)"
demo_bg vxascsid "$BUILD/agents/scsi/vxascsid" -p 2
SCSI_PID=$!
demo_wait 40 test -e "$SCSI_REG/mib" || { echo "vxascsid wrote no objects" >&2; return 1; }
demo_registered vxascsid 20 || return 1
echo "  objects: $(ls "$SCSI_REG" | tr '\n' ' ')"

demo_say "snmpwalk of the SCSI disks (nvxScsiPhyDrv: controller, bus, id, model, firmware, vendor, size ...):"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.5.2.4.1.1" >"$DEMO_DIR/scsi-walk.txt" ||
    return 1
grep -E "\.5\.2\.4\.1\.1\.(4|6|7|8|9|26|30)\." "$DEMO_DIR/scsi-walk.txt" | sed 's/^/  /'
demo_say "The tape drive (nvxTapePhyDrv type, name, status) and its counters (total errors, total bytes):"
/usr/bin/snmpwalk -v2c -c public -On -t 30 -r 0 127.0.0.1 "$ENTERPRISE_ROOT.5.4" |
    grep -E "\.5\.4\.1\.1\.1\.(5|12|15)\.|\.5\.4\.2\.1\.1\.(7|9)\." | sed 's/^/  /'

# The disk at id 1 on the adapter in slot 4: hd.4.1.1, controller ha.4.1.
scsi_disk=$(scsi_device_index /dev/sdc) || { echo "no /dev/sdc in the machine" >&2; return 1; }
scsi_hd="$ENTERPRISE_ROOT.5.2.4.1.1"
demo_say "Pulling /dev/sdc (slot 4, bus 1, id 1): vxa-hwsim ctl set /devices/$scsi_disk/present false"
"$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" set "/devices/$scsi_disk/present" false | sed 's/^/  /'
demo_wait 20 scsi_log_has "disk status change to failed, slot 4 port 1 id 1" || { echo "no failure seen" >&2; return 1; }
grep "disk status change to failed" "$DEMO_DIR/vxascsid.log" | sed 's/^/  vxascsid: /'
demo_wait 10 sh -c "/usr/bin/snmpget -v2c -c public -On -t 5 -r 0 127.0.0.1 $ENTERPRISE_ROOT.5.1.3.0 | grep -q ': 4'"
# The controller's condition is in its object too; the peer manager here still holds the
# attribute positions of the fixture's controller files, which list them in another order.
demo_say "snmpget: the disk's status (3 failed) and condition (4), and the SCSI group's condition:"
scsi_get "$scsi_hd.9.4.1.1" "$scsi_hd.26.4.1.1" "$ENTERPRISE_ROOT.5.1.3.0"

demo_say "Putting it back:"
"$BUILD/sim/vxa-hwsim" ctl "$VXA_HW_ROOT" set "/devices/$scsi_disk/present" true | sed 's/^/  /'
demo_wait 20 scsi_log_has "disk status change to OK, slot 4 port 1 id 1" || { echo "no return seen" >&2; return 1; }
grep "disk status change to OK" "$DEMO_DIR/vxascsid.log" | sed 's/^/  vxascsid: /'
demo_wait 10 sh -c "/usr/bin/snmpget -v2c -c public -On -t 5 -r 0 127.0.0.1 $ENTERPRISE_ROOT.5.1.3.0 | grep -q ': 2'"
scsi_get "$scsi_hd.9.4.1.1" "$scsi_hd.26.4.1.1" "$ENTERPRISE_ROOT.5.1.3.0"
demo_note "vxascsid: $(ls "$SCSI_REG" | grep -c '^ha\.') controllers, $(ls "$SCSI_REG" | grep -c '^hd\.') disks," \
    "$(ls "$SCSI_REG" | grep -c '^tapephy\.') tape; /dev/sdc pulled (condition 4) and put back (2)"
