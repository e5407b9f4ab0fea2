# SPDX-License-Identifier: GPL-3.0-or-later
"""Scenarios of the window itself: every message box shows its whole text, the main window is an
application window with a taskbar entry, the tree keeps its selection, the menu key opens the
popup at the selected item, and a termination signal ends the run with one write-back whatever
is open."""

import random
import signal
import subprocess
import time

import board
from board import check
from harness import (INPUT_DIALOG, INTEGER_BOX, INTEGER_TEXT, NOT_SAVED_TEXT, PORT_WARNING,
                     RANGE_BOX, RESTART_BOX, RESTART_TEXT, run)
from scenarios import (LAN, check_final_state, clock_writes, cpu_clock_more, scenario,
                       select, traffic, SCENARIOS)


def disable_lan(app):
    """A BIOS change, so that the write-back has something to lose."""
    select(app, LAN)
    app.choose_from_tree_menu(1)  # "Disabled"


def check_lan_saved(app, expected_writebacks=1):
    t = traffic(app)
    state = check_final_state(app, t, expected_writebacks)
    check(state.cmos[0xDB] & 0x04, "the LAN change made before the end is not in the state file")
    return t


def absolute_geometry(window):
    values = {}
    for line in run("xwininfo", "-id", window).splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


# --- message boxes ----------------------------------------------------------------------------

@scenario
def message_boxes_fit_their_text(app):
    # With port access: the integer message, then the missing PLL pair.
    app.start()
    app.wait_main_window()
    dialog = cpu_clock_more(app, "")
    app.keys("BackSpace", "Return")
    box = app.wait_window(INTEGER_BOX)
    app.shot("integer-message")
    app.check_box_fits(box, INTEGER_TEXT)
    app.dismiss(box)
    app.wait_gone(INTEGER_BOX)
    app.activate(dialog)
    app.type("386")  # the box's text is selected again after the message
    app.keys("Return")
    app.wait_gone(INPUT_DIALOG)
    box = app.wait_window(RESTART_BOX)
    app.check_box_fits(box, "No CPU clock setting found for 386 MHz.")
    app.dismiss(box)
    app.wait_gone(RESTART_BOX)
    app.activate(app.main)
    app.keys("Escape")
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")

    # Without port access: the port warning, then the not-saved message at the end.
    app.env["TARVO_SIM_PORT_ACCESS"] = "denied"
    app.start()
    box = app.wait_window(PORT_WARNING)
    app.dismiss(box)
    app.wait_main_window()
    disable_lan(app)
    app.keys("Escape")
    box = app.wait_window(RESTART_BOX)
    app.shot("not-saved-message")
    app.check_box_fits(box, NOT_SAVED_TEXT)
    app.dismiss(box)
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")


# --- window types -----------------------------------------------------------------------------

@scenario
def main_window_is_an_application_window(app):
    app.start()
    main = app.wait_main_window()
    props = app.window_properties(main)
    types = [line for line in props.splitlines() if line.startswith("_NET_WM_WINDOW_TYPE")]
    check(types and "_NET_WM_WINDOW_TYPE_NORMAL" in types[0] and "DIALOG" not in types[0],
          f"the main window's type is {types}, expected NORMAL only")
    check(app.transient_for(main) is None,
          "the main window is transient for another window: taskbars leave it off")
    states = [line for line in props.splitlines() if line.startswith("_NET_WM_STATE(")]
    check(not any("MODAL" in line for line in states),
          f"the main window is published as modal: {states}")

    # Its dialogs and message boxes stay transient for their owners.
    dialog = cpu_clock_more(app, "1500")
    check(app.transient_for(dialog) == int(main),
          f"the input dialog is transient for {app.transient_for(dialog)}, not the main window")
    app.keys("Return")
    box = app.wait_window(RANGE_BOX)
    check(app.transient_for(box) == int(dialog),
          f"the range message is transient for {app.transient_for(box)}, not the input dialog")
    app.dismiss(box)
    app.wait_gone(RANGE_BOX)
    app.activate(dialog)
    app.keys("Escape")
    app.wait_gone(INPUT_DIALOG)
    app.activate(main)
    app.keys("Escape")
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")


# --- the tree -----------------------------------------------------------------------------------

@scenario
def menu_key_and_empty_click_keep_to_selected_item(app):
    app.start()
    main = app.wait_main_window()
    select(app, LAN)
    # The pointer far from the window: the menu key must not open the menu there.
    run("xdotool", "mousemove", "1010", "750")
    popup = app.open_popup(lambda: app.keys("Menu"))
    app.shot("menu-key-popup")
    px, py, _, _ = absolute_geometry(popup)
    mx, my, mw, mh = absolute_geometry(main)
    check(mx <= px < mx + mw and my <= py < my + mh,
          f"the popup opened at ({px}, {py}), outside the main window ({mx}, {my}) {mw}x{mh}")
    app.keys("Escape")
    app.wait_popup_closed(popup)

    # A click on the empty lower part of the tree keeps the selection: the LAN menu still opens.
    width, height = app.geometry(main)
    app.click(main, width // 2, height * 3 // 4)
    time.sleep(0.3)
    app.choose_from_tree_menu(1)  # "Disabled"
    app.keys("Escape")
    app.dismiss(app.wait_window(RESTART_BOX))
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")
    check_lan_saved(app)


# --- termination ----------------------------------------------------------------------------

def sigterm_with(prepare):
    """A scenario: a BIOS change, then "More..." of the CPU clock with `prepare` done in the
    input dialog, then SIGTERM. The run must end at once with status 0 and one write-back that
    holds the change; the dialog is cancelled (no clock write), and no box waits."""
    def body(app):
        app.start()
        app.wait_main_window()
        disable_lan(app)
        prepare(app)
        before = {name: app.times_seen(name) for name in (RANGE_BOX, INTEGER_BOX, RESTART_BOX)}
        app.signal(signal.SIGTERM)
        status = app.wait_exit()
        check(status == 0, f"exit status {status}, expected 0")
        for name, seen in before.items():
            check(app.times_seen(name) == seen, f"a message box \"{name}\" opened after SIGTERM")
        t = check_lan_saved(app)
        check(not clock_writes(board.read_trace(app.trace)),
              "the clock register was written after SIGTERM")
        check(RESTART_TEXT in app.stderr_text(),
              f"the restart message is not on stderr: {app.stderr_text()!r}")
        return t
    return body


def focused_value(typed):
    def prepare(app):
        cpu_clock_more(app, typed)
        if not typed:
            app.keys("BackSpace")
        app.shot("before-sigterm")
    return prepare


def message_open(typed, box_name):
    def prepare(app):
        cpu_clock_more(app, typed)
        if not typed:
            app.keys("BackSpace")
        app.keys("Return")
        app.wait_window(box_name)
        app.shot("before-sigterm")
    return prepare


TERMINATION_CASES = {
    "sigterm_number_box_out_of_range": focused_value("1500"),
    "sigterm_number_box_empty": focused_value(""),
    "sigterm_range_message_open": message_open("5", RANGE_BOX),
    "sigterm_integer_message_open": message_open("", INTEGER_BOX),
}
for _name, _prepare in TERMINATION_CASES.items():
    SCENARIOS[_name] = sigterm_with(_prepare)


@scenario
def signals_during_shutdown(app):
    """A burst of termination signals: those that come while the program shuts down wait until
    its final save is done, so the run still ends with status 0 and one write-back."""
    rng = random.Random(7)
    kinds = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
    for attempt in range(4):
        app.board.unlink(missing_ok=True)  # factory state: LAN enabled
        app.trace.unlink(missing_ok=True)
        app.start()
        app.wait_main_window()
        disable_lan(app)
        sent = 0
        while app.proc.poll() is None and sent < 5000:
            app.signal(kinds[sent % 3])
            sent += 1
            time.sleep(rng.uniform(0.0005, 0.003))
        status = app.wait_exit()
        check(status == 0, f"attempt {attempt}: exit status {status} after {sent} signals")
        check_lan_saved(app)


@scenario
def stderr_reader_gone(app):
    """stderr is a pipe whose reader has gone away: the message that a termination sends there
    fails with EPIPE instead of killing the program, which ends with status 0 and its
    write-back."""
    with open(app.stdout, "wb") as out:
        app.proc = subprocess.Popen([str(app.program)], env=app.env, stdout=out,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
    app.wait_main_window()
    app.proc.stderr.close()
    disable_lan(app)
    app.signal(signal.SIGTERM)
    status = app.wait_exit()
    check(status == 0, f"exit status {status}, expected 0 (a broken pipe must not end the run)")
    check_lan_saved(app)
