#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ends the emulated PC booted with systemd, after the cases (their unit's ExecStopPost=): keeps
# what the report needs of the boot, then leaves QEMU through its isa-debug-exit port, so that
# QEMU's exit status says how far the guest got: 1 the cases ran to the end, 3 they did not.
set -u
# shellcheck source=steps.sh
. /usr/local/libexec/tarvo-vm/steps.sh
code=1
[ "${SERVICE_RESULT:-}" = success ] && code=0
echo "${SERVICE_RESULT:-} ${EXIT_CODE:-} ${EXIT_STATUS:-}" >"$out/result"
systemctl list-units --all --no-legend --plain >"$out/units" 2>&1
systemctl list-units --failed --no-legend --plain >"$out/failed-units" 2>&1
journalctl -b -o short-monotonic --no-pager >"$out/journal.txt" 2>&1
echo "$(date +%s.%N) end" >>"$out/timeline"
sync
printf "\\x$(printf %02x "$code")" | dd of=/dev/port bs=1 seek=$((0xF4)) count=1 2>/dev/null
# Only without the exit port: power off; the harness then finds no exit status of the guest's.
echo o >/proc/sysrq-trigger
