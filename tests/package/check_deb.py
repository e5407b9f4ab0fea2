#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the release package once, exactly as scripts/package builds it for users, then checks
it: its control fields and dependencies, the file list with owners and modes, the binaries' run
paths, no path of the checkout inside any installed file, lintian, and the programs running from
the unpacked tree."""
import argparse
import io
import json
import os
import re
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time

from pkgcheck import Failures, run, system_tool, the_deb

EXECUTABLE_DIRS = ("usr/bin/", "usr/libexec/")


def build(args, fail):
    """scripts/package prints the path of the package it built as its last line; the checks and
    the emulated PC take a copy, so that a later scripts/package run cannot change it under them."""
    shutil.rmtree(args.out_dir, ignore_errors=True)
    os.makedirs(args.out_dir)
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
    built = run([args.package_script], env=env).stdout.strip().splitlines()[-1]
    fail.expect(os.path.basename(built).startswith(f"tarvo_{args.version}_"),
                f"scripts/package built {built}, not version {args.version}")
    shutil.copy(built, args.out_dir)
    fail.expect(the_deb(args.out_dir), "no package")


def expected_files(args):
    app = args.app_id
    return {
        "usr/bin/tarvo", "usr/bin/tarvo-sim",
        f"usr/share/applications/{app}.desktop",
        f"usr/share/metainfo/{app}.metainfo.xml",
        f"usr/share/icons/hicolor/48x48/apps/{app}.png",
        f"usr/share/icons/hicolor/128x128/apps/{app}.png",
        f"usr/share/icons/hicolor/scalable/apps/{app}.svg",
        "usr/share/man/man1/tarvo.1.gz", "usr/share/man/man1/tarvo-sim.1.gz",
        "usr/share/doc/tarvo/copyright", "usr/share/doc/tarvo/changelog.gz",
        "usr/bin/tarvoctl", "usr/share/man/man1/tarvoctl.1.gz",
        "usr/share/man/man5/tarvo-profile.5.gz",
        "usr/lib/systemd/system/tarvo-apply.service",
        "usr/libexec/tarvo/tarvod", "usr/lib/systemd/system/tarvod.service",
        "usr/share/man/man8/tarvod.8.gz",
        "usr/share/polkit-1/actions/io.github.tarvo.Tarvo1.policy",
        "usr/share/dbus-1/system.d/io.github.tarvo.Tarvo1.conf",
        "usr/share/dbus-1/system-services/io.github.tarvo.Tarvo1.service",
        "usr/share/dbus-1/interfaces/io.github.tarvo.Tarvo1.Board.xml",
    }


def control_fields(deb):
    text = run(["dpkg-deb", "-f", deb]).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1].isspace() and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def needed_packages(binary):
    """The Debian packages that hold the shared libraries the binary names as NEEDED."""
    dynamic = run(["readelf", "-d", binary]).stdout
    cache = run([system_tool("ldconfig"), "-p"]).stdout
    paths = []
    for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic):
        found = re.findall(rf"^\s*{re.escape(soname)} \(.*?\) => (\S+)$", cache, re.M)
        if not found:
            raise SystemExit(f"{binary} needs {soname}, which this machine does not have")
        # dpkg knows a library by the path its package ships, before or after the /usr merge.
        real = os.path.realpath(found[0])
        paths += [real, real.replace("/usr/lib/", "/lib/", 1)]
    owners = run(["dpkg", "-S", *paths], check=False).stdout
    return {line.split(":")[0] for line in owners.splitlines() if ": " in line}


def contents(args, fail):
    deb = the_deb(args.out_dir)
    fields = control_fields(deb)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    fail.expect(fields.get("Package") == "tarvo", f"Package: {fields.get('Package')}")
    fail.expect(fields.get("Version") == args.version, f"Version: {fields.get('Version')}")
    fail.expect(fields.get("Architecture") == arch, f"Architecture: {fields.get('Architecture')}")
    fail.expect(fields.get("Section") in ("admin", "utils"), f"Section: {fields.get('Section')}")
    fail.expect(re.fullmatch(r"[^<>]+ <[^@\s]+@[^@\s]+\.[a-z]+>", fields.get("Maintainer", "")),
                f"Maintainer: {fields.get('Maintainer')}")
    description = fields.get("Description", "").split("\n")
    fail.expect(len(description) > 2 and description[0],
                "Description needs a synopsis and an extended text")
    # Nothing is lifted to root through pkexec: the board service is started by the bus.
    relations = fields.get("Depends", "") + ", " + fields.get("Recommends", "")
    fail.expect(not re.search(r"(^|,\s*)pkexec\b", relations), "pkexec among the relations")

    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    files = set()
    for line in listing:
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.split(" -> ")[0].removeprefix("./")
        fail.expect(owner == "root/root", f"{name} is owned by {owner}")
        fail.expect(mode[8] != "w", f"{name} is world-writable ({mode})")
        fail.expect(mode[3] not in "sS" and mode[6] not in "sS" and mode[9] not in "tT",
                    f"{name} has a set-id or sticky bit ({mode})")
        if mode.startswith("d"):
            fail.expect(mode == "drwxr-xr-x", f"directory {name} has mode {mode}")
            continue
        files.add(name)
        executable = name.startswith(EXECUTABLE_DIRS)
        want = "-rwxr-xr-x" if executable else "-rw-r--r--"
        fail.expect(mode == want, f"{name} has mode {mode}, Debian wants {want}")
    wanted = expected_files(args)
    fail.expect(not wanted - files, f"missing from the package: {sorted(wanted - files)}")
    fail.expect(not files - wanted, f"not expected in the package: {sorted(files - wanted)}")

    # Maintainer scripts are the only way a package could add capabilities or set-id bits after
    # unpacking; this one needs none.
    control_tar = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True,
                                 check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(control_tar)) as tar:
        control_members = tar.getnames()
    scripts = [m for m in control_members
               if os.path.basename(m) in ("preinst", "postinst", "prerm", "postrm", "config")]
    fail.expect(not scripts, f"maintainer scripts: {scripts}")

    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "-x", deb, root])
        # The installed tree as a software centre reads it: AppStream data, desktop entry, icons.
        tree = run(["appstreamcli", "validate-tree", "--no-net", root], check=False)
        fail.expect(tree.returncode == 0 and not re.search(r"^\s*[EW]:", tree.stdout, re.M),
                    f"appstreamcli validate-tree: {tree.stdout}{tree.stderr}")
        depends = {re.split(r"[\s(]", d.strip())[0] for d in fields.get("Depends", "").split(",")}
        for name in sorted(n for n in files if n.startswith(EXECUTABLE_DIRS)):
            binary = os.path.join(root, name)
            dynamic = run(["readelf", "-d", binary]).stdout
            for path in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r\w*path: \[([^\]]*)\]",
                                   dynamic):
                for entry in path.split(":"):
                    fail.expect(not entry.startswith("/") or entry.startswith("/usr/lib"),
                                f"{name} searches libraries in {entry}")
                    fail.expect(args.build_dir not in entry and args.source_dir not in entry,
                                f"{name} keeps a build path in its run path: {entry}")
            missing = needed_packages(binary) - depends
            fail.expect(not missing, f"{name} needs {sorted(missing)}, not in Depends")
        # A path of the checkout in an installed file (a program's path compiled in, a source
        # file name in an assertion) names a place that does not exist on a user's machine and
        # that, where it does, anyone who can write there could fill.
        checkout = args.source_dir.rstrip("/").encode()
        for name in sorted(files):
            with open(os.path.join(root, name), "rb") as installed:
                fail.expect(checkout not in installed.read(),
                            f"{name} contains the checkout's path {args.source_dir}")


def lintian(args, fail):
    deb = the_deb(args.out_dir)
    result = run(["lintian", "--info", "--display-info", "--fail-on", "error,warning", deb],
                 check=False)
    print(result.stdout + result.stderr)
    tags = [l for l in result.stdout.splitlines() if re.match(r"[EW]: ", l)]
    fail.expect(result.returncode == 0 and not tags,
                f"lintian (status {result.returncode}): {tags}")


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def unpacked(args, fail):
    """The programs as a user gets them: run from the unpacked tree, on a simulated board of
    their own and the offscreen platform, with nothing from the build tree in reach."""
    deb = the_deb(args.out_dir)
    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "-x", deb, root])
        runtime = os.path.join(root, "runtime")
        os.mkdir(runtime, 0o700)
        board, trace = os.path.join(root, "board.json"), os.path.join(root, "trace.txt")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TARVO_", "LD_", "QT_PLUGIN", "QT_QPA"))}
        env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                   TARVO_SIM_BOARD=board, TARVO_SIM_TRACE=trace)
        programs = [os.path.join(root, "usr/bin", p) for p in ("tarvo", "tarvo-sim", "tarvoctl")]
        for program in programs:
            if not fail.expect(os.path.exists(program), f"the package has no {program}"):
                continue
            missing = [l for l in run(["ldd", program]).stdout.splitlines() if "not found" in l]
            fail.expect(not missing, f"{program}: {missing}")
        sim = os.path.join(root, "usr/bin/tarvo-sim")
        version = run([sim, "--version"], env=env).stdout.splitlines()
        fail.expect(version[:1] == [f"tarvo-sim {args.version}"], f"tarvo-sim --version: {version!r}")
        usage = run([sim, "--help"], env=env).stdout
        fail.expect(usage.startswith("Usage: tarvo-sim"), f"tarvo-sim --help: {usage!r}")
        fail.expect(not os.path.exists(board), "tarvo-sim --help or --version opened the board")

        window = subprocess.Popen([sim], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        # The first readout of the hardware monitor shows the window is up and ticking.
        ticked = wait_for(lambda: os.path.exists(trace) and "0x0296" in open(trace).read(), 30)
        window.send_signal(signal.SIGTERM)
        try:
            _, err = window.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            window.kill()
            _, err = window.communicate()
        fail.expect(ticked, f"tarvo-sim showed no readout within 30 s: {err}")
        fail.expect(window.returncode == 0, f"tarvo-sim ended with {window.returncode}: {err}")
        if fail.expect(os.path.exists(board), "tarvo-sim saved no board state"):
            state = json.load(open(board))
            fail.expect(re.fullmatch(r"[0-9a-f]{512}", state.get("cmos", "")),
                        "the saved board has no CMOS image")

        ctl = os.path.join(root, "usr/bin/tarvoctl")
        if os.path.exists(ctl):
            before = os.path.getsize(trace)
            status = run([ctl, "--sim", "status"], env=env, check=False)
            fail.expect(status.returncode == 0 and status.stdout.strip(),
                        f"tarvoctl --sim status: {status.returncode} {status.stdout}{status.stderr}")
            fail.expect(os.path.getsize(trace) > before, "tarvoctl --sim status read no port")


CHECKS = {"build": build, "contents": contents, "lintian": lintian, "unpacked": unpacked}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=CHECKS)
    parser.add_argument("--out-dir", required=True, help="where the package is built")
    parser.add_argument("--package-script", help="scripts/package")
    parser.add_argument("--source-dir")
    parser.add_argument("--build-dir")
    parser.add_argument("--app-id")
    parser.add_argument("--version")
    arguments = parser.parse_args()
    failures = Failures()
    CHECKS[arguments.check](arguments, failures)
    failures.finish(arguments.check)
