#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs one end-to-end scenario of tarvo-sim on a display of its own.

    e2e.py --program PATH --workdir DIR --shots DIR SCENARIO
    e2e.py --list

Without a display of its own it starts itself again under xvfb-run (a free display, 1024x768);
there it starts openbox, runs the scenario and cleans up. Exit status 0: the scenario passed."""

import argparse
import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(Path(__file__).resolve().parent))

from board import CheckFailed  # noqa: E402
from harness import App, WindowManager, missing_tools  # noqa: E402
from scenarios import DEFAULT_SCREEN, SCENARIOS, SCREENS  # noqa: E402
import scenarios_fan_control  # noqa: E402,F401  (registers fan control's state in the window)
import scenarios_history  # noqa: E402,F401  (registers its scenarios)
import scenarios_screens  # noqa: E402,F401  (registers its scenarios)
import scenarios_service  # noqa: E402,F401  (registers the scenarios through the board service)

SCENARIO_TIMEOUT = 45  # seconds for one scenario once its display is up
DISPLAY_START = 60  # seconds for xvfb-run to bring up a display: seconds on a loaded machine
XVFB_ATTEMPTS = 3
STARTED = ".display-started"
DISPLAY_LOCK = ".display-lock"  # in --workdir, shared by the scenarios of one build


def own_display():
    """True when DISPLAY is served by the Xvfb that our xvfb-run (the parent) started."""
    number = os.environ.get("DISPLAY", "").lstrip(":").split(".")[0]
    try:
        pid = int(Path(f"/tmp/.X{number}-lock").read_text().strip())
        stat = Path(f"/proc/{pid}/stat").read_text()
    except (OSError, ValueError):
        return False
    parent = int(stat.rsplit(")", 1)[1].split()[1])
    return parent == os.getppid()


def stop_leftover_servers(authority):
    """Ends an Xvfb of this scenario that xvfb-run left running (it does when its own clean-up
    fails); it is recognised by its authority file."""
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"Xvfb") and str(authority).encode() in argv:
            try:
                os.kill(int(proc.name), signal.SIGTERM)
            except ProcessLookupError:
                pass


def outer(args):
    """Starts the scenario under xvfb-run. Two xvfb-run -a started at once may pick the same
    display number: the second then runs its command on the first one's server, or on none.
    Scenarios of this suite start their servers one at a time, and the inner side checks that
    the server is its own (others on the machine may use xvfb-run too); a failed attempt is
    repeated."""
    workdir = Path(args.workdir) / args.scenario
    # xvfb-run hands its authority file to Xvfb unquoted, so a path with a space splits the
    # server's command line: then the file goes to a folder of its own in /tmp, removed after.
    spare = None
    if any(c.isspace() for c in str(workdir)):
        spare = Path(tempfile.mkdtemp(prefix="tarvo-e2e-", dir="/tmp"))
    try:
        return run_outer(args, workdir, spare)
    finally:
        if spare is not None:
            shutil.rmtree(spare, ignore_errors=True)


def run_outer(args, workdir, spare):
    for attempt in range(1, XVFB_ATTEMPTS + 1):
        if workdir.exists():
            shutil.rmtree(workdir)
        workdir.mkdir(parents=True)
        # The X authority file lives here rather than in xvfb-run's directory under /tmp, which
        # a clean-up of /tmp elsewhere could take away under a running scenario.
        authority = (spare or workdir) / "Xauthority"
        authority.touch()
        # -noreset: otherwise the server resets when its last client leaves, and a client that
        # connects meanwhile (openbox, while the harness polls for it) is refused.
        command = ["xvfb-run", "-a", "-f", str(authority),
                   "-s", f"-screen 0 {SCREENS.get(args.scenario, DEFAULT_SCREEN)} -noreset",
                   sys.executable, str(Path(__file__).resolve()), "--inner",
                   "--program", args.program, "--workdir", args.workdir, "--shots", args.shots,
                   args.scenario]
        with open(Path(args.workdir) / DISPLAY_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            proc = subprocess.Popen(command, start_new_session=True, stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + DISPLAY_START
            while (proc.poll() is None and not (workdir / STARTED).exists()
                   and time.monotonic() < deadline):
                time.sleep(0.02)
        if proc.poll() is None and not (workdir / STARTED).exists():
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            stop_leftover_servers(authority)
            print(f"FAIL {args.scenario}: xvfb-run brought up no display within "
                  f"{DISPLAY_START} s", flush=True)
            return 1
        try:
            status = proc.wait(timeout=SCENARIO_TIMEOUT + 15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            print(f"FAIL {args.scenario}: no result within {SCENARIO_TIMEOUT + 15} s; "
                  f"killed", flush=True)
            return 1
        finally:
            stop_leftover_servers(authority)
        if (workdir / STARTED).exists():
            return status
        print(f"xvfb-run could not start a display (attempt {attempt}, status {status})",
              flush=True)
        time.sleep(random.uniform(0.5, 2.0))
    return 1


def inner(args):
    workdir = Path(args.workdir) / args.scenario
    if not own_display():
        print(f"display {os.environ.get('DISPLAY')} belongs to another server", flush=True)
        return 1
    (workdir / STARTED).touch()
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(
        CheckFailed(f"the scenario took longer than {SCENARIO_TIMEOUT} s")))
    signal.alarm(SCENARIO_TIMEOUT)
    wm = None
    app = None
    started = time.monotonic()
    try:
        wm = WindowManager(workdir / "openbox.log")
        app = App(Path(args.program), workdir, Path(args.shots), args.scenario)
        app.wm = wm
        SCENARIOS[args.scenario](app)
    except CheckFailed as failure:
        if app is not None:
            try:
                app.shot("failure")
            except Exception:
                pass
        print(f"FAIL {args.scenario}: {failure}", flush=True)
        print(f"  files: {workdir}", flush=True)
        if app is not None and app.stderr_text():
            print(f"  tarvo-sim stderr: {app.stderr_text().strip()}", flush=True)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        signal.alarm(0)
        if app is not None:
            app.kill()
        if wm is not None:
            wm.stop()
    print(f"PASS {args.scenario} ({time.monotonic() - started:.1f} s)", flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program", help="the tarvo-sim executable")
    parser.add_argument("--workdir", help="scratch directory (one sub-directory per scenario)")
    parser.add_argument("--shots", help="directory for the screenshots")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.scenario not in SCENARIOS or not (args.program and args.workdir and args.shots):
        parser.error(f"need --program, --workdir, --shots and one of: {', '.join(SCENARIOS)}")
    missing = missing_tools() + ([] if shutil.which("xvfb-run") else ["xvfb-run"])
    if missing:
        print(f"FAIL {args.scenario}: missing tools {missing} (scripts/deps installs them)")
        return 1
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
