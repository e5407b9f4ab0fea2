#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window as a screen reader meets it, through the real accessibility bus.

    a11y.py --program PATH --workdir DIR

Starts an X server of its own (Xvfb picks a free display and says which), a private session bus
with dbus-run-session (at-spi2-core's activation files start the accessibility bus and its
registry on demand), and tarvo-sim with Qt's accessibility bridge on. Then it checks, with
Debian's pyatspi, what a reader finds in the main window, the popup menu, the input dialog, the
About box, the history window and the message boxes (the restart message, the range message and,
in a second run without port access, the start-up port warning): a table of (window, role, name,
description) for every element that can be reached; and the events a reader relies on: the popup
menu's items taking the focus one by one, each with its name (a popup menu is not in the
application's tree, a reader hears its items only as they take the focus), and a new caption of
the item the user is on, with no name changes for the readings that are not. Run with
/usr/bin/python3, where Debian's modules are. Exit status 0: passed."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path[:0] = [str(Path(__file__).resolve().parent.parent / d) for d in ("support", "e2e")]

from board import CheckFailed as Failed, check  # noqa: E402
from desktop_env import leak_suppressions, private_dirs, private_runtime_dir, stop_server  # noqa: E402
from harness import wait_for  # noqa: E402  (bounds stretched for a loaded machine)

MAIN = "P&Z Quenby"
HISTORY = "Hardware Monitor History"
ABOUT = "About Quenby"
INPUT = "Quenby Control-Input Dialog"
RESTART = "Quenby"
RANGE = "TARVO-出错了!"
PORT_WARNING = "TARVO-Warning"

LAN_HELP = ("To Enable/Disable Onboard LAN Chip. Need Computer Restart. "
            "Right Click To Enable/Disable LAN Chip.")

# (window, role, name, description); a description of None is not checked. Every element a
# reader can reach, with the name it hears.
MAIN_TABLE = [
    (MAIN, "dialog", MAIN, None),
    (MAIN, "menu item", "File", None),
    (MAIN, "menu item", "Save", None),
    (MAIN, "menu item", "Exit", None),
    (MAIN, "menu item", "View", None),
    (MAIN, "menu item", "Hardware Monitor History", None),
    (MAIN, "menu item", "About", None),
    (MAIN, "menu item", "About Quenby...", None),
    (MAIN, "tree", "Settings", None),
    (MAIN, "table column header", "Settings", None),
    (MAIN, "table cell", "Onboard LAN-[Enabled]", LAN_HELP),
    (MAIN, "text", "Help, line 1", None),
    (MAIN, "text", "Help, line 2", None),
    (MAIN, "text", "Help, line 3", None),
]
INPUT_TABLE = [
    (INPUT, "dialog", INPUT, None),
    (INPUT, "push button", "OK", None),
    (INPUT, "push button", "Cancel", None),
    (INPUT, "text", "Enter Target Frequency(425-650MHz).", None),
]
ABOUT_TABLE = [
    (ABOUT, "dialog", ABOUT, None),
    (ABOUT, "image", "TARVO icon", None),
    (ABOUT, "label", "Quenby  Version: AA1.01", None),
]
READINGS = ["CPU Temperature", "CPU Fan Speed", "CPU OverClock", "CPU Voltage",
            "Memory Voltage", "Chipset Voltage", "+12V Voltage"]
HISTORY_TABLE = [(HISTORY, "push button", "Save CSV...", None)] + [
    (HISTORY, "chart", name, None) for name in READINGS]
RESTART_TABLE = [
    (RESTART, "label", "Your BIOS setting has been changed. Need restart your computer.", None),
    (RESTART, "push button", "OK", None),
]
RANGE_TABLE = [
    (RANGE, "label", "输入范围: 200MHz至999Mhz", None),
    (RANGE, "push button", "OK", None),
]
# The refusal's reason: the simulated board's, with TARVO_SIM_PORT_ACCESS=denied.
PORT_WARNING_TABLE = [
    (PORT_WARNING, "label", "WinIO Init Fail!", None),
    (PORT_WARNING, "label", "simulated refusal", None),
    (PORT_WARNING, "push button", "OK", None),
]
# The items of "Onboard LAN"'s popup menu that the arrows reach, in their order (its grayed title
# "Onboard LAN Control" takes no focus).
LAN_POPUP = ["Disabled", "Enabled"]
# Roles a reader can move to: each such element must have a name.
INTERACTIVE = {"push button", "menu item", "tree", "table cell", "text", "chart", "check box",
               "combo box", "page tab", "radio button", "dialog", "alert", "frame"}


# --- outside: the display and the session bus ------------------------------------------------

def outer(args):
    workdir = Path(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    runtime = private_runtime_dir("tarvo-a11y-")
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
         "-noreset"], pass_fds=(write,), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=open(workdir / "xvfb.log", "wb"),
        start_new_session=True)
    os.close(write)
    try:
        with os.fdopen(read) as pipe:
            display = pipe.readline().strip()  # Xvfb chose a free number
        check(display, "Xvfb did not start")
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env.update({"DISPLAY": f":{display}", "XDG_RUNTIME_DIR": str(runtime)})
        private_dirs(env, workdir / "home")
        inner = subprocess.run(
            ["dbus-run-session", "--", "/usr/bin/python3", str(Path(__file__).resolve()),
             "--inner", "--program", args.program, "--workdir", str(workdir)],
            env=env, stdin=subprocess.DEVNULL, timeout=150)
        return inner.returncode
    finally:
        stop_server(xvfb, runtime)


# --- inside: the program and the reader -------------------------------------------------------

class Reader:
    def __init__(self, program, workdir, extra_env=None):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(
            self.record, "object:property-change:accessible-name", "object:state-changed:focused")
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   TARVO_SIM_BOARD=str(workdir / "board.json"),
                   TARVO_SIM_TRACE=str(workdir / "trace.txt"), **(extra_env or {}))
        leak_suppressions(env)
        self.stderr = workdir / "stderr.txt"
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.stderr, "wb"),
                                     start_new_session=True)

    def record(self, event):
        try:
            self.events.append((event.type, event.source.getRoleName(), event.source.name,
                                event.detail1))
        except Exception:  # the source may be gone already
            pass

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while self.context.iteration(False):
                pass
            time.sleep(0.02)

    def app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "tarvo-sim":
                return a
        return None

    def window(self, name):
        def found():
            check(self.proc.poll() is None,
                  f"tarvo-sim exited: {self.stderr.read_text(errors='replace')!r}")
            self.pump(0.05)
            a = self.app()
            if a is None:
                return None
            for i in range(a.childCount):
                w = a.getChildAtIndex(i)
                if w is not None and w.name == name and w.getState().contains(
                        self.pyatspi.STATE_SHOWING):
                    return w
            return None
        return wait_for(f"the window \"{name}\" on the accessibility bus", found, timeout=30)

    def elements(self, root, depth=0):
        """(role, name, description, object) of everything under `root` that is showing or that
        a menu holds."""
        out = []
        try:
            role = root.getRoleName()
            out.append((role, root.name, root.description, root))
            count = root.childCount
        except Exception:
            return out
        if depth > 12:
            return out
        for i in range(min(count, 60)):
            child = root.getChildAtIndex(i)
            if child is not None:
                out.extend(self.elements(child, depth + 1))
        return out

    def check_table(self, table):
        windows = {}
        for window, role, name, description in table:
            if window not in windows:
                windows[window] = self.elements(self.window(window))
            found = [e for e in windows[window] if e[0] == role and e[1] == name]
            check(found, f"{window}: no {role} named {name!r}; a reader finds "
                         f"{[(e[0], e[1]) for e in windows[window]]}")
            if description is not None:
                check(any(e[2] == description for e in found),
                      f"{window}: the {role} {name!r} is described as "
                      f"{[e[2] for e in found]}, expected {description!r}")
        for window, elements in windows.items():
            for role, name, _, _ in elements:
                if role in INTERACTIVE:
                    check(name.strip(), f"{window}: a {role} without a name")
            check(not any(r == "table column header" and n in ("", "1") for r, n, _, _ in elements),
                  f"{window}: a column header with no meaning")

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True, timeout=10)
        self.pump(0.3)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "60", text], check=True, timeout=10)
        self.pump(0.3)

    def focus(self, name):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                             capture_output=True, text=True, timeout=10).stdout.split()
        check(out, f"no X window \"{name}\"")
        subprocess.run(["xdotool", "windowfocus", "--sync", out[0]], check=True, timeout=10)
        self.pump(0.2)

    def press(self, window, *keys):
        """`keys` in the window named `window`, focused first."""
        self.focus(re_escape(window))
        self.keys(*keys)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def scenario(reader):
    reader.window(MAIN)
    reader.focus(re_escape(MAIN))
    reader.pump(1.5)  # the first ticks: the readings' captions
    reader.type("interated")
    reader.keys("Right", "Down")  # "Onboard LAN": its help lines
    reader.check_table(MAIN_TABLE)

    # Only the item the user is on announces a new caption; the readings below stay quiet.
    reader.events.clear()
    reader.pump(3.5)
    noise = [e for e in reader.events if e[0].startswith("object:property-change:accessible-name")
             and any(e[2].startswith(r) for r in READINGS)]
    check(not noise, f"the readings raised name changes while the user was elsewhere: {noise[:5]}")

    # The popup menu from the keyboard: its items take the focus as the arrows move, each
    # with its name; the arrows wrap around to the first again.
    reader.events.clear()
    reader.keys("shift+F10")
    reader.keys(*["Down"] * (len(LAN_POPUP) + 1))
    focused = [e[2] for e in reader.events
               if e[0] == "object:state-changed:focused" and e[1] == "menu item" and e[3] == 1]
    check(focused == LAN_POPUP + LAN_POPUP[:1],
          f"the popup's items took the focus as {focused}, expected {LAN_POPUP} and the first "
          f"again: {reader.events[:10]}")
    # "Disabled": the caption of the item the user is on changes, and a reader hears it.
    reader.events.clear()
    reader.keys("Return")
    reader.pump(1.0)
    renamed = [e for e in reader.events
               if e[0].startswith("object:property-change:accessible-name") and
               e[2] == "Onboard LAN - [Disabled]"]
    check(renamed, f"no name change for the selected item's new caption: {reader.events[:10]}")

    # The input dialog, from the VGA clock's menu: its last item is "More..".
    reader.type("overclock")
    reader.keys("Left", "Right", "Down", "Down")
    reader.keys("shift+F10")
    reader.keys("Up", "Return")
    reader.check_table(INPUT_TABLE)
    reader.press(INPUT, "Escape")

    # The range message, from the CPU clock's "More...": 150 MHz is out of range. OK has the
    # focus at first; the number box is two tab stops on, and Tab selects its text.
    reader.press(MAIN, "Up")  # "CPU OverClock", above the VGA clock
    reader.keys("shift+F10")
    reader.keys("Up", "Return")
    reader.window(INPUT)
    reader.press(INPUT, "Tab", "Tab")
    reader.type("150")
    reader.keys("Return")
    reader.check_table(RANGE_TABLE)
    reader.press(RANGE, "Return")
    reader.press(INPUT, "Escape")

    # The About box from the menu bar: F10, then Left to the last menu.
    reader.press(MAIN, "F10", "Left", "Down", "Return")
    reader.check_table(ABOUT_TABLE)
    reader.press(ABOUT, "Escape")

    # The history window: charts named by their readings and latest values.
    reader.press(MAIN, "ctrl+h")
    elements = reader.elements(reader.window(HISTORY))
    for name in READINGS:
        charts = [e for e in elements if e[0] == "chart" and e[1].startswith(name + "  ")]
        check(charts, f"no chart for {name}; the history window holds "
                      f"{[(e[0], e[1]) for e in elements]}")
        check(charts[0][2].startswith("min "), f"the {name} chart's description is "
                                               f"{charts[0][2]!r}")
    reader.check_table([(HISTORY, "push button", "Save CSV...", None)])
    reader.press(HISTORY, "Escape")

    # The restart message at the end: its text reaches the reader.
    reader.press(MAIN, "Escape")
    reader.check_table(RESTART_TABLE)
    reader.press(RESTART, "Return")
    ended(reader)


def ended(reader):
    wait_for("tarvo-sim to end", lambda: reader.proc.poll() is not None, timeout=10)
    check(reader.proc.returncode == 0,
          f"exit status {reader.proc.returncode}; tarvo-sim's stderr ends: "
          f"{reader.stderr.read_text(errors='replace')[-3000:]!r}")


def without_port_access(reader):
    """The start-up port warning of a run without port access reads its text and its reason."""
    reader.check_table(PORT_WARNING_TABLE)
    reader.press(PORT_WARNING, "Return")
    reader.window(MAIN)
    reader.press(MAIN, "Escape")
    ended(reader)


def re_escape(text):
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def inner(args):
    workdir = Path(args.workdir)
    denied = workdir / "denied"  # a run with files of its own
    denied.mkdir(exist_ok=True)
    runs = [(scenario, workdir, None),
            (without_port_access, denied, {"TARVO_SIM_PORT_ACCESS": "denied"})]
    for run, folder, extra_env in runs:
        reader = Reader(args.program, folder, extra_env)
        try:
            run(reader)
        except Failed as failure:
            print(f"FAIL: {failure}", flush=True)
            return 1
        finally:
            reader.stop()
    print("PASS", flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
