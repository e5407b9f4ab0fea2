# SPDX-License-Identifier: GPL-3.0-or-later
"""What the package checks share: running a tool, collecting failures, and the skip status."""
import glob
import os
import shutil
import subprocess
import sys

# ctest shows a test that exits with this status as skipped (SKIP_RETURN_CODE).
SKIP = 77


def run(args, env=None, check=True, **kwargs):
    """Runs a tool and returns its completed process, text output captured."""
    result = subprocess.run(args, env=env, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, args))} failed with status {result.returncode}:\n"
                         f"{result.stdout}{result.stderr}")
    return result


def system_tool(name):
    """The path of an administrator's tool (ldconfig), which lives in /usr/sbin or /sbin: not on
    a normal user's PATH, yet anyone may run it to read."""
    path = os.pathsep.join([os.environ.get("PATH", os.defpath), "/usr/sbin", "/sbin"])
    found = shutil.which(name, path=path)
    if found is None:
        raise SystemExit(f"{name} is neither on PATH nor in /usr/sbin or /sbin")
    return found


class Failures:
    """Collects every failed expectation of one test, so that one run shows them all."""

    def __init__(self):
        self.items = []

    def expect(self, condition, message):
        if not condition:
            self.items.append(message)
        return condition

    def finish(self, what):
        if self.items:
            print(f"{what}: {len(self.items)} problem(s)")
            for item in self.items:
                print(f"  - {item}")
            sys.exit(1)
        print(f"{what}: ok")
        sys.exit(0)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def the_deb(deb_dir):
    """The one package that package.build (scripts/package) left in `deb_dir`."""
    debs = glob.glob(os.path.join(deb_dir, "tarvo_*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"expected one package in {deb_dir}, found {debs}; did package.build run?")
    return debs[0]
