# SPDX-License-Identifier: GPL-3.0-or-later
"""Fan control's state in the history window, through the simulated board's service: taken
with `tarvoctl --sim fan set` on the scenario's bus while the window runs, read as a screen
reader reads it (the texts the window shows, through the accessibility bus), and compared with
what reached the simulated chip."""

import json
import os
import re
import subprocess
import time

import board
from board import check
from harness import wait_for
from scenarios import FAN, on_screen, scenario, select
from scenarios_history import HISTORY_WINDOW
from scenarios_service import service_bus

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_texts.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's pyatspi

# The first curve holds the fan in its critical failsafe from the first reading (the idle CPU is
# warmer than 40 °C); the second is an ordinary ramp.
CRITICAL_CURVE = {"points": [[30, "low"], [60, "full"]], "critical": 40, "critical_margin": 1}
RAMP_CURVE = {"points": [[30, "low"], [60, "full"]]}

PAUSED_LOW = "Fan control: paused, duty 0 of 255 (a person's choice)"
STATE_ON = re.compile(r"^Fan control: on, duty (\d+) of 255 \((the failsafe's; )?curve (\d+)\)$")
TIME = r"\d\d:\d\d:\d\d"


def tarvoctl(app, *args):
    tool = os.environ.get("TARVO_E2E_TARVOCTL")
    check(tool and os.access(tool, os.X_OK),
          "TARVO_E2E_TARVOCTL does not name tarvoctl (ctest sets it)")
    done = subprocess.run([tool, "--sim", *args], env=app.env, capture_output=True, text=True,
                          timeout=20)
    check(done.returncode == 0, f"tarvoctl {' '.join(args)} failed ({done.returncode}): "
                                f"{done.stderr.strip()}")
    return done.stdout


def take_fan(app, curve, name):
    path = app.workdir / name
    path.write_text(json.dumps(curve))
    tarvoctl(app, "fan", "set", str(path))


def window_texts(app, name):
    """[role, name, description] of each element of this process's window `name`, read on the
    scenario's bus (where the accessibility bus is found) and display."""
    done = subprocess.run([SYSTEM_PYTHON, READER, str(app.proc.pid), name], env=app.env,
                          capture_output=True, text=True, timeout=20)
    check(done.returncode == 0, f"the accessibility reader failed ({done.returncode}): "
                                f"{done.stderr.strip()}")
    return json.loads(done.stdout)


def fan_lines(app):
    """The fan control lines of the history window as a reader finds them, (shown, whole) each:
    the state's line and the lines that follow it."""
    texts = window_texts(app, HISTORY_WINDOW)
    lines = []
    for role, shown, whole in texts:
        if role == "label" and (lines or whole.startswith("Fan control: ")):
            if not whole:
                break  # a line not in use
            lines.append((shown, whole))
        elif lines:
            break
    return lines


def wait_lines(app, what, matches, timeout=10):
    """The history window's fan control lines once `matches(whole lines)` is true."""
    def found():
        check(app.alive(), f"tarvo-sim exited: {app.stderr_text()!r}")
        lines = fan_lines(app)
        return lines if lines and matches([w for _, w in lines]) else None
    try:
        return wait_for(what, found, timeout=timeout, interval=0.3)
    except board.CheckFailed as failure:
        raise board.CheckFailed(f"{failure}; the lines: {fan_lines(app)}")


def last_duty(trace):
    """The value last written to the fan's output register (0x03 of the monitor), or None."""
    duty = None
    for a, b in zip(trace, trace[1:]):
        if (a.op, a.port, a.value) == ("outb", 0x295, 0x03) and (b.op, b.port) == ("outb", 0x296):
            duty = b.value
    return duty


def captions(app):
    """The tree's captions with their digits masked: the readings' values move every second."""
    return [re.sub(r"\d+", "#", n) for r, n, _ in window_texts(app, app.window_name(app.main))
            if r == "table cell"]


def check_whole(lines, moment):
    """At the window's size each line is shown whole, not cut."""
    for shown, whole in lines:
        check(shown == whole, f"{moment}: the line {whole!r} is shown cut, as {shown!r}")


# Room for the history window's natural size beside the main window, as the picture of it in the
# documentation shows it.
@on_screen("1920x1080x24")
@scenario
def service_fan_control_state(app):
    """The history window shows fan control's state as the service reports it, live: a failsafe
    in force, then the curve's duty (the one on the chip) with the last failsafe, then paused
    after the fan menu's "Low Speed"; the main window's captions stay as they were."""
    app.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    with service_bus(app):
        app.start()
        app.wait_main_window()
        app.keys("ctrl+h")
        history = app.wait_window(HISTORY_WINDOW)
        # The service runs, fan control is off: one line says so.
        lines = wait_lines(app, "fan control's state while it is off",
                           lambda w: w == ["Fan control: off"])
        app.activate(app.main)
        select(app, FAN)
        before = captions(app)

        take_fan(app, CRITICAL_CURVE, "critical.json")
        lines = wait_lines(app, "the critical failsafe in force",
                           lambda w: len(w) == 3 and STATE_ON.match(w[0]) is not None and
                           STATE_ON.match(w[0]).group(1) == "255" and
                           STATE_ON.match(w[0]).group(2) is not None and
                           re.fullmatch(f"Failsafe in force: full duty, critical, since {TIME}",
                                        w[1]) is not None)
        check(lines[2][1].startswith("The temperature reached "),
              f"the failsafe's reason reads {lines[2][1]!r}")
        app.shot("failsafe-in-force")
        check(last_duty(board.read_trace(app.trace)) == 0xFF,
              "the failsafe in force shown, but full duty is not what the chip has")

        take_fan(app, RAMP_CURVE, "ramp.json")
        lines = wait_lines(app, "the curve's duty with the last failsafe",
                           lambda w: len(w) == 3 and STATE_ON.match(w[0]) is not None and
                           int(STATE_ON.match(w[0]).group(1)) < 255 and
                           STATE_ON.match(w[0]).group(2) is None and
                           re.fullmatch(f"Last failsafe: critical, at {TIME}", w[1]) is not None)
        # The duty shown is the one on the chip (the service may step meanwhile: shown again).
        def shown_is_written():
            shown = [w for _, w in fan_lines(app)]
            m = STATE_ON.match(shown[0]) if shown else None
            duty = last_duty(board.read_trace(app.trace))
            return (m, duty) if m and int(m.group(1)) == duty else None
        m, duty = wait_for("the duty shown to be the one on the chip", shown_is_written,
                           timeout=5, interval=0.3)
        check(0 < duty < 255, f"the ramp's duty {duty} at an idle CPU is not between its ends")
        check_whole(lines, "fan control on")
        time.sleep(6)  # the fan slows to the curve's duty: the picture shows the step
        app.shot(window=history, name="history-fan-control")

        # The fan menu's "Low Speed": a person's choice pauses fan control, and the window
        # says so with the service's note.
        app.activate(app.main)
        app.choose_from_tree_menu(4)  # "Low Speed"
        lines = wait_lines(app, "fan control paused",
                           lambda w: w[0] == PAUSED_LOW and len(w) >= 2 and "fan=low" in w[1])
        check_whole(lines, "fan control paused")
        app.shot("paused")
        check(last_duty(board.read_trace(app.trace)) == 0x00,
              "paused after \"Low Speed\", but the chip's fan output is not 0x00")
        after = captions(app)
        check(after == before, f"the main window's captions changed: {before} -> {after}")

        app.activate(app.main)
        app.keys("Escape")
        check(app.wait_exit() == 0, f"exit status {app.proc.returncode}")
