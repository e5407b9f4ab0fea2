#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Keeps, in the file $1, who the running program $2 is and how it is confined, as the kernel
# shows it (/proc/PID/status), for vm.py's check of the confinement.
program=$2
for dir in /proc/[0-9]*; do
    if [ "$(cat "$dir/comm" 2>/dev/null)" = "$program" ]; then
        grep -E '^(Uid|Gid|Groups|CapPrm|CapEff|NoNewPrivs|Seccomp|Seccomp_filters):' \
            "$dir/status" >"$1"
        exit 0
    fi
done
echo "no $program runs" >"$1"
