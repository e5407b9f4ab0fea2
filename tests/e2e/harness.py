# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives tarvo-sim from outside, as a person at an X display would: it starts the program,
finds its windows by name, types, clicks, closes, and takes screenshots. Every wait is bounded."""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from board import CheckFailed, check

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from desktop_env import add_leak_suppressions  # noqa: E402

MAIN_WINDOW = "P&Z Quenby"
RESTART_BOX = "Quenby"
INPUT_DIALOG = "Quenby Control-Input Dialog"
RANGE_BOX = "TARVO-出错了!"
PORT_WARNING = "TARVO-Warning"
INTEGER_BOX = "TARVO"

# The texts of the program's message boxes.
RESTART_TEXT = "Your BIOS setting has been changed. Need restart your computer."
NOT_SAVED_TEXT = "Your BIOS setting has not been saved: port access is not available."
RANGE_TEXT = "输入范围: 200MHz至999Mhz"
INTEGER_TEXT = "Please enter an integer."
PORT_WARNING_TEXT = "WinIO Init Fail!"

# A message box lays its text out between two margins of its layout; less room than the text's
# width plus these means the text is cut.
BOX_MARGINS = 2 * 10

TOOLS = ("xdotool", "wmctrl", "xprop", "xwininfo", "openbox")
IMPORT = "/usr/bin/import"  # ImageMagick's; another `convert` may come first on PATH


def missing_tools():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.access(IMPORT, os.X_OK):
        missing.append(IMPORT)
    return missing


def ere(text):
    """`text` as an anchored POSIX extended regular expression, for xdotool --name."""
    special = set(".[]()*+?{}|^$\\")
    return "^" + "".join("\\" + c if c in special else c for c in text) + "$"


def run(*args, timeout=5, check_rc=True):
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"'{' '.join(args)}' did not finish within {timeout} s")
    if check_rc and done.returncode != 0:
        raise CheckFailed(f"'{' '.join(args)}' failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


# Every wait is a bound on something that must happen, never a check that it does not: a machine
# busy with a build or the emulated PC can take several times as long, so each bound is stretched.
WAIT_SLACK = 3


def wait_for(what, condition, timeout, interval=0.05, explain=None):
    """Polls `condition` until it returns something true; fails naming `what` after `timeout`
    (stretched by WAIT_SLACK), with what `explain()` says of the moment when it is given."""
    timeout *= WAIT_SLACK
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            said = f"; {explain()}" if explain else ""
            raise CheckFailed(f"timed out after {timeout} s waiting for {what}{said}")
        time.sleep(interval)


class WindowManager:
    """openbox on the display, so that close boxes, focus and placement work as on a desktop."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        wait_for("the X server to accept connections", self.display_reachable, timeout=10)
        self.proc = subprocess.Popen(["openbox"], stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        # A window mapped before openbox has taken over the screen may never be managed.
        wait_for("openbox to manage the screen", self.ready, timeout=10)

    def display_reachable(self):
        done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                              capture_output=True, text=True, timeout=5)
        return done.returncode == 0

    def ready(self):
        if self.proc.poll() is not None:
            self.log.flush()
            raise CheckFailed(f"openbox exited with {self.proc.returncode}: "
                              f"{self.log_path.read_text(errors='replace').strip()!r}")
        out = run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check_rc=False)
        return "window id" in out

    def state(self):
        """Whether openbox still runs, and what it said, for a failure's message."""
        if self.proc.poll() is None:
            return "openbox runs"
        self.log.flush()
        return (f"openbox exited ({self.proc.returncode}): "
                f"{self.log_path.read_text(errors='replace').strip()!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class App:
    """One run of tarvo-sim with its own state file, trace and runtime directory."""

    def __init__(self, program, workdir, shots, scenario, extra_env=None, board=None, trace=None):
        self.program = program
        self.workdir = workdir
        self.shots = shots
        self.scenario = scenario
        self.board = board or workdir / "board.json"
        self.trace = trace or workdir / "trace.txt"
        self.stdout = workdir / "stdout.txt"
        self.stderr = workdir / "stderr.txt"
        self.env = dict(os.environ)
        for name in ("QT_QPA_PLATFORM", "TARVO_SIM_PORT_ACCESS", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        runtime = workdir / "xdg-runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env.update({
            "TARVO_SIM_BOARD": str(self.board),
            "TARVO_SIM_TRACE": str(self.trace),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_STATE_HOME": str(workdir / "xdg-state"),
        })
        # In a sanitizer build, leaks inside system libraries are not this program's.
        add_leak_suppressions(self.env, Path(__file__).resolve().parent / "lsan.supp")
        self.env.update(extra_env or {})
        self.proc = None
        self.wm = None  # the display's window manager, when the scenario runs one
        self.main = None
        self.through_service = False  # TARVO_SIM_SERVICE=1 on a bus of the scenario's own
        self.seen = {}  # window name -> set of window ids seen visible

    # --- process ---------------------------------------------------------------------------

    def start(self):
        with open(self.stdout, "wb") as out, open(self.stderr, "wb") as err:
            self.proc = subprocess.Popen([str(self.program)], env=self.env, stdout=out,
                                         stderr=err, stdin=subprocess.DEVNULL,
                                         start_new_session=True)
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr_text(self):
        return self.stderr.read_text(errors="replace") if self.stderr.exists() else ""

    def wait_exit(self, timeout=8):
        """The exit status; fails if the program is still running after `timeout` seconds (a
        message box left open keeps it running, so any that is on screen is named)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            names = [self.window_name(w) for w in self.windows()]
            raise CheckFailed(f"tarvo-sim still runs {timeout} s after it was told to end; "
                              f"its windows on screen: {names}")

    def signal(self, signum):
        self.proc.send_signal(signum)

    def kill(self):
        if self.alive():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()

    # --- windows ---------------------------------------------------------------------------

    def windows(self):
        """Ids of this process's visible windows, popup menus included."""
        if not self.alive():
            return []
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                  check_rc=False)
        return [w for w in out.split()]

    def window_name(self, window):
        return run("xdotool", "getwindowname", window, check_rc=False).strip()

    def screen_now(self):
        """What the display holds now, for a wait that timed out: whether the window manager
        still runs, and every top-level window of this process, mapped or not, with its name,
        map state and place; so that the failure says whether the window was never made, made
        but not mapped, or mapped where the search did not look."""
        said = [self.wm.state() if self.wm else "no window manager"]
        if not self.alive():
            return "; ".join(said + [f"tarvo-sim exited ({self.proc.returncode})"])
        out = run("xdotool", "search", "--pid", str(self.proc.pid), check_rc=False)
        shown = []
        for window in out.split():
            info = run("xwininfo", "-id", window, check_rc=False)
            values = dict(line.strip().partition(":")[::2] for line in info.splitlines()
                          if ":" in line)
            shown.append(f"{window} \"{self.window_name(window)}\" "
                         f"{values.get('Map State', '?').strip()} "
                         f"{values.get('Width', '?').strip()}x{values.get('Height', '?').strip()}"
                         f"+{values.get('Absolute upper-left X', '?').strip()}"
                         f"+{values.get('Absolute upper-left Y', '?').strip()}")
        said.append(f"windows of tarvo-sim ({self.proc.pid}): {shown or 'none'}")
        return "; ".join(said)

    def find(self, name):
        out = run("xdotool", "search", "--onlyvisible", "--name", ere(name), check_rc=False)
        found = out.split()
        if found:
            self.seen.setdefault(name, set()).update(found)
        return found

    def wait_window(self, name, timeout=10):
        def found():
            if not self.alive():
                raise CheckFailed(f"tarvo-sim exited ({self.proc.returncode}) while a window "
                                  f"\"{name}\" was awaited; stderr: {self.stderr_text()!r}")
            windows = self.find(name)
            return windows[0] if windows else None
        return wait_for(f"a window \"{name}\"", found, timeout, explain=self.screen_now)

    def wait_window_of_process(self, timeout=10):
        """The first window the program shows, whatever its name."""
        def shown():
            if not self.alive():
                raise CheckFailed(f"tarvo-sim exited ({self.proc.returncode}) without showing "
                                  f"a window; stderr: {self.stderr_text()!r}")
            windows = self.windows()
            return windows[0] if windows else None
        return wait_for("a window of tarvo-sim", shown, timeout, explain=self.screen_now)

    def wait_gone(self, name, timeout=5):
        wait_for(f"the window \"{name}\" to close", lambda: not self.find(name), timeout)

    def times_seen(self, name):
        self.find(name)
        return len(self.seen.get(name, ()))

    def wait_main_window(self, timeout=10):
        self.main = self.wait_window(MAIN_WINDOW, timeout)
        self.activate(self.main)
        return self.main

    def activate(self, window):
        run("xdotool", "windowactivate", "--sync", window, timeout=5)

    def window_properties(self, window):
        """The window's X properties as `xprop` prints them, one "NAME(TYPE) = value" a line."""
        return run("xprop", "-id", window)

    def transient_for(self, window):
        """The window id (as an int) this window is transient for, or None."""
        for line in self.window_properties(window).splitlines():
            if line.startswith("WM_TRANSIENT_FOR"):
                return int(line.rsplit("#", 1)[1].strip(), 16)
        return None

    def text_widths(self, *texts):
        """The widths in pixels of `texts` in the message boxes' text font on this display."""
        tool = os.environ.get("TARVO_E2E_TEXT_WIDTH")
        check(tool and os.access(tool, os.X_OK),
              "TARVO_E2E_TEXT_WIDTH does not name the text-width tool (ctest sets it)")
        done = subprocess.run([tool, *texts], env=self.env, capture_output=True, text=True,
                              timeout=10)
        check(done.returncode == 0, f"the text-width tool failed: {done.stderr.strip()}")
        return [int(w) for w in done.stdout.split()]

    def check_box_fits(self, window, *texts):
        """The message box `window` is wide enough for each of its `texts` on one line."""
        width, _ = self.geometry(window)
        for text, needed in zip(texts, self.text_widths(*texts)):
            check(width >= needed + BOX_MARGINS,
                  f"the box \"{self.window_name(window)}\" is {width} px wide; \"{text}\" "
                  f"needs {needed} px and margins of {BOX_MARGINS}: the text is cut")

    def geometry(self, window):
        x, y, width, height = self.frame_rect(window, frame=False)
        return width, height

    def frame_rect(self, window, frame=True):
        """(x, y, width, height) of the window on the screen; with `frame`, with the window
        manager's frame around it (xwininfo's "Relative" offsets are the frame's borders)."""
        out = run("xwininfo", "-id", window)
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
        width, height = int(values["Width"]), int(values["Height"])
        if not frame:
            return x, y, width, height
        left, top = int(values["Relative upper-left X"]), int(values["Relative upper-left Y"])
        return x - left, y - top, width + 2 * left, height + top + left

    # --- input ------------------------------------------------------------------------------

    def keys(self, *keys):
        run("xdotool", "key", "--delay", "30", *keys)

    def type(self, text):
        run("xdotool", "type", "--delay", "40", text)

    def click(self, window, x, y, button=1):
        run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", str(button))

    def open_popup(self, action):
        """Runs `action` (a click) and waits for the popup menu it opens; returns its id."""
        before = set(self.windows())
        action()
        def popup():
            new = [w for w in self.windows() if w not in before]
            return new[0] if new else None
        return wait_for("a popup menu to open", popup, timeout=5)

    def wait_popup_closed(self, popup):
        wait_for("the popup menu to close", lambda: popup not in self.windows(), timeout=5)

    def tree_context_menu(self):
        """Right-click in the empty lower part of the tree: the selected item's menu opens."""
        width, height = self.geometry(self.main)
        return self.open_popup(lambda: self.click(self.main, width // 2, height * 3 // 4, 3))

    def choose_from_tree_menu(self, downs, shot=None):
        """Opens the selected item's popup menu and picks its `downs`-th choice (the first Down
        passes over the grayed title)."""
        popup = self.tree_context_menu()
        if shot:
            self.shot(shot)
        self.keys(*["Down"] * downs, "Return")
        self.wait_popup_closed(popup)

    def close_box(self):
        run("wmctrl", "-c", MAIN_WINDOW)

    def dismiss(self, window):
        """OK on a message box."""
        self.activate(window)
        self.keys("Return")

    # --- evidence ---------------------------------------------------------------------------

    def shot(self, moment=None, *, window="root", name=None):
        """A picture of `window` (the whole screen unless given) as SCENARIO-MOMENT.png, or as
        NAME.png for a picture the documentation shows under that name."""
        self.shots.mkdir(parents=True, exist_ok=True)
        file = name or f"{self.scenario}-{moment}"
        run(IMPORT, "-window", window, str(self.shots / f"{file}.png"), timeout=10)


def settle(seconds):
    time.sleep(seconds)


def expect_no_window(app, name, seconds):
    """Watches for `seconds` that no window `name` shows up."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(not app.find(name), f"an unexpected window \"{name}\" appeared")
        time.sleep(0.05)
