# Sourced by scripts/demo inside its sandbox: starts the emulated machine that every later
# fragment's agents read, and shows it the way the agents see it.
# Builds: vxa-hwsim
VXA_HW_ROOT=/tmp/vxa-machine
HWSIM_MACHINE="$TOP/sim/machines/demo.json"
export VXA_HW_ROOT HWSIM_MACHINE

# The real lspci, reading the emulated machine's PCI bus.
hwsim_lspci() { /usr/bin/lspci -A linux-proc -O proc.path="$VXA_HW_ROOT/proc/bus/pci" "$@"; }

demo_say "Emulated machine: vxa-hwsim serves $HWSIM_MACHINE under $VXA_HW_ROOT"
rm -rf "$VXA_HW_ROOT"
demo_bg vxa-hwsim "$BUILD/sim/vxa-hwsim" --machine "$HWSIM_MACHINE" --root "$VXA_HW_ROOT"
demo_wait 10 test -e "$VXA_HW_ROOT/.hwsim/ready" || {
    cat "$DEMO_DIR/vxa-hwsim.log" >&2
    return 1
}

demo_say "The emulated PCI bus, read by the real lspci:"
hwsim_lspci -nn | sed 's/^/  /'
demo_say "Configuration bytes of the array controller at 00:05.0:"
hwsim_lspci -x -s 00:05.0 | sed '/^$/d; s/^/  /'
demo_say "The health driver's slot table and the device nodes:"
sed 's/^/  /' "$VXA_HW_ROOT/proc/nvxpci"
ls -l "$VXA_HW_ROOT/dev/nciss" | sed 's/^/  /'
demo_note "vxa-hwsim: lspci reads $(hwsim_lspci | wc -l) PCI functions ($(hwsim_lspci -d 4e56: | wc -l) array controllers)," \
    "$(ls "$VXA_HW_ROOT/dev/nciss" | wc -w) device nodes"
