#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs in the emulated PC as root (tests/vm/guest/init starts it), on this machine's own root
# under a tmpfs overlay: installs the release package and runs the real programs on the real
# kernel, in steps (steps.sh). The first boot ends with a reboot inside the same QEMU process;
# the second powers off.
set -u
# shellcheck source=steps.sh
. "$(dirname "$0")/steps.sh"  # DEB, FILTER_TESTS, PROBE in the config
boot=$(( $(cat "$out/boots" 2>/dev/null || echo 0) + 1 ))
echo "$boot" >"$out/boots"
echo "$(date +%s.%N) boot$boot" >>"$out/timeline"

stop_bus() {
    kill "$polkit_pid" "$bus_pid" 2>/dev/null
    wait "$polkit_pid" 2>/dev/null
    while kill -0 "$bus_pid" 2>/dev/null; do sleep 0.1; done
    rm -f /run/dbus/system_bus_socket
}

start_polkit() {
    mkdir -p /run/dbus
    [ -S /run/dbus/system_bus_socket ] || bus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid)
    /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
    polkit_pid=$!
    # Its start took 10-150 s under emulation on a loaded machine; the timeline shows each.
    for _ in $(seq 900); do
        if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null \
            | grep -q "boolean true"; then
            echo "$(date +%s.%N) polkitd-ready" >>"$out/timeline"
            return
        fi
        sleep 0.5
    done
    echo "$(date +%s.%N) polkitd-not-on-the-bus-after-450s" >>"$out/timeline"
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
    pkaction --verbose --action-id io.github.tarvo.Tarvo.set-bios >"$out/install/pkaction" 2>&1
    echo $? >"$out/install/pkaction-status"
    # The command line's steps run as in a rescue shell: no system bus, so root's tarvoctl opens
    # the board itself, through the board service's core (with a system bus that has the
    # service, it goes there instead: the boot with systemd checks that route). A user gets one
    # line saying what is missing. window.sh starts the bus and polkit again.
    stop_bus

    add_tester
    run no_bus_user setpriv --reuid="$tester_uid" --regid="$tester_uid" --clear-groups "$ctl" status
    run not_board "$ctl" status
    present_board
    logo_on_in_cmos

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
    for _ in $(seq 1200); do
        [ -s "$out/monitor-holding" ] && break
        sleep 0.1
    done
    run locked "$ctl" status
    kill "$holder"
    wait "$holder"

    # shellcheck source=window.sh
    . "$(dirname "$0")/window.sh"

    dmesg >"$out/dmesg-boot1"
    # Nothing of ours may hold the shared root while the machine resets.
    stop_bus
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

    # The service's system call filter's tests on this kernel, after the kernel's log of every
    # run of the service.
    dmesg >"$out/dmesg-boot2"
    run filter_tests "$FILTER_TESTS" --gtest_filter='ServiceSystemCallFilter.*'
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
