#!/usr/bin/env bash
# Validates the boot unit with systemd-analyze. The unit names the installed program; the copy
# checked here names the one just built, since systemd-analyze insists that it exists.
set -euo pipefail
unit="$1" program="$2"
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
grep -qx 'ExecStart=/usr/bin/tarvoctl apply /etc/tarvo/profile.json' "$unit" || {
    echo "the unit does not run tarvoctl apply /etc/tarvo/profile.json"
    exit 1
}
grep -qx 'Type=oneshot' "$unit" || { echo "the unit is not a oneshot"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed "s#/usr/bin/tarvoctl#$program#" "$unit" >"$work/tarvo-apply.service"
# Warnings (an unknown key, a bad value) do not change the exit status, so any output fails.
out="$(systemd-analyze verify --man=no "$work/tarvo-apply.service" 2>&1)" || status=$?
if [ -n "$out" ] || [ "${status:-0}" -ne 0 ]; then
    echo "systemd-analyze verify: $out"
    exit 1
fi
echo "tarvo-apply.service verified"
