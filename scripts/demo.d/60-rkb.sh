# Sourced by scripts/demo inside its sandbox: the remote management board gets a copy of an agent
# trap, first through the health driver's rkbd device, then through a channel of the channel
# adapter. Needs the emulated machine (30), the peer manager (40) and a trap destination (50).
RKB_HWSIM="$BUILD/sim/vxa-hwsim"
RKB_LOG="$VXA_HW_ROOT/.hwsim/requests.log"
RKB_TRIGGER=$DEMO_DIR/rkb.trigger

rkb_ctl() { "$RKB_HWSIM" ctl "$VXA_HW_ROOT" "$@" >/dev/null; }

# Prints a board trap packet (hex) field by field, as the board reads it.
rkb_decode() {
    awk -v h="$1" '
    function b(i) { return index("0123456789abcdef", substr(h, 2*i+1, 1)) * 16 + index("0123456789abcdef", substr(h, 2*i+2, 1)) - 17 }
    function w16(i) { return b(i) + 256 * b(i+1) }
    function w32(i) { return w16(i) + 65536 * w16(i+2) }
    function words(i, n,   s, k) { s = ""; for (k = 0; k < n; k++) s = s (k ? "." : "") w32(i + 4*k); return s }
    BEGIN {
        printf "  length %d, command %d, generic %d, specific %d, %d bindings, enterprise %s\n",
               w16(0), w16(4), w32(8), w32(12), w32(16), words(24, w32(20))
        off = 52
        for (n = 0; n < w32(16); n++) {
            t = w32(off); k = w32(off+4); l = w32(off+8); v = off + 12 + 4*k
            if (t == 2 || t == 67) val = w32(v)
            else if (t == 6) val = words(v, l / 4)
            else { val = "\""; for (i = 0; i < l; i++) val = val sprintf("%c", b(v+i)); val = val "\"" }
            printf "  type %-2d %s = %s\n", t, words(off+12, k), val
            off = v + l
        }
    }'
}

# Raises one trap from a test agent of its own name and waits for the board's packet in the
# emulated machine's request log (lines matching $1).
rkb_trap() {
    before=$(grep -c "$1" "$RKB_LOG" 2>/dev/null)
    # The agent reads the trigger at its next poll, which SIGUSR1 makes due: whole by then.
    echo "trap 3008 rkbdemo/log.1.1 0,1 $2" >"$RKB_TRIGGER.new"
    mv "$RKB_TRIGGER.new" "$RKB_TRIGGER"
    kill -USR1 "$rkb_agent" 2>/dev/null
    demo_wait 20 sh -c "[ \$(grep -c '$1' '$RKB_LOG') -gt ${before:-0} ]" || {
        echo "no board packet: does the peer manager have a trap destination?" >&2
        return 1
    }
    rkb_decode "$(grep "$1" "$RKB_LOG" | tail -n 1 | sed 's/.* packet //')"
}

demo_say "A test agent (named vxarkbdemo) with a logical-drive object in rkbdemo/"
cp "$BUILD/tests/tools/testagent/vxatestd" "$DEMO_DIR/vxarkbdemo"
demo_bg "$DEMO_DIR/vxarkbdemo" -p 30 -r rkbdemo -T "$RKB_TRIGGER" \
    -o "rkbdemo/log.1.1=nvxDaLogDrvStatus:i32:ro:3,nvxDaLogDrvAvailSpares:str:ro:none"
rkb_agent=$!
demo_registered vxarkbdemo || return 1

demo_say "A board of type 3 on /dev/nvxhealth/rkbd: the packet goes by request 0x5A00"
# The board devices join the machine's device list at its end.
rkb_dev=$("$RKB_HWSIM" ctl "$VXA_HW_ROOT" get /devices | grep -o '"node"' | wc -l)
rkb_ctl set /devices/- '{"node": "/dev/nvxhealth/rkbd", "model": "rkbd", "board_type": 3}' || return 1
rkb_trap "rkbd request 0x00005a00 result 0 packet" "Logical drive 1 failed" || return 1

demo_say "A board of type 1 and a channel adapter: the packet goes over the channel"
rkb_ctl set /devices/- '{"node": "/dev/nvxci", "model": "nvxci", "answer": "error"}' || return 1
rkb_ctl set "/devices/$rkb_dev/board_type" 1 || return 1
rkb_trap "nvxci request 0xc0044302 result 0 wait packet" "Logical drive 1 failed again" || return 1
demo_say "The board answered with an error; the peer manager logged:"
demo_wait 5 grep -q "Error Response received from Remote Kestra Board" "$PEER_LOG" || return 1
grep "Remote Kestra Board" "$PEER_LOG" | demo_log | sed 's/^/  /'
demo_note "vxarkbdemo trap 3008: board packet by the rkbd device, then over a channel (error answer logged)"
kill "$rkb_agent" 2>/dev/null
