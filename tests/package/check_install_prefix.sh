#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarvod's installed path and the files that start it agree: an install under another prefix
# than the configured one is refused before it installs anything, and a staged install (DESTDIR)
# of the configured prefix puts tarvod where its unit and the bus's activation file say.
# Usage: check_install_prefix.sh BUILD_DIR TARVOD_PATH
set -uo pipefail
build="$1"
tarvod="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
if cmake --install "$build" --prefix "$work/elsewhere" >"$work/out" 2>&1; then
    echo "an install under $work/elsewhere went through"; fail=1
fi
grep -q "configured for the prefix" "$work/out" || { echo "no reason given: $(cat "$work/out")"; fail=1; }
[ -z "$(find "$work/elsewhere" -type f 2>/dev/null)" ] || { echo "files were installed"; fail=1; }
DESTDIR="$work/stage" cmake --install "$build" >"$work/out" 2>&1 ||
    { echo "the staged install failed: $(cat "$work/out")"; fail=1; }
[ -x "$work/stage$tarvod" ] || { echo "no tarvod at $work/stage$tarvod"; fail=1; }
grep -rqx "ExecStart=$tarvod" --include='tarvod.service' "$work/stage" ||
    { echo "the unit does not start $tarvod"; fail=1; }
grep -rqx "Exec=$tarvod" --include='io.github.tarvo.Tarvo1.service' "$work/stage" ||
    { echo "the activation file does not start $tarvod"; fail=1; }
[ "$fail" -eq 0 ] && echo "install prefix: refused elsewhere, staged at the configured one"
exit "$fail"
