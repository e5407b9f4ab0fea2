#!/bin/bash
# Runs in the emulated PC as root (tests/vm/guest/init starts it), on this machine's own root
# under a tmpfs overlay: installs the release package and runs the real programs on the real
# kernel. Every step's output goes to /vm-out/STEP/ (stdout, stderr, status and whatever the step
# keeps); the port accesses of a step lie between its two markers in QEMU's trace (see mark).
# The first boot ends with a reboot inside the same QEMU process; the second powers off.
set -u
out=/vm-out
# shellcheck source=/dev/null
. "$out/config"  # DEB, HELPER_TESTS, PROBE
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
ctl=/usr/bin/tarvoctl
nvmem=/sys/bus/nvmem/devices/cmos_nvram0/nvmem
isa_bridge=/sys/bus/pci/devices/0000:00:01.0
boot=$(( $(cat "$out/boots" 2>/dev/null || echo 0) + 1 ))
echo "$boot" >"$out/boots"
echo "$(date +%s.%N) boot$boot" >>"$out/timeline"

# A marker is one byte written to port 0xF10, where no device answers: QEMU's trace records it
# like any other access. The host finds step N's accesses between the bytes 2N and 2N+1; steps
# are numbered in the order they run, recorded in /vm-out/steps.
step_id=$(( boot == 1 ? 0 : 64 ))
mark() {
    printf "\\x$(printf %02x "$1")" | dd of=/dev/port bs=1 seek=$((0xF10)) count=1 2>/dev/null
}
begin() {
    step=$1
    echo "$(date +%s.%N) $step" >>"$out/timeline"
    step_id=$((step_id + 1))
    mkdir -p "$out/$step"
    echo "$step_id $step" >>"$out/steps"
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

# polkit's rules folders are polkitd's alone (mode 0700) on the host, and QEMU may run as a user
# who cannot read them through the share: the guest's polkit knows only the rules its
# scenarios write, into a folder of its own.
own_polkit_rules() {
    local dir
    for dir in /etc/polkit-1/rules.d /usr/share/polkit-1/rules.d; do
        mount -t tmpfs -o mode=700 tmpfs "$dir"
        chown polkitd:root "$dir"
    done
}

start_polkit() {
    mkdir -p /run/dbus
    [ -S /run/dbus/system_bus_socket ] || bus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid)
    /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
    polkit_pid=$!
    for _ in $(seq 300); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null \
            | grep -q "boolean true" && return
        sleep 0.5
    done
}

install_package() {
    # As in many containers: no manual page index rebuilt after an install (minutes here).
    rm -f /var/lib/man-db/auto-update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$DEB"
}

if [ "$boot" -eq 1 ]; then
    cat "$PROBE/token" >"$out/probe/seen" 2>"$out/probe/stderr"
    own_polkit_rules
    start_polkit
    run install install_package
    dpkg -L tarvo >"$out/install/files"
    pkaction --verbose --action-id io.github.tarvo.Tarvo.helper >"$out/install/pkaction" 2>&1
    echo $? >"$out/install/pkaction-status"

    run not_board "$ctl" status
    present_board

    # The full-screen logo on, as the firmware leaves it (QEMU's CMOS has byte 0x59 clear).
    printf '\x5f' | dd of="$nvmem" bs=1 seek=$((0x59 - 0x0E)) conv=notrunc 2>/dev/null

    keep_nvmem status-nvmem
    run status "$ctl" status --json
    run dump "$ctl" cmos dump --json
    run monitor "$ctl" monitor --count 3 --format json
    run clock "$ctl" set cpu-clock=280
    run logo "$ctl" set logo=disabled
    keep_nvmem logo-nvmem
    run verify "$ctl" cmos verify

    # A second program while one holds the lock: the monitor has taken its first sample and
    # sleeps, so the step's accesses are the second program's alone.
    "$ctl" monitor --interval 600 >"$out/monitor-holding" 2>&1 &
    holder=$!
    for _ in $(seq 300); do
        [ -s "$out/monitor-holding" ] && break
        sleep 0.1
    done
    # The monitor's helper, started by root directly, serving.
    "$(dirname "$0")/helper_status.sh" "$out/helper-status-root"
    run locked "$ctl" status
    kill "$holder"
    wait "$holder"

    # shellcheck source=window.sh
    . "$(dirname "$0")/window.sh"

    dmesg >"$out/dmesg-boot1"
    # Nothing of ours may hold the shared root while the machine resets.
    kill "$polkit_pid" "$bus_pid"
    wait "$polkit_pid"
    sync
    echo "$(date +%s.%N) reboot" >>"$out/timeline"
    echo b >/proc/sysrq-trigger
else
    # The overlay starts empty again: the package's files without dpkg's bookkeeping, which
    # the first boot has checked (apt-get reads the whole package database over 9p, slowly).
    dpkg-deb -x "$DEB" /
    present_board
    keep_nvmem reboot-nvmem
    run after_reboot_verify "$ctl" cmos verify
    run after_reboot_status "$ctl" status --json

    # A kernel driver on the monitor's ports: the second serial port moved over 0x295-0x296.
    setserial /dev/ttyS1 port 0x290 uart 16550A
    cp /proc/ioports "$out/claimed-ioports"
    run claimed "$ctl" status
    setserial /dev/ttyS1 port 0x2f8 uart unknown

    # The system call filter's tests on this kernel, after the kernel's log of every helper run.
    dmesg >"$out/dmesg-boot2"
    run filter_tests "$HELPER_TESTS" --gtest_filter='SystemCallFilter.*'
    dmesg >"$out/dmesg-filter-tests"

    # Lockdown closes /dev/port as well: this step runs last, and its closing marker is a line
    # on the serial console.
    begin lockdown
    mark $((2 * step_id))
    echo integrity >/sys/kernel/security/lockdown
    cat /sys/kernel/security/lockdown >"$out/lockdown/mode"
    "$ctl" status >"$out/$step/stdout" 2>"$out/$step/stderr" </dev/null
    echo $? >"$out/$step/status"
    echo "tarvo-vm-mark $((2 * step_id + 1))" >/dev/console
    echo "$(date +%s.%N) end" >>"$out/timeline"
    echo done >"$out/done"
    sync
fi
