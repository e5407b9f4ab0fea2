#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real window in the emulated PC: `tarvo` as an unprivileged user on an Xvfb display with
openbox, through the board service (tarvod, started by the guest's system bus) and polkitd. Run
as root by scenarios.sh; both cases disable the full-screen logo from the tree's popup menu and
close the window (the BIOS change goes to the service on the way out): `allowed`, with polkit's
yes for BIOS changes, sees the restart message; `refused`, with its no, sees the window say the
setting was not saved. Screenshots and the program's output go to OUT. Every wait is bounded,
so a hung guest program fails instead of hanging the run."""
import os
import subprocess
import sys
import time

# The guest's root is this machine's, so the end-to-end tests' window titles are at hand.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import MAIN_WINDOW, RESTART_BOX, ere  # noqa: E402

DISPLAY = ":5"
USER_ID = 4321
# Seconds a start may take under emulation on a loaded machine: the window, the service and
# polkitd (1-3 minutes measured), the display and its window manager, a dialog.
PROGRAM_START = 420
DESKTOP_START = 180
DIALOG = 120


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    raise SystemExit(f"timed out after {timeout} s waiting for {what}")


def x(*args, timeout=30):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout,
                            env=dict(os.environ, DISPLAY=DISPLAY))
    return result.stdout if result.returncode == 0 else ""


def find(name):
    ids = x("xdotool", "search", "--onlyvisible", "--name", ere(name)).split()
    return ids[0] if ids else None


def shot(out, moment):
    x("/usr/bin/import", "-window", "root", os.path.join(out, f"{moment}.png"), timeout=60)


def start_desktop(out):
    if not os.path.exists(f"/tmp/.X11-unix/X{DISPLAY[1:]}"):
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        log = open(os.path.join(out, "desktop.log"), "wb")
        server = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten",
                                   "tcp", "-ac"], stdout=log, stderr=log, start_new_session=True)
        wait_for("Xvfb", lambda: x("xdpyinfo"), DESKTOP_START)
        manager = subprocess.Popen(["openbox"], stdout=log, stderr=log, start_new_session=True,
                                   env=dict(os.environ, DISPLAY=DISPLAY))
        with open(os.path.join(os.path.dirname(out), "desktop.pids"), "w") as pids:
            pids.write(f"{server.pid} {manager.pid}\n")
        wait_for("openbox", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root"),
                 DESKTOP_START)


def start_window(out):
    """tarvo as the test user, as a desktop session would start it."""
    runtime = f"/tmp/runtime-{USER_ID}"
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.chown(runtime, USER_ID, USER_ID)
    env = {"PATH": "/usr/bin:/bin", "HOME": runtime, "USER": "tester", "LOGNAME": "tester",
           "DISPLAY": DISPLAY, "XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8"}
    stdout = open(os.path.join(out, "tarvo.stdout"), "wb")
    stderr = open(os.path.join(out, "tarvo.stderr"), "wb")
    return subprocess.Popen(["setpriv", f"--reuid={USER_ID}", f"--regid={USER_ID}",
                             "--clear-groups", "/usr/bin/tarvo"], env=env, stdout=stdout,
                            stderr=stderr, stdin=subprocess.DEVNULL)


def end(window, status_file):
    try:
        status = window.wait(timeout=60)
    except subprocess.TimeoutExpired:
        window.kill()
        status = window.wait()
    with open(status_file, "w") as f:
        f.write(f"{status}\n")


def disable_logo_and_close(out, main):
    x("xdotool", "windowactivate", "--sync", main)
    # From the start-up selection (BIOS Features): open it and go down to the logo option.
    x("xdotool", "key", "--delay", "100", "Right", "Down")
    geometry = dict(line.split("=") for line in
                    x("xdotool", "getwindowgeometry", "--shell", main).split())
    width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    x("xdotool", "mousemove", "--window", main, str(width // 2), str(height * 3 // 4), "click", "3")
    time.sleep(2)
    shot(out, "popup-menu")
    x("xdotool", "key", "--delay", "200", "Down", "Down", "Return")  # "Disable"
    time.sleep(2)
    shot(out, "window")
    x("wmctrl", "-c", MAIN_WINDOW)


def allowed(out):
    window = start_window(out)
    main = wait_for("the main window", lambda: find(MAIN_WINDOW), PROGRAM_START)
    # Let the first readouts pass, so that the window shows its ticking hardware monitor.
    time.sleep(3)
    # The board service, started by the bus for the window, serving.
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_status.sh"),
                    os.path.join(os.path.dirname(out), "service-status-window"), "tarvod"],
                   check=True)
    disable_logo_and_close(out, main)
    box = wait_for("the restart message", lambda: find(RESTART_BOX), DIALOG)
    shot(out, "restart-message")
    x("xdotool", "windowactivate", "--sync", box)
    x("xdotool", "key", "Return")
    end(window, os.path.join(out, "tarvo.status"))


def refused(out):
    window = start_window(out)
    # Reading needs no password: the window opens on the board.
    main = wait_for("the main window", lambda: find(MAIN_WINDOW), PROGRAM_START)
    time.sleep(3)
    disable_logo_and_close(out, main)
    # The save at close was refused: the box that ends the run says the setting was not saved.
    box = wait_for("the message that the setting was not saved", lambda: find(RESTART_BOX),
                   DIALOG)
    time.sleep(1)
    shot(out, "not-saved")
    x("xdotool", "windowactivate", "--sync", box)
    x("xdotool", "key", "Return")
    end(window, os.path.join(out, "tarvo.status"))


if __name__ == "__main__":
    case, out = sys.argv[1], sys.argv[2]
    start_desktop(out)
    {"allowed": allowed, "refused": refused}[case](out)
