# SPDX-License-Identifier: GPL-3.0-or-later
"""Scenarios of tarvo-sim through the simulated board's service (TARVO_SIM_SERVICE=1, tarvod on
a session bus of the scenario's own): the window's scenarios that change the board or read it
again, with the same traces (the service reads back the CMOS bytes it wrote); two windows on one
service; a change refused by polkit's stand-in; a slow answer that leaves the window ticking;
the service killed under the running window."""

import contextlib
import json
import os
import signal
import subprocess
import time
from pathlib import Path

import board
import scenarios
from board import check, parse, find_sequence
from harness import (App, MAIN_WINDOW, NOT_SAVED_TEXT, PORT_WARNING, PORT_WARNING_TEXT,
                     RESTART_BOX, expect_no_window, run, wait_for)
from scenarios import FAN, LAN, scenario, select, traffic, wait_trace
from scenarios_history import HISTORY_WINDOW

BUS_NAME = "io.github.tarvo.Tarvo1"
AUTHORITY = "org.tarvo.test.Authority"
FAKE_AUTHORITY = Path(__file__).resolve().parent.parent / "service" / "fake_authority.py"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the D-Bus module the stand-in needs

NOT_APPLIED_TEXT = "The change has not been applied."
SAVE_FAILED_TEXT = "Your BIOS setting has not been saved."
FAN_COMMAND = parse("outb 0x0295 0x4e\noutb 0x0296 0x80\noutb 0x0295 0x04")
CLOCK_READ = parse("inw 0x1808 *")


class Bus:
    """A session bus of the scenario's own, and the stand-in authority on it when asked."""

    def __init__(self, app):
        self.app = app
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()
        check(self.address, "dbus-daemon gave no address")
        self.authority = None
        self.rules = app.workdir / "authority-rules.json"
        self.questions = app.workdir / "authority-questions.log"

    def use(self, app):
        app.env.update({"DBUS_SESSION_BUS_ADDRESS": self.address, "TARVO_SIM_SERVICE": "1"})
        app.through_service = True
        if self.authority is not None:
            app.env["TARVO_SIM_AUTHORITY"] = AUTHORITY

    def answer(self, **rules):
        """polkit's answers, per action (the part after io.github.tarvo.Tarvo.)."""
        self.rules.write_text(json.dumps(
            {f"io.github.tarvo.Tarvo.{k.replace('_', '-')}": v for k, v in rules.items()}))
        if self.authority is None:
            check(os.access(SYSTEM_PYTHON, os.X_OK), f"{SYSTEM_PYTHON} is needed for the "
                                                     f"stand-in authority")
            self.authority = subprocess.Popen(
                [SYSTEM_PYTHON, str(FAKE_AUTHORITY), self.address, AUTHORITY, str(self.rules),
                 str(self.questions)], stdout=subprocess.PIPE, text=True)
            check(self.authority.stdout.readline().strip() == "ready",
                  "the stand-in authority did not start (python3-dbus?)")

    def asked(self):
        """The actions asked so far, with whether the caller allowed interaction."""
        if not self.questions.exists():
            return []
        return [(q["action"].rsplit(".", 1)[1], q["interactive"])
                for q in map(json.loads, self.questions.read_text().splitlines())]

    def service_pid(self):
        out = run("dbus-send", f"--bus={self.address}", "--print-reply", "--type=method_call",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{BUS_NAME}")
        return int(out.split()[-1])

    def stop(self):
        for proc in (self.authority, self.daemon):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=5)
        self.daemon.stdout.close()
        if self.authority is not None:
            self.authority.stdout.close()


@contextlib.contextmanager
def service_bus(app, **answers):
    """The scenario's bus (tarvod ends with it); the stand-in authority when `answers`."""
    bus = Bus(app)
    try:
        if answers:
            bus.answer(**answers)
        bus.use(app)
        yield bus
    finally:
        app.kill()
        bus.stop()


def through_service(fn):
    """The window's scenario `fn`, through the service."""
    def run_it(app):
        with service_bus(app):
            fn(app)
    run_it.__name__ = f"service_{fn.__name__}"
    return run_it


# The scenarios that change the board or read it: the same checks through the service. Not among
# them: cpu_clock_280, since the service's one CPU clock key also records the target in CMOS,
# where the menu's clocks record nothing; factory_start_escape, since the service writes a
# factory board's state file once it changes something or ends, not when a window ends.
for _name in ("lan_disable_close_box", "logo_disable",
              "cpu_clock_more_300", "input_range_message", "fan_low_speed", "memory_voltage_20",
              "save_then_sigterm", "port_access_denied", "unwritable_trace"):
    scenario(through_service(scenarios.SCENARIOS[_name]))


# --- windows of one process among several ---------------------------------------------------

def own_main_window(app):
    """The main window of this process (several have the same name)."""
    def shown():
        check(app.alive(), f"tarvo-sim exited ({app.proc.returncode}); stderr: "
                           f"{app.stderr_text()!r}")
        mine = [w for w in app.windows() if app.window_name(w) == MAIN_WINDOW]
        return mine[0] if mine else None
    app.main = wait_for("the main window of this process", shown, timeout=10,
                        explain=app.screen_now)
    app.activate(app.main)
    return app.main


def own_box(app, name, timeout=10):
    def shown():
        mine = [w for w in app.windows() if app.window_name(w) == name]
        return mine[0] if mine else None
    return wait_for(f"a box \"{name}\" of this process", shown, timeout=timeout)


def close_own(app):
    run("wmctrl", "-i", "-c", app.main)


def close_and_see_not_saved(app, moment):
    """Close box: the save at close fails, and the box says so with the reason; then the end."""
    app.activate(app.main)
    app.close_box()
    box = app.wait_window(RESTART_BOX)
    app.shot(moment)
    app.check_box_fits(box, SAVE_FAILED_TEXT)
    app.dismiss(box)
    check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")


def clock_reads(app):
    return sum(1 for a in board.read_trace(app.trace) if a.op == "inw" and a.port == 0x1808)


def fan_commands(app):
    """Writes that select the fan's control registers: the fan command's alone, never a tick's."""
    return [a for a in board.read_trace(app.trace)
            if a.op == "outb" and a.port == 0x295 and a.value in (0x03, 0x04)]


@scenario
def service_two_windows(app):
    """Two windows on one service: both tick from one readout a second; one sets the fan, the
    other a BIOS option and gets the restart message alone."""
    with service_bus(app) as bus:
        app.start()
        own_main_window(app)
        other_dir = app.workdir / "second"
        other_dir.mkdir()
        other = App(app.program, other_dir, app.shots, app.scenario + "-second",
                    board=app.board, trace=app.trace)
        bus.use(other)
        try:
            other.start()
            own_main_window(other)
            app.shot("two-windows")
            before = clock_reads(app)
            time.sleep(3.5)
            ticks = clock_reads(app) - before
            check(2 <= ticks <= 5, f"{ticks} readouts in 3.5 s with two windows watching, "
                                   f"expected one a second for both")

            app.activate(app.main)
            select(app, FAN)
            app.choose_from_tree_menu(4)  # "Low Speed"
            wait_trace(app, "the fan command of the first window",
                       lambda t: find_sequence(t, FAN_COMMAND) >= 0)

            other.activate(other.main)
            select(other, LAN)
            other.choose_from_tree_menu(1)  # "Disabled"
            close_own(other)
            box = own_box(other, RESTART_BOX)
            other.shot("restart-second-window")
            other.dismiss(box)
            check(other.wait_exit() == 0, f"the second window ended with {other.proc.returncode}")
        finally:
            other.kill()
        check(app.alive(), "the first window ended with the second")
        expect_no_window(app, RESTART_BOX, 1)
        app.activate(app.main)
        close_own(app)
        check(app.wait_exit() == 0, f"the first window ended with {app.proc.returncode}")
        check(app.times_seen(RESTART_BOX) == 0, "the first window, which changed no BIOS "
                                                "setting, showed the restart message")
        t = traffic(app)
        state = scenarios.check_final_state(app, t)
        scenarios.only_changes(t.loaded, state.cmos, {0xDB}, "LAN Disabled in the second window")
        check(state.cmos[0xDB] & 0x04, "the second window's LAN change is not on the board")


@scenario
def service_refused_change(app):
    """polkit refuses changes: a live change says so at once, a BIOS change when it is saved at
    close, and nothing reaches the board."""
    board.write_state(app.board, board.seeded_cmos(), 0x381B)
    with service_bus(app, read="yes", set_live="no", set_bios="no") as bus:
        app.start()
        app.wait_main_window()
        select(app, FAN)
        app.choose_from_tree_menu(4)  # "Low Speed"
        box = app.wait_window(PORT_WARNING)
        app.shot("live-change-refused")
        app.check_box_fits(box, NOT_APPLIED_TEXT)
        app.dismiss(box)
        app.wait_gone(PORT_WARNING)
        check(not fan_commands(app), f"a refused fan change reached the board: "
                                     f"{[str(a) for a in fan_commands(app)]}")

        select(app, LAN)
        app.choose_from_tree_menu(1)  # "Disabled": kept in the window until it closes
        close_and_see_not_saved(app, "bios-change-refused")
        asked = bus.asked()
        check(("set-live", True) in asked and ("set-bios", True) in asked,
              f"polkit was asked {asked}; both changes should have asked, allowing a password")
        t = traffic(app)
        check(not t.writebacks, f"{len(t.writebacks)} CMOS write-backs after a refusal")
        state = board.read_state(app.board)
        check(state.cmos == board.seeded_cmos(), "the state file changed after refusals")


@scenario
def service_slow_answer(app):
    """While a change waits for polkit's answer (a person typing a password), the window keeps
    drawing and ticking: its history window opens and grows; the change lands when allowed."""
    with service_bus(app, read="yes", set_live={"answer": "yes", "delay": 6}):
        app.start()
        app.wait_main_window()
        select(app, FAN)
        app.choose_from_tree_menu(4)  # "Low Speed": waits six seconds for its answer
        asked_at = time.monotonic()
        app.keys("ctrl+h")
        history = app.wait_window(HISTORY_WINDOW, timeout=3)
        first = app.workdir / "history-1.png"
        second = app.workdir / "history-2.png"
        time.sleep(0.3)
        run("/usr/bin/import", "-window", history, str(first), timeout=10)
        time.sleep(2.2)
        run("/usr/bin/import", "-window", history, str(second), timeout=10)
        app.shot("waiting-for-answer")
        check(time.monotonic() - asked_at < 5.5 and not fan_commands(app),
              "the change landed before its answer: the wait was not long enough to judge")
        check(first.read_bytes() != second.read_bytes(),
              "the history window did not change over two seconds while a change waited")
        wait_trace(app, "the fan command once allowed",
                   lambda t: find_sequence(t, FAN_COMMAND) >= 0, timeout=6)
        expect_no_window(app, PORT_WARNING, 0.5)
        app.activate(app.main)
        app.keys("Escape")
        check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")


@scenario
def service_killed_mid_run(app):
    """The service killed under a window with a kept BIOS change: the window says so once, goes
    on, and closing says the change was not saved, with the reason."""
    board.write_state(app.board, board.seeded_cmos(b0x59=0x5F), 0x381B)
    with service_bus(app) as bus:
        app.start()
        app.wait_main_window()
        select(app, LAN)
        app.choose_from_tree_menu(1)  # "Disabled", kept in the window
        os.kill(bus.service_pid(), signal.SIGKILL)
        box = app.wait_window(PORT_WARNING, timeout=5)
        app.shot("service-killed")
        app.dismiss(box)
        app.wait_gone(PORT_WARNING)
        expect_no_window(app, PORT_WARNING, 2)
        check(app.alive(), "tarvo-sim ended when its service was killed")
        check(app.times_seen(PORT_WARNING) == 1,
              f"the service's end was told {app.times_seen(PORT_WARNING)} times, expected once")
        # A live change now is not applied, and says so.
        select(app, FAN)
        app.choose_from_tree_menu(4)  # "Low Speed"
        box = app.wait_window(PORT_WARNING, timeout=5)
        app.shot("change-after-service-killed")
        app.check_box_fits(box, NOT_APPLIED_TEXT)
        app.dismiss(box)
        app.wait_gone(PORT_WARNING)
        close_and_see_not_saved(app, "not-saved")
        state = board.read_state(app.board)
        check(state.cmos == board.seeded_cmos(b0x59=0x5F), "the board changed after the "
                                                           "service was killed")


@scenario
def service_of_another_board(app):
    """A service that drives another state file's board: the window does not drive it; it opens
    with the port-access warning naming the service's reason, and nothing reaches either board."""
    with service_bus(app) as bus:
        first_dir = app.workdir / "first"
        first_dir.mkdir()
        first = App(app.program, first_dir, app.shots, app.scenario + "-first",
                    board=first_dir / "board.json", trace=first_dir / "trace.txt")
        bus.use(first)
        try:
            first.start()
            own_main_window(first)
            board.write_state(app.board, board.seeded_cmos(b0x59=0x5F), 0x381B)
            original = app.board.read_bytes()
            app.start()
            box = own_box(app, PORT_WARNING)
            app.shot("another-board")
            reason = (f"the running service drives the simulated board of {first.board}, "
                      f"not of {app.board}")
            check(reason in app.stderr_text(), f"stderr does not say \"{reason}\": "
                                               f"{app.stderr_text()!r}")
            app.check_box_fits(box, PORT_WARNING_TEXT)  # the reason below it wraps
            app.dismiss(box)
            own_main_window(app)
            select(app, LAN)
            app.choose_from_tree_menu(1)  # "Disabled": cannot be saved
            app.activate(app.main)
            close_own(app)
            notice = own_box(app, RESTART_BOX)
            app.check_box_fits(notice, NOT_SAVED_TEXT)
            app.dismiss(notice)
            check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")
            check(app.board.read_bytes() == original, "the window changed its own state file")
            check(not app.trace.exists() or not board.read_trace(app.trace),
                  "the window reached its own board")
            check(not any(a.op == "outb" and a.port in (0x71, 0x73)
                          for a in board.read_trace(first.trace)),
                  "a CMOS write reached the service's board")
            first.activate(first.main)
            close_own(first)
            check(first.wait_exit() == 0, f"the first window ended with {first.proc.returncode}")
        finally:
            first.kill()
