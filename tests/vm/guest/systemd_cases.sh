#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The cases of the boot with systemd as PID 1 (tarvo-vm-cases.service runs this as root once
# tarvo-vm.target's other units are up; systemd_prepare.sh set the boot up). What each case
# leaves in /vm-out is judged by vm.py.
set -u
# shellcheck source=steps.sh
. "$(dirname "$0")/steps.sh"  # DEB, FILTER_TESTS, BAD_PROFILE in the config
echo "$(date +%s.%N) cases" >>"$out/timeline"
unit=tarvo-apply.service

# unit_record DIR: the unit as systemd shows it, and the journal of its last run.
unit_record() {
    systemctl show "$unit" -p ActiveState -p SubState -p Result -p ExecMainCode \
        -p ExecMainStatus -p InvocationID -p UnitFileState >"$1/unit" 2>&1
    local id
    id=$(systemctl show "$unit" -p InvocationID --value)
    journalctl -b -o cat --no-pager "_SYSTEMD_INVOCATION_ID=$id" >"$1/journal" 2>&1
    journalctl -b -o short-monotonic --no-pager -u "$unit" >"$1/unit-journal" 2>&1
}

# The boot profile, applied at boot by the package's unit: its accesses lie between the marker
# that tarvo-vm-before-apply.service wrote and this one.
step_marker apply_at_boot close
keep_nvmem apply_at_boot-nvmem
unit_record "$out/apply_at_boot"
# When the unit ended, against when the boot reached its target.
{
    systemctl show "$unit" -p InactiveEnterTimestampMonotonic
    systemctl show tarvo-vm.target -p ActiveEnterTimestampMonotonic
} >"$out/apply_at_boot/times" 2>&1

# The sandbox as the running manager has loaded the unit.
begin security
systemd-analyze security --no-pager "$unit" >"$out/security/stdout" 2>"$out/security/stderr"
echo $? >"$out/security/status"

# A profile that fails validation: the unit fails, with the reason in the journal, and writes
# nothing.
cp "$BAD_PROFILE" /etc/tarvo/profile.json
keep_nvmem apply_refused-before-nvmem
run apply_refused systemctl start "$unit"
keep_nvmem apply_refused-after-nvmem
unit_record "$out/apply_refused"

# polkit under systemd (polkitd started by D-Bus activation) for a user of the guest's own:
# tarvoctl asks the board service, which asks polkit for the live change's action; first no rule
# for it (its default asks for an administrator, and nobody is there to answer), then a rule that
# allows it.
add_tester
as_tester() {
    setpriv --reuid="$tester_uid" --regid="$tester_uid" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME=/tmp USER=tester LOGNAME=tester LC_ALL=C.UTF-8 "$@"
}
run polkit_refused as_tester "$ctl" set fan=low
polkit_rule YES io.github.tarvo.Tarvo.set-live
# polkitd reads its rules at start.
systemctl restart polkit.service
run polkit_allowed as_tester "$ctl" set fan=low
systemctl show polkit.service -p MainPID -p ActiveState -p ExecMainStartTimestamp \
    >"$out/polkit_allowed/polkit" 2>&1
ps -o user=,comm= -C polkitd >>"$out/polkit_allowed/polkit" 2>&1

# The board service, started by D-Bus activation through systemd when the test user first asks
# the system bus for it: its readings and settings without a password, a change refused without
# a rule (nothing written) and allowed with one, its confinement while it serves, and both ways
# it ends (the idle spell, a stop) under its own filter.
service=tarvod.service
board=(io.github.tarvo.Tarvo1 /io/github/tarvo/Tarvo1 io.github.tarvo.Tarvo1.Board)
as_tester_bus() {
    as_tester busctl --system --json=short --allow-interactive-authorization=no "$@"
}
service_record() {  # DIR: the unit as systemd shows it, and its journal so far
    systemctl show "$service" -p ActiveState -p SubState -p Result -p ExecMainCode \
        -p ExecMainStatus -p MainPID -p NRestarts >"$1/unit" 2>&1
    journalctl -b -o short-monotonic --no-pager -u "$service" >"$1/unit-journal" 2>&1
}
# No rule for the service's actions: polkit's defaults decide.
rm -f "$polkit_rules"
systemctl restart polkit.service
run service_readings as_tester_bus get-property "${board[@]}" Readings
service_record "$out/service_readings"
run service_access as_tester_bus get-property "${board[@]}" PortAccess
run service_settings as_tester_bus get-property "${board[@]}" Settings
# While it serves: the service's own status, read from /proc by root.
begin service_status
pid=$(systemctl show "$service" -p MainPID --value)
echo "$pid" >"$out/service_status/pid"
cat "/proc/$pid/status" >"$out/service_status/status" 2>&1
tr '\0' ' ' <"/proc/$pid/cmdline" >"$out/service_status/cmdline" 2>&1
# Its own user, as the package's sysusers.d file names it and systemd-sysusers made it at boot.
getent passwd "$(awk '$1 == "u" { print $2 }' /usr/lib/sysusers.d/tarvo.conf)" \
    >"$out/service_status/user" 2>&1
# Each descriptor it holds: number, file status flags (octal), what it is.
for fd in "/proc/$pid/fd/"*; do
    echo "${fd##*/} $(awk '/^flags:/ { print $2 }' "/proc/$pid/fdinfo/${fd##*/}") $(readlink "$fd")"
done >"$out/service_status/fds" 2>&1
service_record "$out/service_status"
# A descriptor sent along with a call: the bus refuses to deliver it to the service.
fd_script='
import dbus, os
bus = dbus.SystemBus(private=True)
try:
    bus.call_blocking("io.github.tarvo.Tarvo1", "/io/github/tarvo/Tarvo1",
                      "io.github.tarvo.Tarvo1.Board", "Set", "h",
                      [dbus.types.UnixFd(open(os.devnull))])
    print("delivered")
except dbus.DBusException as e:
    print(e.get_dbus_name())
'
run service_fd_refused as_tester python3 -c "$fd_script"
keep_nvmem service_set_refused-before-nvmem
run service_set_refused as_tester_bus call "${board[@]}" Set 'a{ss}' 2 fan low logo enabled
keep_nvmem service_set_refused-after-nvmem
polkit_rule YES io.github.tarvo.Tarvo.set-live io.github.tarvo.Tarvo.set-bios
systemctl restart polkit.service
keep_nvmem service_set_allowed-before-nvmem
run service_set_allowed as_tester_bus call "${board[@]}" Set 'a{ss}' 2 fan low logo enabled
keep_nvmem service_set_allowed-after-nvmem
service_record "$out/service_set_allowed"
# The package's example rule, as an administrator installs it: a member of the group tarvo
# changes a live setting without a password, and still not a BIOS one.
rm -f "$polkit_rules"
echo "tarvo:x:$((tester_uid + 1)):tester" >>/etc/group
install -m 0644 /usr/share/doc/tarvo/examples/50-tarvo-live-settings.rules /etc/polkit-1/rules.d/
systemctl restart polkit.service
run service_example_live as_tester_bus call "${board[@]}" Set 'a{ss}' 1 fan middle
keep_nvmem service_example_bios-before-nvmem
run service_example_bios as_tester_bus call "${board[@]}" Set 'a{ss}' 1 logo disabled
keep_nvmem service_example_bios-after-nvmem
rm -f /etc/polkit-1/rules.d/50-tarvo-live-settings.rules
# Two watchers of the tester's for a few seconds: one readout a second for both; then none while
# nobody watches.
watch_script='
import dbus, time
board = [dbus.Interface(dbus.SystemBus(private=True).get_object(
    "io.github.tarvo.Tarvo1", "/io/github/tarvo/Tarvo1", introspect=False),
    "io.github.tarvo.Tarvo1.Board") for _ in range(2)]
start = time.monotonic()
for b in board:
    b.Watch()
both = time.monotonic()
time.sleep(3.5)
one = time.monotonic()
for b in board:
    b.Unwatch()
end = time.monotonic()
print("watched", end - start, one - both)
'
run service_watch as_tester python3 -c "$watch_script"
run service_unwatched sleep 3
# The quiet spell: no client, no watch, so the service ends by itself within its minute.
begin service_idle_exit
for _ in $(seq 1 90); do
    [ "$(systemctl show "$service" -p ActiveState --value)" = inactive ] && break
    sleep 2
done
service_record "$out/service_idle_exit"
# Started again by the next client, then stopped (SIGTERM): it ends cleanly as well.
run service_again as_tester_bus get-property "${board[@]}" PortAccess
begin service_stop
systemctl stop "$service" >"$out/service_stop/stdout" 2>&1
echo $? >"$out/service_stop/status"
service_record "$out/service_stop"
# The board taken by another program (its lock held): the service still starts, serves the reason
# and no readings, reaches no port, and confines itself all the same.
mkdir -p -m 0700 /run/tarvo
flock -n /run/tarvo/tarvo.lock sleep 120 &
holder=$!
sleep 1
run service_no_access as_tester_bus get-property "${board[@]}" PortAccess
run service_no_readings as_tester_bus get-property "${board[@]}" Readings
pid=$(systemctl show "$service" -p MainPID --value)
cat "/proc/$pid/status" >"$out/service_no_access/proc-status" 2>&1
systemctl stop "$service"
service_record "$out/service_no_access"
# flock's command holds the lock too (it inherits the descriptor): both end here.
pkill -P "$holder"
kill "$holder"
wait "$holder" 2>/dev/null
begin service_security
systemd-analyze security --no-pager "$service" >"$out/service_security/stdout" \
    2>"$out/service_security/stderr"
echo $? >"$out/service_security/status"

# Fan control on the real board, started by its unit with the owner's curve file: it takes the
# fan at start (nothing answers at the fan's registers in the emulated PC: they read 0xFF, so the
# temperature reads 255 degrees and the failsafe gives full duty), holds it while it serves, and
# hands it back as found when stopped; killed, the unit's ExecStopPost= hands it back from the
# record. Judged by the writes in QEMU's trace.
fan_record=/run/tarvo/fan-record.json
fan_state() {  # DIR: the record's size, the unit and its journal
    stat -c %s "$fan_record" >"$1/record-size" 2>&1
    service_record "$1"
    systemctl show "$service" -p ExecStopPost >>"$1/unit" 2>&1
}
install -m 0644 /dev/stdin /etc/tarvo/fan.json <<'JSON'
{"points": [[40, "low"], [60, "middle"], [75, "full"]], "hysteresis": 3}
JSON
run fan_start systemctl start "$service"
fan_state "$out/fan_start"
run fan_held sleep 4
run fan_status "$ctl" fan status --json
run fan_status_text "$ctl" status
run fan_stop systemctl stop "$service"
fan_state "$out/fan_stop"
run fan_start_again systemctl start "$service"
fan_state "$out/fan_start_again"
# kill_and_wait N: SIGKILL to the service, then its ExecStopPost=, until Restart= has started it
# N times in all and it serves again, or it stays failed.
kill_and_wait() {
    systemctl kill -s KILL "$service"
    local state
    for _ in $(seq 1 60); do
        state="$(systemctl show "$service" -p ActiveState --value)"
        state="$state $(systemctl show "$service" -p SubState --value)"
        state="$state $(systemctl show "$service" -p NRestarts --value)"
        case "$state" in
            "active running $1") return 0 ;;
            failed*) return 0 ;;
        esac
        sleep 1
    done
    return 1
}
run fan_kill kill_and_wait 1
fan_state "$out/fan_kill"
# A loop of crashes: each one hands the fan back and Restart= takes it again, until the start
# limit ends the loop with the fan handed back.
crash_loop() {
    for restarts in $(seq 2 10); do
        kill_and_wait "$restarts" || return 1
        [ "$(systemctl show "$service" -p ActiveState --value)" = failed ] && return 0
    done
    return 1
}
run fan_crash_loop crash_loop
fan_state "$out/fan_crash_loop"
systemctl reset-failed "$service" 2>/dev/null
rm -f /etc/tarvo/fan.json

# The kernel's log of seccomp kills (audit type 1326): the service's own filter under its unit's
# sandbox killed nothing during the boot and the cases above; the filter
# tests' kills, logged after, show that the log holds such kills (journald takes the audit
# messages off the kernel's ring buffer).
kills() {
    dmesg 2>&1 | grep 'type=1326'
    journalctl -b -o cat --no-pager _AUDIT_TYPE=1326 2>&1
}
kills >"$out/kills-boot"
run filter_tests "$FILTER_TESTS" --gtest_filter='ServiceSystemCallFilter.WhatAnAttackerTriesEndsTheService'
kills >"$out/kills-filter-tests"

# The package's whole life as an administrator lives it, through dpkg (whose database does not
# know the files unpacked at preparation yet): installed; fan control enabled at boot; upgraded to
# a higher version (the same package with its version raised); removed; purged. Each judged by
# the fan's writes in QEMU's trace, the unit, the tarvod processes and the files left.
service_user=$(awk '$1 == "u" { print $2 }' /usr/lib/sysusers.d/tarvo.conf)
life_state() {  # DIR
    fan_state "$1"
    pgrep -x tarvod >"$1/tarvod-pids"
    dpkg-query -W -f '${db:Status-Abbrev} ${Version}\n' tarvo >"$1/package" 2>&1
    getent passwd "$service_user" >"$1/user"
    ls -A /etc/tarvo >"$1/etc-tarvo" 2>&1
}
run life_install dpkg -i "$DEB"
life_state "$out/life_install"
dpkg -L tarvo >"$out/life_install/files" 2>&1
install -m 0644 /dev/stdin /etc/tarvo/fan.json <<'JSON'
{"points": [[40, "low"], [60, "middle"], [75, "full"]], "hysteresis": 3}
JSON
run life_enable systemctl enable --now "$service"
life_state "$out/life_enable"
higher="$(mktemp -d)"
dpkg-deb -R "$DEB" "$higher/tree"
sed -i 's/^Version: .*/&+1/' "$higher/tree/DEBIAN/control"
dpkg-deb -b "$higher/tree" "$higher/tarvo.deb" >/dev/null
run life_upgrade dpkg -i "$higher/tarvo.deb"
life_state "$out/life_upgrade"
run life_remove dpkg -r tarvo
life_state "$out/life_remove"
rm -f /etc/tarvo/fan.json /etc/tarvo/profile.json
run life_purge dpkg -P tarvo
life_state "$out/life_purge"
while read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && echo "$path"
done <"$out/life_install/files" >"$out/life_purge/left"
[ -e /etc/tarvo ] && echo /etc/tarvo >>"$out/life_purge/left"
rm -rf "$higher"

echo "$(date +%s.%N) cases-end" >>"$out/timeline"
