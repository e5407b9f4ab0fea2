#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the boot unit's own lines, then validates it with systemd-analyze. The unit names the
# installed program; the copy that systemd-analyze checks names the one just built, since it
# insists that it exists.
set -euo pipefail
unit="$1" program="$2"
grep -qx 'ExecStart=/usr/bin/tarvoctl --no-ask-password apply /etc/tarvo/profile.json' "$unit" || {
    echo "the unit does not run tarvoctl --no-ask-password apply /etc/tarvo/profile.json"
    exit 1
}
grep -qx 'Type=oneshot' "$unit" || { echo "the unit is not a oneshot"; exit 1; }
# Enabled without a profile, the unit must be skipped, not fail at every boot.
grep -qx 'ConditionPathExists=/etc/tarvo/profile.json' "$unit" || {
    echo "the unit does not depend on the profile's existence"
    exit 1
}
# A client of the board service: it must reach the system bus, and it holds no privilege that
# would let it open the board itself (the service owns it; the bus starts the service).
grep -qx 'RestrictAddressFamilies=AF_UNIX' "$unit" || {
    echo "the unit cannot reach the system bus's socket"
    exit 1
}
grep -qx 'CapabilityBoundingSet=' "$unit" || {
    echo "the unit keeps capabilities that a client of the service does not need"
    exit 1
}
# The rest needs systemd itself.
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Quoted: the build tree's path may hold a space.
sed "s#/usr/bin/tarvoctl#\"$program\"#" "$unit" >"$work/tarvo-apply.service"
# Warnings (an unknown key, a bad value) do not change the exit status, so any output fails.
out="$(systemd-analyze verify --man=no "$work/tarvo-apply.service" 2>&1)" || status=$?
if [ -n "$out" ] || [ "${status:-0}" -ne 0 ]; then
    echo "systemd-analyze verify: $out"
    exit 1
fi
# The sandbox: systemd rates the unit's exposure from 0 (none) to 10; the unit measured 1.9
# against 9.6 without it while it opened the board itself. 2.0 is the most it may reach.
if ! exposure="$(cd "$work" && systemd-analyze security --offline=true --threshold=20 \
        tarvo-apply.service 2>&1)"; then
    echo "systemd-analyze security: ${exposure##*$'\n'}"
    exit 1
fi
echo "tarvo-apply.service verified; ${exposure##*$'\n'}"
