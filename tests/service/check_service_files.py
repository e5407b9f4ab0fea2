#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the board service's installed files against each other and the tools that read them.
Usage:
  check_service_files.py files RES_SERVICE_DIR TARVOD SYSUSERS_FILE SERVICE_USER
      the XML files with xmllint, the bus policy as dbus-daemon loads it, the activation file
      against the unit, the unit with systemd-analyze (verify, its system call filter, and its
      sandbox's rating), the sysusers.d file as systemd-sysusers applies it
  check_service_files.py interface RES_SERVICE_DIR TARVOD
      the interface XML against what tarvod --sim introspects on a private bus"""
import configparser
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NAME = "io.github.tarvo.Tarvo1"
PATH = "/io/github/tarvo/Tarvo1"
IFACE = "io.github.tarvo.Tarvo1.Board"
INSTALLED_TARVOD = "/usr/libexec/tarvo/tarvod"
POLKIT_DTD = "/usr/share/polkit-1/policyconfig-1.dtd"
# The service unit's rating, below the boot unit's (tarvo-apply.service, 2.0): no more exposed.
MOST_EXPOSURE = 1.9

failures = []


def expect(ok, text):
    if not ok:
        failures.append(text)


def desktop_style(path):
    """An activation file or a unit: sections of KEY=VALUE lines."""
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    with open(path) as f:
        parser.read_string(f.read())
    return parser


def syscalls(group, seen=None):
    """The system calls of a systemd group (@name), its nested groups expanded, or a call alone."""
    if not group.startswith("@"):
        return {group}
    seen = seen if seen is not None else set()
    if group in seen:
        return set()
    seen.add(group)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True,
                            text=True, check=True).stdout
    calls = set()
    for line in listed.splitlines()[1:]:
        word = line.strip()
        if word and not word.startswith("#"):
            calls |= syscalls(word, seen)
    return calls


def unit_filter(text):
    """What the unit's SystemCallFilter= lines let through, read as systemd reads them: allow lists
    add, lines starting with ~ take away."""
    allowed = set()
    for line in re.findall(r"^SystemCallFilter=(.*)$", text, re.M):
        deny = line.startswith("~")
        calls = set().union(*(syscalls(w) for w in line.lstrip("~").split()))
        allowed = allowed - calls if deny else allowed | calls
    return allowed


def unit_lines(res):
    """The unit's lines that keep a crashed or runaway service in bounds."""
    with open(os.path.join(res, "tarvod.service")) as f:
        text = f.read()
    unit = desktop_style(os.path.join(res, "tarvod.service"))
    # A crash starts it again (fan control comes back); a loop of them stops within the limit.
    expect(unit["Service"].get("Restart") == "on-failure", "no Restart=on-failure")
    expect(unit["Unit"].get("StartLimitBurst") and unit["Unit"].get("StartLimitIntervalSec"),
           "no start limit in [Unit]")
    for key in ("MemoryMax", "TasksMax"):
        expect(unit["Service"].get(key), f"no {key}=")
    # Ports by the ranges asked for (ioperm); never every port at once (iopl).
    allowed = unit_filter(text)
    expect("ioperm" in allowed, "the unit's filter does not let ioperm through")
    expect("iopl" not in allowed, "the unit's filter lets iopl through")
    expect(not allowed & syscalls("@resources"), "the unit's filter lets @resources through")


def sysusers(path, user):
    """The sysusers.d file as systemd-sysusers applies it, in a root of its own: it makes the
    system user the service's code gives up root for, with no login."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "etc"))
        made = subprocess.run(["systemd-sysusers", f"--root={root}", path], capture_output=True,
                              text=True)
        expect(made.returncode == 0, f"systemd-sysusers {path}: {made.stderr}")
        passwd = {}
        if os.path.exists(os.path.join(root, "etc", "passwd")):
            with open(os.path.join(root, "etc", "passwd")) as f:
                passwd = {l.split(":")[0]: l.strip().split(":") for l in f if l.strip()}
        entry = passwd.get(user)
        expect(entry and 0 < int(entry[2]) < 1000 and entry[6].endswith("nologin"),
               f"systemd-sysusers made {passwd}, not a system user {user} without a login")


def files(res, tarvod):
    # The actions against polkit's own DTD (polkitd, in scripts/deps for the emulated PC).
    lint = subprocess.run(["xmllint", "--noout", "--nonet", "--dtdvalid", POLKIT_DTD,
                           os.path.join(res, "io.github.tarvo.Tarvo1.policy")],
                          capture_output=True, text=True)
    expect(lint.returncode == 0 and not lint.stderr, f"xmllint against {POLKIT_DTD}: {lint.stderr}")
    # Well-formed (the bus's DTDs are on the network; dbus-daemon reads the policy below).
    for name in ("io.github.tarvo.Tarvo1.policy", "io.github.tarvo.Tarvo1.conf",
                 "io.github.tarvo.Tarvo1.Board.xml"):
        lint = subprocess.run(["xmllint", "--noout", "--nonet", os.path.join(res, name)],
                              capture_output=True, text=True)
        expect(lint.returncode == 0 and not lint.stderr, f"xmllint {name}: {lint.stderr}")

    # What each action's texts tell the person asked: what it changes and whether that outlives
    # a restart. All that writes CMOS needs set-bios, the CPU clock (its record lives there) too.
    actions = {a.get("id"): (a.findtext("description"), a.findtext("message")) for a in
               ET.parse(os.path.join(res, "io.github.tarvo.Tarvo1.policy")).getroot().iter("action")}
    for action, said, unsaid in [
        # (action, words both texts hold, words neither holds)
        ("io.github.tarvo.Tarvo.set-live", ["voltage", "fan speed"], ["CPU clock", "BIOS", "kept"]),
        ("io.github.tarvo.Tarvo.set-bios", ["BIOS settings", "CPU clock", "CMOS memory", "kept"],
         ["voltage", "fan"]),
    ]:
        for text in actions.get(action, ("", "")):
            expect(all(w in text for w in said) and not any(w in text for w in unsaid),
                   f"{action}: {text!r} should say {said} and none of {unsaid}")

    # The bus policy: only root owns the name, anyone calls; dbus-daemon must load it.
    policy = ET.parse(os.path.join(res, "io.github.tarvo.Tarvo1.conf")).getroot()
    owners = [(p.attrib, a.get("own")) for p in policy.findall("policy")
              for a in p.findall("allow") if a.get("own")]
    expect(owners == [({"user": "root"}, NAME)], f"who may own the name: {owners}")
    expect(not policy.findall(".//deny"), "the bus policy denies something: polkit decides")
    # The bus's socket in a short folder of /tmp: an address may hold no space, and a socket's
    # path has a limit, whatever the test's own folder is.
    with tempfile.TemporaryDirectory() as work, tempfile.TemporaryDirectory(dir="/tmp") as sockets:
        config = os.path.join(work, "bus.conf")
        services = os.path.join(work, "services")
        os.mkdir(services)
        with open(os.path.join(res, "io.github.tarvo.Tarvo1.service")) as f:
            activation = f.read()
        with open(os.path.join(services, "io.github.tarvo.Tarvo1.service"), "w") as f:
            f.write(activation)
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={sockets}</listen><auth>EXTERNAL</auth>
<servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy>
<include>{os.path.join(res, "io.github.tarvo.Tarvo1.conf")}</include></busconfig>
""")
        daemon = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={config}",
                                   "--print-address=1"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        address = daemon.stdout.readline().strip()
        names = ""
        if address:
            # The activation file as the bus read it: the name is activatable.
            names = subprocess.run(
                ["dbus-send", f"--bus={address}", "--print-reply",
                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.ListActivatableNames"],
                capture_output=True, text=True, timeout=30).stdout
        daemon.terminate()
        _, err = daemon.communicate(timeout=30)
        err = "\n".join(l for l in err.splitlines() if "Failed to set fd limit" not in l)
        expect(address and not err, f"dbus-daemon with the bus policy: {address!r} {err}")
        expect(f'"{NAME}"' in names, f"{NAME} is not activatable: {names}")

    service = desktop_style(os.path.join(res, "io.github.tarvo.Tarvo1.service"))
    unit = desktop_style(os.path.join(res, "tarvod.service"))
    expect(dict(service["D-BUS Service"]) == {
        "Name": NAME, "Exec": INSTALLED_TARVOD, "User": "root", "SystemdService": "tarvod.service"},
        f"activation file: {dict(service['D-BUS Service'])}")
    expect(unit["Service"].get("Type") == "dbus", "the unit is not Type=dbus")
    expect(unit["Service"].get("BusName") == NAME, f"BusName={unit['Service'].get('BusName')}")
    expect(unit["Service"].get("ExecStart") == INSTALLED_TARVOD,
           f"ExecStart={unit['Service'].get('ExecStart')}")
    expect(unit["Service"].get("ExecStopPost") == INSTALLED_TARVOD + " --restore-fan",
           f"ExecStopPost={unit['Service'].get('ExecStopPost')}: a killed service's fan stays")
    # Enabled by an owner who wants fan control from the boot on; the package enables nothing.
    expect(dict(unit["Install"]) == {"WantedBy": "multi-user.target"},
           f"[Install]: {dict(unit['Install']) if unit.has_section('Install') else None}")

    # What the unit starts serves the real board only as root: run here as a user who is not root
    # (nobody, when the test runs as root; who can reach no port whatever the program does), it
    # refuses before it opens anything, and its real mode takes none of the simulated board's
    # options. Never run as root on this machine.
    as_nobody = ([tarvod] if os.geteuid() != 0 else
                 ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tarvod])
    real = subprocess.run(as_nobody, capture_output=True, text=True, timeout=30,
                          env={"PATH": "/usr/bin:/bin",
                               "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent"})
    expect(real.returncode == 2 and real.stderr == "tarvod: the real board's service runs as "
           "root, started by the system bus through systemd (tarvod.service); --sim serves the "
           "simulated board\n", f"tarvod without --sim, not root: {real.returncode} "
           f"{real.stderr!r}")
    restore = subprocess.run([*as_nobody, "--restore-fan"], capture_output=True, text=True,
                             timeout=30, env={"PATH": "/usr/bin:/bin"})
    expect(restore.returncode == 2 and "runs as root" in restore.stderr,
           f"tarvod --restore-fan, not root: {restore.returncode} {restore.stderr!r}")
    for option in ("--ready-fd=3", "--bus=unix:path=/tmp/elsewhere", "--sim-board=/tmp/x"):
        usage = subprocess.run([*as_nobody, option], capture_output=True, text=True, timeout=30)
        expect(usage.returncode == 2 and usage.stderr.startswith("usage: tarvod"),
               f"tarvod {option}: {usage.returncode} {usage.stderr!r}")

    unit_lines(res)

    # systemd-analyze insists that the program exists: the copy it checks names the one built.
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(res, "tarvod.service")) as f:
            text = f.read().replace(INSTALLED_TARVOD, f'"{tarvod}"')
        with open(os.path.join(work, "tarvod.service"), "w") as f:
            f.write(text)
        verify = subprocess.run(["systemd-analyze", "verify", "--man=no", "tarvod.service"],
                                cwd=work, capture_output=True, text=True)
        expect(verify.returncode == 0 and not verify.stdout + verify.stderr,
               f"systemd-analyze verify: {verify.stdout}{verify.stderr}")
        security = subprocess.run(["systemd-analyze", "security", "--offline=true",
                                   "--threshold=100", "tarvod.service"],
                                  cwd=work, capture_output=True, text=True)
        level = re.search(r"Overall exposure level for tarvod\.service: ([0-9.]+)",
                          security.stdout + security.stderr)
        expect(level and float(level.group(1)) <= MOST_EXPOSURE,
               f"systemd-analyze security: {security.stdout[-300:]}{security.stderr[-300:]}")
        if level:
            print(f"tarvod.service exposure {level.group(1)}")


def canonical(element):
    """An interface as a comparable value: elements, attributes and order; no comments."""
    return (element.tag, sorted(element.attrib.items()),
            [canonical(child) for child in element if isinstance(child.tag, str)])


def interface(res, tarvod):
    import dbus
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = daemon.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address,
                   TARVO_SIM_BOARD=os.path.join(work, "board.json"),
                   TARVO_SIM_TRACE=os.path.join(work, "trace.log"))
        env.pop("TARVO_SIM_AUTHORITY", None)
        read, write = os.pipe()
        service = subprocess.Popen([tarvod, "--sim", f"--ready-fd={write}", "--idle-exit=0"],
                                   env=env, pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        try:
            with os.fdopen(read) as f:
                said = [line.strip() for line in f]
            expect(said[-1:] == ["ready"], f"tarvod --sim: {said}")
            c = dbus.bus.BusConnection(address)
            xml = c.get_object(NAME, PATH, introspect=False).Introspect(
                dbus_interface="org.freedesktop.DBus.Introspectable")
            c.close()
        finally:
            service.terminate()
            service.wait()
            daemon.terminate()
            daemon.wait()
            daemon.stdout.close()
    served = [i for i in ET.fromstring(str(xml)).findall("interface") if i.get("name") == IFACE]
    installed = ET.parse(os.path.join(res, "io.github.tarvo.Tarvo1.Board.xml")).getroot()
    expect([i.get("name") for i in installed.findall("interface")] == [IFACE],
           "the installed file describes another interface")
    expect(served and canonical(served[0]) == canonical(installed.find("interface")),
           "the installed interface is not what tarvod introspects:\n" +
           (ET.tostring(served[0], encoding="unicode") if served else "(nothing served)"))


if __name__ == "__main__":
    check, res, tarvod = sys.argv[1:4]
    if check == "files":
        sysusers(*sys.argv[4:6])
    if check == "interface":
        try:
            import dbus  # noqa: F401
        except ImportError:
            print("skipped: the Python module dbus is not installed (Debian package python3-dbus)")
            sys.exit(77)
    {"files": files, "interface": interface}[check](res, tarvod)
    for f in failures:
        print(f"FAIL: {f}")
    sys.exit(1 if failures else 0)
