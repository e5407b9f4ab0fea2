# SPDX-License-Identifier: GPL-3.0-or-later
# The real window, sourced by scenarios.sh in the first boot: a test user of the guest's own,
# the board service's action for BIOS changes answered by a rules file for that user, first
# "yes", then "no". The system bus starts the service (no systemd here: the bus runs it itself).
polkit_answers() {
    polkit_rule "$1" io.github.tarvo.Tarvo.set-bios
    # polkitd reads its rules at start.
    kill "$polkit_pid" 2>/dev/null
    wait "$polkit_pid" 2>/dev/null
    start_polkit
}

# The logo on again, so that the window has a change to make.
"$ctl" set logo=enabled >/dev/null
polkit_answers YES
keep_nvmem window-before-nvmem
run window_allowed python3 "$(dirname "$0")/window.py" allowed "$out/window_allowed"
keep_nvmem window-after-nvmem
polkit_answers NO
keep_nvmem window_refused-before-nvmem
run window_refused python3 "$(dirname "$0")/window.py" refused "$out/window_refused"
keep_nvmem window_refused-after-nvmem
# The display and its window manager, started by window.py for both cases.
kill $(cat "$out/desktop.pids")
