# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end scenarios: each drives one tarvo-sim run from outside and checks what a person
(windows, message boxes, exit status) and the firmware (CMOS bytes, checksums, clock word, port
traffic) would see afterwards."""

import signal
import time

import board
from board import check, describe, differences, parse, find_sequence
from harness import (INPUT_DIALOG, PORT_WARNING, PORT_WARNING_TEXT, RANGE_BOX, RANGE_TEXT,
                     RESTART_BOX, RESTART_TEXT, MAIN_WINDOW, expect_no_window, wait_for)

SCENARIOS = {}
# The Xvfb screen of a scenario that needs another than the usual 1024x768 (WIDTHxHEIGHTxDEPTH).
SCREENS = {}
DEFAULT_SCREEN = "1024x768x24"


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


def on_screen(size):
    """Runs the scenario below on a screen of `size` ("1600x900x24")."""
    def register(fn):
        SCREENS[fn.__name__] = size
        return fn
    return register


WRITTEN = range(board.FIRST_WRITTEN, 0x100)

# Keyboard routes through the tree from the start-up selection ("BIOS Features"): type the
# beginning of a root caption to select it, Right opens it, Down moves to its children.
LOGO = ((), ["Right", "Down"])
LAN = ("interated", ["Right", "Down"])
# OverClock is the last group: End reaches it, or its last child when it is open; two Lefts leave
# it selected and closed whichever it was, so the route does not depend on what typing found.
CPU_CLOCK = ("", ["End", "Left", "Left", "Right", "Down"])
FAN = ("hardware", ["Right", "Down", "Down"])
MEMORY_VOLTAGE = ("hardware", ["Right", "Down", "Down", "Down", "Down"])


def select(app, route):
    typed, keys = route
    if typed:
        app.type(typed)
    app.keys(*keys)


def close_and_confirm_restart(app):
    """Close box; the restart message must come, once, and the program end after OK."""
    app.close_box()
    box = app.wait_window(RESTART_BOX)
    app.shot("restart-message")
    app.check_box_fits(box, RESTART_TEXT)
    app.dismiss(box)
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}, expected 0")
    check(app.times_seen(RESTART_BOX) == 1,
          f"the restart message was shown {app.times_seen(RESTART_BOX)} times")


def end_without_message(app, how, shown_before=()):
    how()
    status = app.wait_exit()
    check(status == 0, f"exit status {status}, expected 0; stderr: {app.stderr_text()!r}")
    for name in {RESTART_BOX, PORT_WARNING, RANGE_BOX} - set(shown_before):
        check(app.times_seen(name) == 0, f"a message box \"{name}\" was shown")


def traffic(app):
    # The board service reads back what it wrote before it counts as written.
    return board.cmos_traffic(board.read_trace(app.trace), read_back=app.through_service)


def wait_trace(app, what, found, timeout=4):
    """Waits until `found(trace)` gives something; the program may still be writing the trace."""
    return wait_for(what, lambda: found(board.read_trace(app.trace)), timeout)


def wait_writebacks(app, count, timeout=4):
    def complete():
        try:
            t = traffic(app)
        except board.CheckFailed:
            return None  # a write-back still under way
        return t if len(t.writebacks) >= count else None
    wait_for(f"{count} CMOS write-back(s) in the trace", complete, timeout)
    return traffic(app)


def wait_state(app, what, holds, timeout=4):
    """Waits until the state file holds what `holds(state)` asks. A write-back reaches the trace
    before the board saves its state file (through the service, the save follows the write-back
    and its read-back, before the answer), so a check made at the trace's last line can come
    before the file."""
    def saved():
        if not app.board.exists():
            return None
        state = board.read_state(app.board)  # replaced whole (a rename): never half written
        return state if holds(state) else None
    return wait_for(f"the state file to hold {what}", saved, timeout)


def clock_writes(trace):
    return [i for i, a in enumerate(trace) if a.op == "outw" and a.port == board.CLOCK_PORT]


def check_final_state(app, traffic_, expected_writebacks=1):
    """The last write-back (the CMOS as loaded when nothing changed, so none wrote anything) is
    what the state file holds, with valid checksums."""
    check(len(traffic_.writebacks) == expected_writebacks,
          f"{len(traffic_.writebacks)} CMOS write-backs in the trace, expected "
          f"{expected_writebacks}")
    state = board.read_state(app.board)
    last = traffic_.writebacks[-1] if traffic_.writebacks else traffic_.loaded
    diff = differences(last, state.cmos, WRITTEN)
    check(not diff, f"the state file differs from the last write-back: {describe(diff)}")
    board.check_checksums(state.cmos, "state file")
    board.check_checksums(last, "last write-back")
    return state


def only_changes(before, after, allowed, what):
    diff = differences(before, after, WRITTEN)
    unexpected = {a: d for a, d in diff.items() if a not in allowed}
    check(not unexpected, f"{what}: CMOS bytes changed that should not: {describe(unexpected)}")
    return diff


def readings_after(app, start, pattern):
    """The accesses of the first readout step matching `pattern` after trace index `start`."""
    def found():
        trace = board.read_trace(app.trace)
        i = find_sequence(trace[start:], pattern)
        return trace[start + i:start + i + len(pattern)] if i >= 0 else None
    return wait_for("the next readout tick in the trace", found, timeout=4)


def cpu_clock_more(app, typed):
    """CPU OverClock, "More...": the input dialog; returns its window after typing `typed`."""
    select(app, CPU_CLOCK)
    app.choose_from_tree_menu(7)
    dialog = app.wait_window(INPUT_DIALOG)
    app.activate(dialog)
    app.shot("input-dialog")
    # OK has the focus at first; the number box is two tab stops on, and Tab selects its text.
    app.keys("Tab", "Tab")
    app.type(typed)
    return dialog


# --------------------------------------------------------------------------------------------

@scenario
def factory_start_escape(app):
    app.start()
    app.wait_main_window()
    app.shot("main-window")
    end_without_message(app, lambda: app.keys("Escape"))

    t = traffic(app)
    # Nothing was chosen: the write-back has nothing to write.
    state = check_final_state(app, t, expected_writebacks=0)
    board.check_checksums(t.loaded, "factory CMOS as loaded")
    check(state.clock == 0x381B, f"clock word {state.clock:#06x}, expected the factory 0x381b")
    first = board.read_trace(app.trace)[:512]
    check(all(a.port in board.CMOS_PORTS for a in first),
          "the program touched other ports before it had loaded the CMOS image")


@scenario
def lan_disable_close_box(app):
    app.start()
    app.wait_main_window()
    select(app, LAN)
    app.choose_from_tree_menu(1, shot="popup-menu")  # "Disabled"
    app.shot("lan-disabled")
    close_and_confirm_restart(app)

    t = traffic(app)
    state = check_final_state(app, t)
    diff = only_changes(t.loaded, state.cmos, {0xDB}, "LAN Disabled")
    check(state.cmos[0xDB] == t.loaded[0xDB] | 0x04,
          f"0xDB: {t.loaded[0xDB]:#04x} -> {state.cmos[0xDB]:#04x}, expected bit 2 set alone")
    check(0xDB in diff, "the factory LAN byte already had bit 2 set: nothing to see")


@scenario
def logo_disable(app):
    board.write_state(app.board, board.seeded_cmos(b0x59=0x5F), 0x381B)
    app.start()
    app.wait_main_window()
    select(app, LOGO)
    app.choose_from_tree_menu(2)  # "Disable"
    app.shot("logo-disabled")
    close_and_confirm_restart(app)

    t = traffic(app)
    check(t.loaded[0x59] == 0x5F, f"0x59 loaded as {t.loaded[0x59]:#04x}, seeded 0x5f")
    state = check_final_state(app, t)
    check(state.cmos[0x59] == 0x1F, f"0x59 = {state.cmos[0x59]:#04x} after Disable, expected 0x1f")
    diff = only_changes(t.loaded, state.cmos, {0x59, 0x7B, 0x7C}, "logo Disable")
    check(0x7B in diff or 0x7C in diff, "the second checksum (0x7B/0x7C) did not change")


@scenario
def cpu_clock_280(app):
    app.start()
    app.wait_main_window()
    select(app, CPU_CLOCK)
    app.choose_from_tree_menu(6)  # "280MHz"
    wait_trace(app, "a clock register write", clock_writes)
    trace = board.read_trace(app.trace)
    writes = clock_writes(trace)
    check(len(writes) == 1, f"{len(writes)} writes to the clock register, expected 1")
    check(trace[writes[0]].value == 0x1A09,
          f"the clock register got {trace[writes[0]].value:#06x}, expected 0x1a09 (280 MHz)")
    read_back = readings_after(app, writes[0] + 1, parse("inw 0x1808 *"))[0]
    check(read_back.value == 0x1A09,
          f"the readout's next clock read gave {read_back.value:#06x}, expected 0x1a09")
    app.shot("cpu-clock-280")
    end_without_message(app, lambda: app.keys("Escape"))
    # The menu's clocks are not recorded in CMOS: the write-back has nothing to write.
    state = check_final_state(app, traffic(app), expected_writebacks=0)
    check(state.clock == 0x1A09, f"state file clock {state.clock:#06x}, expected 0x1a09")


@scenario
def cpu_clock_more_300(app):
    app.start()
    app.wait_main_window()
    cpu_clock_more(app, "300")
    app.keys("Return")
    app.wait_gone(INPUT_DIALOG)
    word = board.find_pll_setting(300)
    wait_trace(app, "a clock register write", clock_writes)
    writes = [a for a in board.read_trace(app.trace) if a.op == "outw"]
    check([a.value for a in writes] == [word],
          f"clock register writes {[str(a) for a in writes]}, expected one of {word:#06x}")
    app.activate(app.main)
    end_without_message(app, app.close_box)
    t = traffic(app)
    state = check_final_state(app, t)
    only_changes(t.loaded, state.cmos, {0xD8, 0xD9}, "CPU clock More... 300")
    check(state.cmos[0xD8] == 0x2C, f"0xD8 = {state.cmos[0xD8]:#04x}, expected 0x2c")
    check(state.cmos[0xD9] == t.loaded[0xD9] | 0x01,
          f"0xD9: {t.loaded[0xD9]:#04x} -> {state.cmos[0xD9]:#04x}, expected bit 0 set alone")


@scenario
def input_range_message(app):
    # 280 MHz in the register and 300 recorded, so that accepting 200 shows in both.
    board.write_state(app.board, board.seeded_cmos(b0xd8=0x2C, b0xd9=0x01), 0x1A09)
    app.start()
    app.wait_main_window()
    dialog = cpu_clock_more(app, "150")
    app.keys("Return")
    box = app.wait_window(RANGE_BOX)
    app.shot("range-message")
    app.check_box_fits(box, RANGE_TEXT)
    app.dismiss(box)
    app.wait_gone(RANGE_BOX)
    expect_no_window(app, RANGE_BOX, 0.8)
    check(app.find(INPUT_DIALOG) == [dialog], "the input dialog closed after the range message")
    app.shot("reset-to-200")
    check(not [a for a in board.read_trace(app.trace) if a.op == "outw"],
          "the clock register was written while the dialog was still open")
    # What the box now holds shows in what OK applies: 200 MHz is clock word 0x381b.
    app.activate(dialog)
    app.keys("Return")
    app.wait_gone(INPUT_DIALOG)
    wait_trace(app, "a clock register write", clock_writes)
    writes = [a for a in board.read_trace(app.trace) if a.op == "outw"]
    check([a.value for a in writes] == [0x381B],
          f"clock register writes {[str(a) for a in writes]}, expected 0x381b (200 MHz)")
    check(app.times_seen(RANGE_BOX) == 1,
          f"the range message was shown {app.times_seen(RANGE_BOX)} times, expected once")
    app.activate(app.main)
    app.keys("Escape")
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")
    state = board.read_state(app.board)
    check(state.cmos[0xD8] == 0xC8 and state.cmos[0xD9] & 1 == 0,
          f"recorded target {state.cmos[0xD9] & 1:#x}:{state.cmos[0xD8]:#04x}, expected 200")


@scenario
def fan_low_speed(app):
    app.start()
    app.wait_main_window()
    select(app, FAN)
    time.sleep(1.2)  # one readout tick, so that the shot shows readings
    app.shot("main-window-readings")
    before = len(board.read_trace(app.trace))
    app.choose_from_tree_menu(4)  # "Low Speed"
    pattern = parse("""
        outb 0x0295 0x4e
        outb 0x0296 0x80
        outb 0x0295 0x04
        inb 0x0296 *
        outb 0x0296 *
        outb 0x0295 0x03
        outb 0x0296 0x00""")
    trace = wait_trace(app, "the fan sequence after the command",
                       lambda t: t if find_sequence(t[before:], pattern) >= 0 else None)
    i = find_sequence(trace[before:], pattern)
    run = trace[before + i:before + i + 7]
    check(run[4].value == run[3].value & 0xCF,
          f"fan control written as {run[4].value:#04x} after reading {run[3].value:#04x}, "
          f"expected {run[3].value & 0xCF:#04x}")
    # The fan slows down: the next tick counts more (a longer period per revolution).
    fan_read = parse("outb 0x0295 0x4e\noutb 0x0296 0x80\noutb 0x0295 0x29\ninb 0x0296 *")
    old = find_sequence(trace[:before + i][::-1], fan_read[::-1])
    check(old >= 0, "no fan reading before the command")
    old_count = trace[before + i - 1 - old].value
    new_count = readings_after(app, before + i + 7, fan_read)[3].value
    check(new_count > old_count, f"fan count {old_count} -> {new_count}: the fan did not slow down")
    end_without_message(app, lambda: app.keys("Escape"))


@scenario
def memory_voltage_20(app):
    app.start()
    app.wait_main_window()
    select(app, MEMORY_VOLTAGE)
    before = len(board.read_trace(app.trace))
    app.choose_from_tree_menu(2)  # "+20mv"
    pattern = parse("""
        outb 0x002e 0x87
        outb 0x002e 0x87
        outb 0x002e 0x07
        outb 0x002f 0x07
        outb 0x002e 0x30
        inb 0x002f *
        outb 0x002f *
        outb 0x002e 0xf0
        outb 0x002f 0x00
        outb 0x002e 0xf1
        outb 0x002f 0x42
        outb 0x002e 0xf2
        outb 0x002f 0x00""")
    trace = wait_trace(app, "the memory voltage sequence after the command",
                       lambda t: t if find_sequence(t[before:], pattern) >= 0 else None)
    i = find_sequence(trace[before:], pattern)
    run = trace[before + i:before + i + len(pattern)]
    check(run[6].value == run[5].value | 0x01,
          f"activation register written as {run[6].value:#04x} after reading "
          f"{run[5].value:#04x}, expected bit 0 set")
    check(sum(1 for a in trace[before:] if a.port in (0x2E, 0x2F)) == len(pattern),
          "more Super I/O accesses than the one sequence")
    end_without_message(app, lambda: app.keys("Escape"))


@scenario
def save_then_sigterm(app):
    app.start()
    app.wait_main_window()
    select(app, LAN)
    app.choose_from_tree_menu(1)  # "Disabled"
    menubar_file = (20, 10)
    popup = app.open_popup(lambda: app.click(app.main, *menubar_file))
    app.shot("file-menu")
    app.keys("Down", "Return")  # "&Save"
    app.wait_popup_closed(popup)
    t = wait_writebacks(app, 1)
    check(len(t.writebacks) == 1, f"{len(t.writebacks)} write-backs after Save, expected 1")
    saved = wait_state(app, "the change after Save", lambda state: state.cmos[0xDB] & 0x04)
    check(not differences(t.writebacks[0], saved.cmos, WRITTEN),
          "the state file after Save differs from what Save wrote")
    check(app.alive() and not app.find(RESTART_BOX), "Save ended the run or showed a message")

    # SIGTERM ends the run with the write-back; the restart message goes to stderr, since no
    # box may wait for a user who may be gone (a session manager sends SIGKILL soon after).
    app.signal(signal.SIGTERM)
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}, expected 0 after SIGTERM")
    check(app.times_seen(RESTART_BOX) == 0, "a restart message box was shown after SIGTERM")
    check(RESTART_TEXT in app.stderr_text(),
          f"stderr does not hold the restart message: {app.stderr_text()!r}")
    t = traffic(app)
    # Save wrote the change; the write-back at the end finds nothing left to write.
    state = check_final_state(app, t, expected_writebacks=1)
    only_changes(t.loaded, state.cmos, {0xDB}, "LAN Disabled, Save, SIGTERM")


@scenario
def corrupt_state_file(app):
    cases = {
        "no-json": b'{"cmos": "00", "clock":',
        "short-cmos": ('{"cmos": "%s", "clock": "381b"}' % ("ab" * 255)).encode(),
        "bad-hex": ('{"cmos": "%s", "clock": "38zz"}' % board.seeded_cmos().hex()).encode(),
    }
    for name, content in cases.items():
        app.board.write_bytes(content)
        app.start()
        box = app.wait_window_of_process()
        check(app.window_name(box) != MAIN_WINDOW, f"{name}: the main window opened")
        app.shot(f"{name}-refused")
        app.dismiss(box)
        status = app.wait_exit()
        check(status != 0, f"{name}: exit status 0 for a corrupt state file")
        err = app.stderr_text()
        check(str(app.board) in err, f"{name}: stderr does not name the state file: {err!r}")
        check(app.board.read_bytes() == content, f"{name}: the state file was changed")
        check(not app.trace.exists() or not board.read_trace(app.trace),
              f"{name}: ports were accessed")


@scenario
def unwritable_trace(app):
    blocker = app.workdir / "not-a-directory"
    blocker.write_text("a file where the trace's directory should be\n")
    app.trace = blocker / "trace.txt"
    app.env["TARVO_SIM_TRACE"] = str(app.trace)
    app.start()
    app.wait_main_window()
    select(app, CPU_CLOCK)
    app.choose_from_tree_menu(6)  # "280MHz"
    end_without_message(app, lambda: app.keys("Escape"))
    state = board.read_state(app.board)
    check(state.clock == 0x1A09, f"state file clock {state.clock:#06x}, expected 0x1a09: the "
                                 f"command did not reach the board")
    board.check_checksums(state.cmos, "state file")
    check(str(app.trace) in app.stderr_text(),
          f"no warning names the trace file: {app.stderr_text()!r}")


@scenario
def port_access_denied(app):
    seeded = board.seeded_cmos(b0x59=0x5F)
    board.write_state(app.board, seeded, 0x381B)
    original = app.board.read_bytes()
    app.env["TARVO_SIM_PORT_ACCESS"] = "denied"
    app.start()
    box = app.wait_window(PORT_WARNING)
    check(not app.find(MAIN_WINDOW), "the main window is on screen before the port warning")
    app.shot("port-warning")
    app.check_box_fits(box, PORT_WARNING_TEXT, "simulated refusal")
    app.dismiss(box)
    app.wait_main_window()
    app.shot("main-window-without-access")
    end_without_message(app, lambda: app.keys("Escape"), shown_before=[PORT_WARNING])
    check(app.times_seen(PORT_WARNING) == 1, "the port warning was shown more than once")
    check(not app.trace.exists() or app.trace.stat().st_size == 0,
          "the trace is not empty although port access was refused")
    check(app.board.read_bytes() == original, "the state file changed without port access")


# The scenarios of further topics register themselves from their own modules.
import scenarios_files  # noqa: E402,F401
# The window's own behaviour: message box sizes, window types, the tree's selection, the menu key
# and the termination path.
import scenarios_window  # noqa: E402,F401
