#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The helper's installed path, the path the front ends start and the polkit action agree: an
# install under another prefix than the configured one is refused before it installs anything,
# and a staged install (DESTDIR) of the configured prefix puts the helper where the action says.
# Usage: check_install_prefix.sh BUILD_DIR HELPER_PATH
set -uo pipefail
build="$1"
helper="$2"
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
[ -x "$work/stage$helper" ] || { echo "no helper at $work/stage$helper"; fail=1; }
grep -rqF ">$helper<" --include='*.policy' "$work/stage" ||
    { echo "the polkit action does not name $helper"; fail=1; }
[ "$fail" -eq 0 ] && echo "install prefix: refused elsewhere, staged at the configured one"
exit "$fail"
