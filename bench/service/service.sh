#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The board service for scripts/bench, on a private session bus of its own with `tarvod --sim`
# on a state file in a temporary directory (both removed after):
#   - a `Set` of a live change (fan), a `Set` of a BIOS change (logo) and a fetch of the
#     `Readings` property, each as a ratio to org.freedesktop.DBus.Peer.Ping to tarvod, a bare
#     round trip through the same bus, medians of ROUNDS interleaved calls
#     (tarvo_service_calls);
#   - tarvod's CPU over IDLE_SECONDS with one client watching the readings;
#   - tarvod's context switches over IDLE_SECONDS once nobody watches or calls (each one is a
#     wake-up), against the bus daemon's over the same span;
#   - tarvod's CPU over IDLE_SECONDS with fan control on (a step a second, nobody watching).
# Prints one line per figure for people on stderr and Markdown table rows on stdout.
# Usage: service.sh BUILD_DIR ROUNDS IDLE_SECONDS GOAL_RATIO GOAL_WATCH_CPU [GOAL_FAN_CPU]
set -euo pipefail
build="$1" rounds="$2" idle="$3" goal_ratio="$4" goal_cpu="$5" goal_fan_cpu="${6:-$5}"
tarvod="$build/libexec/tarvo/tarvod"
calls="$build/bench/service/tarvo_service_calls"
work="$(mktemp -d -t tarvo-service-bench.XXXXXX)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
unset TARVO_SIM_TRACE TARVO_SIM_PORT_ACCESS TARVO_SIM_AUTHORITY
export TARVO_SIM_BOARD="$work/board.json"

coproc BUS { exec dbus-daemon --session --nofork --print-address=1 --print-pid=1 2>"$work/bus.err"; }
pids+=("$BUS_PID")
read -r -t 10 address <&"${BUS[0]}"
read -r -t 10 bus_pid <&"${BUS[0]}"
export DBUS_SESSION_BUS_ADDRESS="$address"

"$tarvod" --sim --ready-fd=3 --idle-exit=0 3>"$work/ready" 2>"$work/tarvod.err" &
service_pid=$!
pids=("$service_pid" "${pids[@]}")
for _ in $(seq 200); do
    grep -qx ready "$work/ready" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
done
grep -qx ready "$work/ready" || {
    echo "bench/service: tarvod did not start: $(cat "$work/ready" "$work/tarvod.err")" >&2
    exit 1
}

# The calls.
"$calls" "$TARVO_SIM_BOARD" time "$rounds" >"$work/calls"
us() { awk -v k="$1" '$1 == k {print $2}' "$work/calls"; }
ping="$(us ping)" fan="$(us set_fan)" logo="$(us set_logo)" readings="$(us readings)"
ratio() { awk -v a="$1" -v b="$ping" 'BEGIN {printf "%.2f", a / b}'; }
met() { awk -v v="$1" -v g="$2" 'BEGIN {print (v <= g) ? "yes" : "no"}'; }
fan_ratio="$(ratio "$fan")" logo_ratio="$(ratio "$logo")" readings_ratio="$(ratio "$readings")"
echo "through tarvod, medians of $rounds interleaved calls: Set fan ${fan} us (${fan_ratio}x), Set logo ${logo} us (${logo_ratio}x), Readings ${readings} us (${readings_ratio}x), against Peer.Ping to tarvod ${ping} us (goal <= ${goal_ratio}x)" >&2

cpu_ticks() {  # utime + stime of a process, in clock ticks
    awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}
switches() {  # voluntary and involuntary context switches of all of a process's threads
    cat /proc/"$1"/task/*/status | awk '/ctxt_switches:/ {n += $2} END {print n}'
}

# One watcher.
"$calls" "$TARVO_SIM_BOARD" watch "$((idle + 4))" &
watcher=$!
pids=("$watcher" "${pids[@]}")
sleep 2
n0="$(cpu_ticks "$service_pid")" w0="$(switches "$service_pid")" t0="$EPOCHREALTIME"
sleep "$idle"
n1="$(cpu_ticks "$service_pid")" w1="$(switches "$service_pid")" t1="$EPOCHREALTIME"
wait "$watcher"
watch_cpu="$(awk -v d="$((n1 - n0))" -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" \
    'BEGIN {printf "%.2f", d / hz / (b - a) * 100}')"
echo "tarvod's CPU with one watcher over ${idle} s: ${watch_cpu} % of one core ($((n1 - n0)) ticks, $((w1 - w0)) context switches; goal < ${goal_cpu} %)" >&2

# Nobody: the watch ended with its client; the service should sleep until the next call.
sleep 1
s0="$(switches "$service_pid")" b0="$(switches "$bus_pid")" c0="$(cpu_ticks "$service_pid")"
sleep "$idle"
s1="$(switches "$service_pid")" b1="$(switches "$bus_pid")" c1="$(cpu_ticks "$service_pid")"
wakeups=$((s1 - s0)) bus_wakeups=$((b1 - b0))
echo "tarvod with nobody watching over ${idle} s: ${wakeups} context switches, $((c1 - c0)) CPU ticks; the bus daemon ${bus_wakeups} (goal 0)" >&2

# Fan control on: one readout and one check of the fan's registers a second, nobody watching.
"$calls" "$TARVO_SIM_BOARD" fan-on 1
sleep 2
f0="$(cpu_ticks "$service_pid")" fw0="$(switches "$service_pid")" ft0="$EPOCHREALTIME"
sleep "$idle"
f1="$(cpu_ticks "$service_pid")" fw1="$(switches "$service_pid")" ft1="$EPOCHREALTIME"
"$calls" "$TARVO_SIM_BOARD" fan-off 1
fan_cpu="$(awk -v d="$((f1 - f0))" -v hz="$(getconf CLK_TCK)" -v a="$ft0" -v b="$ft1" \
    'BEGIN {printf "%.2f", d / hz / (b - a) * 100}')"
echo "tarvod's CPU with fan control on over ${idle} s: ${fan_cpu} % of one core ($((f1 - f0)) ticks, $((fw1 - fw0)) context switches; goal < ${goal_fan_cpu} %)" >&2

cat <<ROWS
| \`Set\` fan=low/middle through tarvod (median of $rounds) | $fan us | Peer.Ping to tarvod $ping us | ${fan_ratio}x | <= ${goal_ratio}x | $(met "$fan_ratio" "$goal_ratio") |
| \`Set\` logo=disabled/enabled through tarvod (median of $rounds) | $logo us | Peer.Ping to tarvod $ping us | ${logo_ratio}x | <= ${goal_ratio}x | $(met "$logo_ratio" "$goal_ratio") |
| \`Readings\` property through tarvod (median of $rounds) | $readings us | Peer.Ping to tarvod $ping us | ${readings_ratio}x | <= ${goal_ratio}x | $(met "$readings_ratio" "$goal_ratio") |
| tarvod's CPU, ${idle} s, one watcher | ${watch_cpu} % of a core | $((w1 - w0)) context switches | | < ${goal_cpu} % | $(awk -v v="$watch_cpu" -v g="$goal_cpu" 'BEGIN {print (v < g) ? "yes" : "no"}') |
| tarvod's wake-ups, ${idle} s, nobody watching | ${wakeups} context switches | bus daemon ${bus_wakeups} | | 0 | $([ "$wakeups" -eq 0 ] && echo yes || echo no) |
| tarvod's CPU, ${idle} s, fan control on (1 s step) | ${fan_cpu} % of a core | $((fw1 - fw0)) context switches | | < ${goal_fan_cpu} % | $(awk -v v="$fan_cpu" -v g="$goal_fan_cpu" 'BEGIN {print (v < g) ? "yes" : "no"}') |
ROWS
