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
        "usr/lib/sysusers.d/tarvo.conf",
        "usr/share/doc/tarvo/examples/50-tarvo-live-settings.rules",
    }


# Folders the package ships empty, for the administrator's files.
EXPECTED_EMPTY_DIRS = {"etc/tarvo"}

# What the installed programs need running beside them, by the file that shows it: the system
# bus (the unit that runs it) and polkitd for the service, pkttyagent for tarvoctl on a terminal.
RUNTIME_PROGRAMS = {
    "the system bus": ["/lib/systemd/system/dbus.service",
                       "/usr/lib/systemd/system/dbus.service"],
    "polkitd": ["/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd"],
    "pkttyagent": ["/usr/bin/pkttyagent", "/bin/pkttyagent"],
}
MAINTAINER_SCRIPTS = ("preinst", "postinst", "prerm", "postrm")
SHELL_WORDS = {"if", "then", "else", "elif", "fi", "set", "[", "exit", "true"}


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


def owners(paths):
    """The Debian packages that ship any of `paths` (before or after the /usr merge)."""
    every = []
    for path in paths:
        real = os.path.realpath(path)
        every += {path, real, re.sub(r"^/usr/(s?bin|lib)/", r"/\1/", real),
                  re.sub(r"^/(s?bin|lib)/", r"/usr/\1/", real)}
    found = run(["dpkg", "-S", *every], check=False).stdout
    return {package.split(":")[0] for line in found.splitlines()
            if ": " in line and not line.startswith("diversion ")
            for package in line.partition(": ")[0].split(", ")}


def satisfied_by(package, depends):
    """Whether `package`, installed here, is Essential or meets an alternative of a Depends group
    by its own name or by one it provides."""
    fields = run(["dpkg-query", "-W", "-f", "${Essential}\n${Provides}", package]).stdout
    essential, _, provides = fields.partition("\n")
    names = {package} | {re.split(r"[\s(]", p.strip())[0] for p in provides.split(",") if p.strip()}
    return essential == "yes" or any(names & group for group in depends)


def script_commands(text):
    """The programs a maintainer script runs: the first word of each command."""
    commands = set()
    for line in text.splitlines():
        line = re.sub(r"^\s*(if|elif|then|else)\s+", "", line.strip())
        word = line.split()[0] if line.split() else ""
        if word and not word.startswith(("#", "_")) and word not in SHELL_WORDS and \
                re.fullmatch(r"[a-z][a-z0-9.-]+", word):
            commands.add(word)
    return commands


def maintainer_scripts(deb, files, depends, fail):
    """The scripts are debhelper's for the shipped unit and sysusers.d file, and nothing else:
    every line in a section it marks as its own; each names only units and files the package
    ships; the service is stopped before a removal and before an upgrade unpacks."""
    control_tar = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True,
                                 check=True).stdout
    scripts = {}
    with tarfile.open(fileobj=io.BytesIO(control_tar)) as tar:
        for member in tar.getmembers():
            name = os.path.basename(member.name)
            if name in MAINTAINER_SCRIPTS + ("config",):
                fail.expect(member.mode & 0o777 == 0o755, f"{name} has mode {oct(member.mode)}")
                scripts[name] = tar.extractfile(member).read().decode()
    fail.expect(set(scripts) == set(MAINTAINER_SCRIPTS),
                f"maintainer scripts {sorted(scripts)}, not {list(MAINTAINER_SCRIPTS)}")
    commands = set()
    for name, text in scripts.items():
        fail.expect(text.startswith("#!/bin/sh\nset -e\n"),
                    f"{name} does not start as dh_installdeb's")
        fail.expect(run(["sh", "-n", "-c", text], check=False).returncode == 0,
                    f"{name}: sh -n fails")
        body = re.sub(r"# Automatically added by dh_\w+/[\d.]+\n.*?"
                      r"# End automatically added section\n", "", text.removeprefix(
                          "#!/bin/sh\nset -e\n"), flags=re.S)
        fail.expect(not body.strip(), f"{name} has lines debhelper did not write: {body!r}")
        for unit in re.findall(r"'([\w@.-]+\.service)'", text):
            fail.expect(f"usr/lib/systemd/system/{unit}" in files,
                        f"{name} names {unit}, not shipped")
        for conf in re.findall(r"systemd-sysusers .* ([\w.-]+\.conf)$", text, re.M):
            fail.expect(f"usr/lib/sysusers.d/{conf}" in files,
                        f"{name} makes users of {conf}, not shipped")
        commands |= script_commands(text)
    for name, condition in (("preinst", "upgrade"), ("prerm", "remove")):
        fail.expect(re.search(rf'"\$1" = {condition} .*\n'
                              r"\s*deb-systemd-invoke stop 'tarvod\.service'",
                              scripts.get(name, "")),
                    f"{name} does not stop tarvod.service on {condition}")
    fail.expect("systemd-sysusers" in commands, "no maintainer script makes the service's user")
    for command in sorted(commands):
        path = shutil.which(command, path="/usr/sbin:/usr/bin:/sbin:/bin")
        packages = owners([path]) if path else set()
        fail.expect(packages and any(satisfied_by(p, depends) for p in packages),
                    f"the maintainer scripts run {command} ({path}, from {sorted(packages)}): "
                    "no package in Depends ships it")


def runtime_programs(depends, fail):
    """Each program the service and tarvoctl need comes from a package in Depends (or provided by
    one), as resolved by dpkg on this machine."""
    for what, paths in RUNTIME_PROGRAMS.items():
        packages = owners([p for p in paths if os.path.exists(p)])
        fail.expect(packages, f"{what}: none of {paths} is installed here")
        fail.expect(not packages or any(satisfied_by(p, depends) for p in packages),
                    f"{what} comes from {sorted(packages)}, which nothing in Depends names or "
                    "provides")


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
    files, dirs = set(), set()
    for line in listing:
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.split(" -> ")[0].removeprefix("./")
        fail.expect(owner == "root/root", f"{name} is owned by {owner}")
        fail.expect(mode[8] != "w", f"{name} is world-writable ({mode})")
        fail.expect(mode[3] not in "sS" and mode[6] not in "sS" and mode[9] not in "tT",
                    f"{name} has a set-id or sticky bit ({mode})")
        if mode.startswith("d"):
            fail.expect(mode == "drwxr-xr-x", f"directory {name} has mode {mode}")
            dirs.add(name.rstrip("/"))
            continue
        files.add(name)
        executable = name.startswith(EXECUTABLE_DIRS)
        want = "-rwxr-xr-x" if executable else "-rw-r--r--"
        fail.expect(mode == want, f"{name} has mode {mode}, Debian wants {want}")
    wanted = expected_files(args)
    fail.expect(not wanted - files, f"missing from the package: {sorted(wanted - files)}")
    fail.expect(not files - wanted, f"not expected in the package: {sorted(files - wanted)}")

    depends_groups = [{re.split(r"[\s(]", a.strip())[0] for a in group.split("|")}
                      for group in fields.get("Depends", "").split(",") if group.strip()]
    fail.expect(not EXPECTED_EMPTY_DIRS - dirs,
                f"folders missing: {sorted(EXPECTED_EMPTY_DIRS - dirs)}")
    maintainer_scripts(deb, files, depends_groups, fail)
    runtime_programs(depends_groups, fail)

    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "-x", deb, root])
        # The installed tree as a software centre reads it: AppStream data, desktop entry, icons.
        tree = run(["appstreamcli", "validate-tree", "--no-net", root], check=False)
        fail.expect(tree.returncode == 0 and not re.search(r"^\s*[EW]:", tree.stdout, re.M),
                    f"appstreamcli validate-tree: {tree.stdout}{tree.stderr}")
        depends = set().union(*depends_groups)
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
