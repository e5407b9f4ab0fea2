# SPDX-License-Identifier: GPL-3.0-or-later
"""What the tests that run the window on a display of their own share: a home and XDG folders of
the test's own, and the LeakSanitizer suppressions for system libraries in a sanitizer build."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path


def private_dirs(env, home):
    """Points HOME and the XDG folders of `env` into `home`, made fresh if missing."""
    home = Path(home)
    env["HOME"] = str(home)
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_CACHE_HOME", ".cache"),
                      ("XDG_DATA_HOME", ".local/share"), ("XDG_STATE_HOME", ".local/state")):
        env[name] = str(home / sub)
        (home / sub).mkdir(parents=True, exist_ok=True)
    return env


def add_leak_suppressions(env, path):
    """Adds a LeakSanitizer suppressions file to env's LSAN_OPTIONS. The path is quoted: the
    sanitizers split their options at spaces and colons, and a checkout in a folder with a
    space in its name is an ordinary place."""
    path = str(path)
    quote = "'" if '"' in path else '"'
    if quote in path:
        raise ValueError(f"a suppressions path with both kinds of quote: {path}")
    env["LSAN_OPTIONS"] = ":".join(filter(None, [
        env.get("LSAN_OPTIONS"), f"suppressions={quote}{path}{quote}", "print_suppressions=0"]))
    return env


def leak_suppressions(env):
    """Adds TARVO_LSAN_SUPPRESSIONS (set by ctest) to LSAN_OPTIONS: leaks inside libdbus, which
    Qt's accessibility bridge opens, are not the program's."""
    suppressions = os.environ.get("TARVO_LSAN_SUPPRESSIONS")
    if suppressions:
        add_leak_suppressions(env, suppressions)
    return env


def private_runtime_dir(prefix):
    """A fresh runtime folder of mode 0700 with a short path (it holds sockets, whose paths are
    limited)."""
    path = Path(tempfile.mkdtemp(prefix=prefix))
    os.chmod(path, 0o700)
    return path


def end_process(proc):
    """Ends a process the test started: a signal it handles first (a bus or display server then
    removes its socket), a kill only when that is not enough."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait()


def stop_server(proc, runtime):
    """Ends a display server started by the test, then removes its runtime folder."""
    end_process(proc)
    shutil.rmtree(runtime, ignore_errors=True)
