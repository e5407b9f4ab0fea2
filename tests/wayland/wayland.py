#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window on Wayland, under weston's headless compositor.

    wayland.py --smoke-test PATH --program PATH --workdir DIR

Starts weston (headless backend, pixman so that windows are drawn, --debug for its screenshooter)
in a short private runtime directory, then runs the widget smoke test on Qt's wayland platform,
then tarvo-sim itself: it must come up, be drawn (a screenshot of the compositor's output), and
end on SIGTERM with its write-back; neither may report anything of the Wayland protocol.
Exit status 0: passed."""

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

SOCKET = "tarvo-wayland"
# What Qt or libwayland print when the protocol goes wrong.
PROTOCOL_TROUBLE = ("wl_", "wayland", "Wayland", "protocol error", "xdg_")


def client_env(runtime, workdir):
    env = dict(os.environ)
    for name in ("DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env.update({
        "XDG_RUNTIME_DIR": str(runtime),
        "WAYLAND_DISPLAY": SOCKET,
        "QT_QPA_PLATFORM": "wayland",
        "TARVO_SIM_BOARD": str(workdir / "board.json"),
        "TARVO_SIM_TRACE": str(workdir / "trace.txt"),
    })
    return leak_suppressions(private_dirs(env, workdir / "home"))


def protocol_lines(text):
    return [line for line in text.splitlines() if any(t in line for t in PROTOCOL_TROUBLE)]


def run(args):
    workdir = Path(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    shots = workdir / "shots"
    shots.mkdir()
    runtime = private_runtime_dir("tw-")
    weston_log = workdir / "weston.log"
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280",
         "--height=800", f"--socket={SOCKET}", "--idle-time=0", "--debug",
         f"--log={weston_log}"],
        env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        wait_for("weston's socket", lambda: (runtime / SOCKET).exists() or
                 weston.poll() is not None, timeout=20)
        check(weston.poll() is None, f"weston exited: {weston_log.read_text(errors='replace')}")
        env = client_env(runtime, workdir)

        # 1. The widget smoke test: windows, dialogs, a message box, Exit with the write-back.
        smoke = subprocess.run([args.smoke_test], env=dict(env, TARVO_WAYLAND_SHOTS=str(shots)),
                               capture_output=True, text=True, timeout=90)
        (workdir / "smoke.txt").write_text(smoke.stdout + smoke.stderr)
        check(smoke.returncode == 0, f"the smoke test failed:\n{smoke.stdout}{smoke.stderr}")

        # 2. The program itself: it comes up and is drawn, and SIGTERM ends it with its
        # write-back, as on X11.
        stderr = workdir / "stderr.txt"
        with open(stderr, "wb") as err:
            proc = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err,
                                    start_new_session=True, cwd=shots)
        try:
            time.sleep(3)  # start-up, the first paint and a tick or two
            check(proc.poll() is None,
                  f"tarvo-sim exited ({proc.returncode}): {stderr.read_text(errors='replace')}")
            shot = subprocess.run(["weston-screenshooter"], env=env, cwd=shots,
                                  capture_output=True, text=True, timeout=20)
            check(shot.returncode == 0, f"weston-screenshooter failed: {shot.stderr.strip()}")
            check(list(shots.glob("wayland-screenshot-*.png")), "no screenshot was written")
            proc.send_signal(signal.SIGTERM)
            status = proc.wait(timeout=15)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        text = stderr.read_text(errors="replace")
        check(status == 0, f"tarvo-sim ended with {status} on SIGTERM: {text}")
        check(not protocol_lines(text), f"tarvo-sim reported Wayland trouble: {text}")
        trace = workdir / "trace.txt"
        check(trace.exists() and trace.stat().st_size > 0, "tarvo-sim left no port trace")
    finally:
        stop_server(weston, runtime)
    print(f"PASS (screenshots in {shots})", flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke-test", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    try:
        return run(args)
    except Failed as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
