# SPDX-License-Identifier: GPL-3.0-or-later
# What every guest run shares, sourced by its scripts (root, in the guest): the results share,
# the steps with their output and markers, and the board as the guest presents it.
# Every step's output goes to /vm-out/STEP/ (stdout, stderr, status and whatever the step keeps);
# the port accesses of a step lie between its two markers in QEMU's trace (see mark).
out=/vm-out
# shellcheck source=/dev/null
. "$out/config"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
ctl=/usr/bin/tarvoctl
nvmem=/sys/bus/nvmem/devices/cmos_nvram0/nvmem
isa_bridge=/sys/bus/pci/devices/0000:00:01.0
tester_uid=4321

# A marker is one byte written to port 0xF10, where no device answers: QEMU's trace records it
# like any other access. The host finds step N's accesses between the bytes 2N and 2N+1; steps
# are numbered in the order they begin, across boots, recorded in /vm-out/steps.
mark() {
    printf "\\x$(printf %02x "$1")" | dd of=/dev/port bs=1 seek=$((0xF10)) count=1 2>/dev/null
}
begin() {
    step=$1
    echo "$(date +%s.%N) $step" >>"$out/timeline"
    step_id=$(( $(cat "$out/steps" 2>/dev/null | wc -l) + 1 ))
    mkdir -p "$out/$step"
    echo "$step_id $step" >>"$out/steps"
}
# The markers of a step begun earlier, possibly by another process.
step_marker() {  # STEP open|close
    local id end=0
    id=$(awk -v step="$1" '$2 == step {print $1}' "$out/steps")
    [ "$2" = close ] && end=1
    mark $((2 * id + end))
}
# run STEP COMMAND...: the command between the step's markers, output kept.
run() {
    begin "$1"
    shift
    mark $((2 * step_id))
    "$@" >"$out/$step/stdout" 2>"$out/$step/stderr" </dev/null
    echo $? >"$out/$step/status"
    mark $((2 * step_id + 1))
}
keep_nvmem() {
    cp "$nvmem" "$out/$1"
}

# The board's LPC bridge as sysfs shows it (the machine's own arrangement: QEMU's ISA bridge
# cannot present these ids).
present_board() {
    mkdir -p /run/board-ids
    echo 0x10de >/run/board-ids/vendor
    echo 0x03e0 >/run/board-ids/device
    mount --bind /run/board-ids/vendor "$isa_bridge/vendor"
    mount --bind /run/board-ids/device "$isa_bridge/device"
}

# The full-screen logo on, as the firmware leaves it (QEMU's CMOS has byte 0x59 clear), so that
# a change has something to change.
logo_on_in_cmos() {
    printf '\x5f' | dd of="$nvmem" bs=1 seek=$((0x59 - 0x0E)) conv=notrunc 2>/dev/null
}

# polkit's rules folders are polkitd's alone (mode 0700) on the host, and QEMU may run as a user
# who cannot read them through the share: the guest's polkit knows only the rules its
# scenarios write, into a folder of its own.
polkit_rules=/etc/polkit-1/rules.d/50-tarvo-vm.rules
own_polkit_rules() {
    local dir
    for dir in /etc/polkit-1/rules.d /usr/share/polkit-1/rules.d; do
        mount -t tmpfs -o mode=700 tmpfs "$dir"
        chown polkitd:root "$dir"
    done
}
# polkit_rule YES|NO ACTION...: the answer for the test user's use of the actions.
polkit_rule() {
    local answer=$1 ids=""
    shift
    for action in "$@"; do
        ids="${ids:+$ids, }\"$action\""
    done
    cat >"$polkit_rules" <<RULES
polkit.addRule(function(action, subject) {
    if ([$ids].indexOf(action.id) >= 0 && subject.user == "tester") {
        return polkit.Result.$answer;
    }
});
RULES
}

# A user of the guest's own (su needs PAM, which the guest lacks: setpriv switches to it).
add_tester() {
    echo "tester:x:$tester_uid:$tester_uid:tarvo test user:/tmp:/bin/bash" >>/etc/passwd
    echo "tester:x:$tester_uid:" >>/etc/group
}
