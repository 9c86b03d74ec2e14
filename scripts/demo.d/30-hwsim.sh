# Sourced by scripts/demo inside its sandbox: starts the emulated machine that every later
# fragment's agents read, and shows it the way the agents see it.
VXA_HW_ROOT=/tmp/vxa-machine
export VXA_HW_ROOT HWSIM_MACHINE
HWSIM_MACHINE="$TOP/sim/machines/demo.json"

demo_say "Emulated machine: vxa-hwsim serves $HWSIM_MACHINE under $VXA_HW_ROOT"
rm -rf "$VXA_HW_ROOT"
demo_bg vxa-hwsim "$BUILD/sim/vxa-hwsim" --machine "$HWSIM_MACHINE" --root "$VXA_HW_ROOT"
demo_wait 10 test -e "$VXA_HW_ROOT/.hwsim/ready" || {
    cat /tmp/demo/vxa-hwsim.log >&2
    return 1
}

demo_say "The emulated PCI bus, read by the real lspci:"
/usr/bin/lspci -A linux-proc -O proc.path="$VXA_HW_ROOT/proc/bus/pci" -nn
demo_say "Configuration bytes of the array controller at 00:05.0:"
/usr/bin/lspci -A linux-proc -O proc.path="$VXA_HW_ROOT/proc/bus/pci" -x -s 00:05.0
demo_say "The health driver's slot table and the device nodes:"
cat "$VXA_HW_ROOT/proc/nvxpci"
ls -l "$VXA_HW_ROOT/dev/nciss"
demo_note "vxa-hwsim: $(/usr/bin/lspci -A linux-proc -O proc.path="$VXA_HW_ROOT/proc/bus/pci" | wc -l) PCI functions," \
    "$(ls "$VXA_HW_ROOT/dev/nciss" | wc -w) array controller nodes, read by lspci"
