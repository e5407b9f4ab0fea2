#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarvoctl's start-up for scripts/bench: `tarvoctl --sim status`, from process start to exit,
# against a do-nothing C++ program, RUNS alternating runs each (order swapped every round), each
# on a fresh simulated board. Prints one line for people on stderr and one Markdown table row on
# stdout. Usage: startup.sh BUILD_DIR RUNS GOAL
set -euo pipefail
build="$1" runs="$2" goal="$3"
ctl="$build/cli/tarvoctl"
noop="$build/bench/cli/tarvo_noop"
work="$(mktemp -d -t tarvo-cli-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
unset TARVO_SIM_TRACE TARVO_SIM_PORT_ACCESS

once() {  # which -> milliseconds
    local t0 t1
    if [ "$1" = ctl ]; then
        rm -f "$work/board.json"
        t0="$EPOCHREALTIME"
        TARVO_SIM_BOARD="$work/board.json" "$ctl" --sim status >/dev/null
        t1="$EPOCHREALTIME"
    else
        t0="$EPOCHREALTIME"
        "$noop" >/dev/null
        t1="$EPOCHREALTIME"
    fi
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", (b - a) * 1000}'
}

median() {
    sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

once ctl >/dev/null
once noop >/dev/null
: >"$work/ctl"; : >"$work/noop"
for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then order="noop ctl"; else order="ctl noop"; fi
    for which in $order; do
        once "$which" >>"$work/$which"
    done
done
ctl_ms="$(median <"$work/ctl")"
noop_ms="$(median <"$work/noop")"
ratio="$(awk -v a="$ctl_ms" -v b="$noop_ms" 'BEGIN {printf "%.2f", a / b}')"
met="$(awk -v r="$ratio" -v g="$goal" 'BEGIN {print (r <= g) ? "yes" : "no"}')"
echo "tarvoctl --sim status, start to exit, median of $runs: $ctl_ms ms, do-nothing C++ program $noop_ms ms, ratio ${ratio}x (goal <= ${goal}x)" >&2
echo "| tarvoctl --sim status, start to exit (median) | $ctl_ms ms | do-nothing C++ program $noop_ms ms | ${ratio}x | <= ${goal}x | $met |"
