#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarvo-sim under a file size limit (ulimit -f): the trace write fails with EFBIG instead of the
# program dying of SIGXFSZ, the part line is taken back, one warning says so, and SIGTERM still
# ends the run with its write-back (exit status 0). Usage: check_file_limit.sh TARVO_SIM
set -uo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$work/runtime"
export TARVO_SIM_BOARD="$work/board.json" TARVO_SIM_TRACE="$work/trace.log"
# 8 KiB: the state file (about 7 KB) fits, the trace of the start's CMOS load (about 8.5 KB) does
# not. (The write-back at the end writes only what changed: here nothing.)
(ulimit -f 8; exec "$program") 2>"$work/stderr" &
pid=$!
# Until the trace is cut: a fraction of a second, but a loaded machine or the sanitizer build can
# take many seconds to start the program; ctest's timeout is longer still.
for _ in $(seq 900); do  # at most 90 s
    grep -q "cannot write the trace file" "$work/stderr" && break
    sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
status=$?
fail=0
[ "$status" -eq 0 ] || { echo "exit status $status (153: killed by SIGXFSZ)"; fail=1; }
[ "$(grep -c "cannot write the trace file" "$work/stderr")" -eq 1 ] ||
    { echo "not exactly one trace warning: $(cat "$work/stderr")"; fail=1; }
[ "$(tail -c 1 "$work/trace.log" | od -An -c | tr -d ' ')" = '\n' ] ||
    { echo "the trace ends in a part line"; fail=1; }
grep -q '"cmos"' "$work/board.json" || { echo "no state file saved"; fail=1; }
[ "$fail" -eq 0 ] && echo "tarvo-sim under ulimit -f: one warning, whole lines, saved, exit 0"
exit "$fail"
