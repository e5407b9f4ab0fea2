#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the boot unit's own lines, then validates it with systemd-analyze. The unit names the
# installed program; the copy that systemd-analyze checks names the one just built, since it
# insists that it exists.
set -euo pipefail
unit="$1" program="$2"
grep -qx 'ExecStart=/usr/bin/tarvoctl apply /etc/tarvo/profile.json' "$unit" || {
    echo "the unit does not run tarvoctl apply /etc/tarvo/profile.json"
    exit 1
}
grep -qx 'Type=oneshot' "$unit" || { echo "the unit is not a oneshot"; exit 1; }
# Enabled without a profile, the unit must be skipped, not fail at every boot.
grep -qx 'ConditionPathExists=/etc/tarvo/profile.json' "$unit" || {
    echo "the unit does not depend on the profile's existence"
    exit 1
}
# The helper that tarvoctl starts as root needs ioperm, then gives up root for nobody: a bounding
# set without these would refuse port access at every boot.
for cap in CAP_SYS_RAWIO CAP_SETUID CAP_SETGID; do
    grep -q "^CapabilityBoundingSet=.*\b$cap\b" "$unit" || {
        echo "the unit's capability bounding set lacks $cap, which the helper needs"
        exit 1
    }
done
# The helper installs its own system call filter; with the unit's filter refusing the seccomp
# call, it would refuse port access at every boot.
grep -q '^SystemCallFilter=.*\bseccomp\b' "$unit" || {
    echo "the unit's system call filter lacks seccomp, which the helper needs"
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
# against 9.6 without it. 2.0 is the most it may reach.
if ! exposure="$(cd "$work" && systemd-analyze security --offline=true --threshold=20 \
        tarvo-apply.service 2>&1)"; then
    echo "systemd-analyze security: ${exposure##*$'\n'}"
    exit 1
fi
echo "tarvo-apply.service verified; ${exposure##*$'\n'}"
