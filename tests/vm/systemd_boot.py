# SPDX-License-Identifier: GPL-3.0-or-later
"""The boot with systemd as PID 1 (guest/systemd_prepare.sh, guest/systemd/): the release
package installed and its boot unit enabled with a profile, as a board owner has them, on
Debian's kernel with the real init, journald, D-Bus and polkitd. `boot` runs the guest once and
prints one report of every case; each case is also a check of its own (vm.systemd.CASE)."""
import json
import os
import re
import uuid

import porttrace
from emulated import (FILTER_TESTS_COMM, NVMEM_FIRST, TESTS, Report, Step, cmos_checksum_problems, cmos_pairs,
                      expect_like_sim, expect_no_program_access, fresh_out, init_said, read,
                      sim_trace, start_guest)
from pkgcheck import run

UNIT = "tarvo-apply.service"
# The profile the unit applies at boot: live settings and a BIOS one (written to CMOS with both
# checksums); the refused one fails set's checks. No CPU clock: its record lives in CMOS's second
# bank (0xD8), which QEMU's RTC does not hold (writes there vanish), and the board service reads
# back what it writes, so it rightly says that record was not applied.
GOOD_PROFILE = {"fan": "middle", "cpu-voltage": 1350, "logo": "disabled"}
BAD_PROFILE = {"fan": "warp", "cpu-clock": 220}
# QEMU's exit status when the guest wrote 0 to its isa-debug-exit port ((0 << 1) | 1): the
# cases ran to the end (guest/systemd_end.sh).
CASES_RAN = 1
# The most systemd-analyze security may rate the unit, as cli.unit_file holds it offline.
MOST_EXPOSURE = 2.0
# The same for the board service's unit, as service.files holds it offline.
SERVICE_MOST_EXPOSURE = 1.9


def profile_path(args, name):
    return os.path.join(args.out, "profiles", f"{name}.json")


def boot(args, fail):
    deb, filter_tests = fresh_out(args)
    os.makedirs(os.path.join(args.out, "profiles"))
    for name, profile in (("good", GOOD_PROFILE), ("bad", BAD_PROFILE)):
        with open(profile_path(args, name), "w") as f:
            json.dump(profile, f)
    status = start_guest(
        args, fail, os.path.join(TESTS, "vm", "guest", "systemd_prepare.sh"),
        {"DEB": deb, "FILTER_TESTS": filter_tests, "PROFILE": "/vm-out/profiles/good.json",
         "BAD_PROFILE": "/vm-out/profiles/bad.json"},
        [TESTS, os.path.dirname(deb), os.path.dirname(filter_tests)],
        # An emulated CPU on a loaded machine is many times slower than a real one: the units'
        # default start limit (90 s) would fail a boot that is merely slow.
        append=("tarvo.init=systemd systemd.unit=tarvo-vm.target "
                f"systemd.machine_id={uuid.uuid4().hex} systemd.journald.forward_to_console=1 "
                "systemd.default_timeout_start_sec=600"),
        qemu=["-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"])
    timeline = read(args.out, "timeline").split("\n")
    print("timeline (seconds since the guest's first step):")
    times = [line.split(" ", 1) for line in timeline if line]
    for stamp, what in times:
        print(f"  {float(stamp) - float(times[0][0]):7.1f} {what}")
    reached = fields(read(args.out, "apply_at_boot", "times")).get("ActiveEnterTimestampMonotonic")
    if reached:
        print(f"tarvo-vm.target reached {int(reached) / 1e6:.1f} s after the kernel started")
    fail.expect(status == CASES_RAN,
                f"QEMU ended with status {status}, not {CASES_RAN}: the guest's cases did not run "
                f"to the end (their unit: {read(args.out, 'result').strip() or 'no result'})"
                + "".join(f"\n    {line}" for line in init_said(args.out)))
    failed = read(args.out, "failed-units").strip()
    print(f"failed units: {failed or 'none'}")
    active = [line.split()[0] for line in read(args.out, "units").splitlines()
              if " active " in line and line.split()[0].endswith(".service")]
    print(f"services active at the end: {' '.join(active)}")
    # One report of every case, so that a failure reads without rerunning.
    for name, check in CHECKS.items():
        print(f"\n== vm.systemd.{name}")
        case = Report()
        try:
            check(args, case)
        except SystemExit as e:
            case.expect(False, str(e))
        for item in case.items:
            print(f"  PROBLEM: {item}")


def fields(text):
    """`systemctl show`'s KEY=VALUE lines."""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def sim_apply(args, name):
    """What tarvoctl apply says of a profile on the simulated board of the same package."""
    ctl = os.path.join(args.out, "unpacked", "usr", "bin", "tarvoctl")
    return run([ctl, "--sim", "apply", profile_path(args, name)], check=False,
                 env=dict({k: v for k, v in os.environ.items() if not k.startswith("TARVO_")},
                          TARVO_SIM_BOARD=os.path.join(args.out, f"sim-{name}.json")))


def expect_journal_says(fail, journal, lines, what):
    missing = [line for line in lines if line not in journal.splitlines()]
    fail.expect(not missing, f"{what}: the journal lacks {missing}")


def check_apply_at_boot(args, fail):
    where = os.path.join(args.out, "apply_at_boot")
    unit = fields(read(where, "unit"))
    fail.saw("unit", " ".join(f"{k}={unit.get(k)}" for k in
                              ("UnitFileState", "ActiveState", "Result", "ExecMainStatus")))
    fail.expect(unit.get("UnitFileState") == "enabled", f"{UNIT} is not enabled: {unit}")
    fail.expect((unit.get("Result"), unit.get("ExecMainStatus")) == ("success", "0"),
                f"{UNIT} at boot: {unit}\n{read(where, 'unit-journal')}")
    journal = read(where, "journal")
    expected = sim_apply(args, "good")
    fail.expect(expected.returncode == 0, f"the simulated board refused the profile: "
                                          f"{expected.stderr}")
    fail.saw("journal of its run", journal)
    expect_journal_says(fail, journal, expected.stdout.splitlines(), "at boot")

    times = fields(read(where, "times"))
    ended = int(times.get("InactiveEnterTimestampMonotonic", 0) or 0)
    reached = int(times.get("ActiveEnterTimestampMonotonic", 0) or 0)
    fail.saw("ended / target reached (µs since boot)", f"{ended} / {reached}")
    fail.expect(0 < ended <= reached, f"{UNIT} ended at {ended} µs, the boot reached "
                                      f"tarvo-vm.target at {reached} µs")

    step = Step(args, "apply_at_boot")
    accesses = step.program_accesses()
    fail.saw(f"trace between the markers ({len(accesses)} accesses of the board's ports), "
             "first", porttrace.describe(accesses[:12]))
    expect_like_sim(fail, accesses, sim_trace(args, "apply", profile_path(args, "good")),
                    "the boot profile")
    pairs, problem = cmos_pairs(accesses)
    if fail.expect(pairs is not None, f"CMOS traffic is not the driver's: {problem}"):
        fail.expect(any(data.write for _, _, data in pairs), "the boot profile wrote no CMOS byte")
    before = bytes(NVMEM_FIRST) + open(os.path.join(args.out, "boot-nvmem"), "rb").read()
    after = bytes(NVMEM_FIRST) + open(os.path.join(args.out, "apply_at_boot-nvmem"), "rb").read()
    fail.saw("CMOS byte 0x59 before / after", f"{before[0x59]:#04x} / {after[0x59]:#04x}")
    fail.expect(before[0x59] & 0x40 and not after[0x59] & 0x40,
                "the profile's logo=disabled did not reach the kernel's CMOS file")
    for problem in cmos_checksum_problems(after):
        fail.expect(False, f"after the boot profile: {problem}")


def check_apply_refused(args, fail):
    step = Step(args, "apply_refused")
    where = os.path.join(args.out, "apply_refused")
    fail.saw("systemctl start", f"exit status {step.status} {step.stderr.strip()}")
    fail.expect(step.status not in (0, None), f"systemctl start succeeded: {step.describe()}")
    unit = fields(read(where, "unit"))
    fail.saw("unit", " ".join(f"{k}={unit.get(k)}" for k in
                              ("ActiveState", "Result", "ExecMainCode", "ExecMainStatus")))
    fail.expect((unit.get("ActiveState"), unit.get("Result"), unit.get("ExecMainStatus"))
                == ("failed", "exit-code", "1"), f"{UNIT} with a refused profile: {unit}")
    expected = sim_apply(args, "bad")
    fail.expect(expected.returncode == 1 and expected.stderr,
                f"the simulated board did not refuse the profile: {expected.returncode} "
                f"{expected.stdout}{expected.stderr}")
    journal = read(where, "journal")
    fail.saw("journal of its run", journal)
    expect_journal_says(fail, journal, expected.stderr.splitlines(), "refused profile")
    expect_no_program_access(fail, step)
    fail.saw("board's ports accessed in the step", porttrace.describe(step.program_accesses()))
    before = open(os.path.join(args.out, "apply_refused-before-nvmem"), "rb").read()
    after = open(os.path.join(args.out, "apply_refused-after-nvmem"), "rb").read()
    fail.expect(before == after, "the kernel's CMOS file changed under a refused profile")


def check_security(args, fail):
    text = read(args.out, "security", "stdout")
    overall = re.search(r"Overall exposure level for \S+: ([\d.]+) (\S+)", text)
    fail.saw("systemd-analyze security", overall.group(0) if overall else
             text + read(args.out, "security", "stderr"))
    fail.saw("what it counts against the unit",
             "\n".join(line for line in text.splitlines() if line.startswith("✗")) or "nothing")
    if fail.expect(overall, "systemd-analyze security printed no overall exposure"):
        fail.expect(float(overall.group(1)) <= MOST_EXPOSURE,
                    f"{UNIT} as loaded rates {overall.group(1)}, above {MOST_EXPOSURE}")


def kills(text):
    return re.findall(r'comm="([^"]*)"', text)


def check_seccomp(args, fail):
    boot_kills = read(args.out, "kills-boot")
    fail.saw("seccomp kills logged during the boot", boot_kills or "none")
    fail.expect("tarvod" not in kills(boot_kills),
                f"the kernel killed tarvod for a system call outside its filter:\n{boot_kills}")
    unit = fields(read(args.out, "apply_at_boot", "unit"))
    fail.expect(unit.get("Result") == "success", f"{UNIT} under its sandbox at boot: {unit}")
    tests = Step(args, "filter_tests")
    fail.expect(tests.status == 0, f"the filter's tests under systemd: {tests.describe()}")
    after = read(args.out, "kills-filter-tests")
    fail.saw("kills logged after the filter's tests", "\n".join(after.splitlines()[-4:]))
    fail.expect(FILTER_TESTS_COMM in kills(after),
                "none of the filter tests' kills is in the kernel's log or the journal, so "
                "neither can show the service's")


def check_polkit(args, fail):
    refused = Step(args, "polkit_refused")
    fail.saw("tarvoctl set fan=low as tester, no rule", f"exit status {refused.status}: "
             f"{refused.stdout}{refused.stderr}".strip())
    # Through the board service: its own line, naming the action polkit refused.
    fail.expect(refused.status == 2 and "not authorised to change" in refused.stderr
                and "io.github.tarvo.Tarvo.set-live" in refused.stderr,
                f"without a rule: {refused.describe()}")
    expect_no_program_access(fail, refused)
    allowed = Step(args, "polkit_allowed")
    fail.saw("the same with a rule that allows it", f"exit status {allowed.status}: "
             f"{allowed.stdout}{allowed.stderr}".strip())
    fail.expect(allowed.status == 0 and "applied fan=low" in allowed.stdout,
                f"with the rule: {allowed.describe()}")
    accesses = porttrace.without_cmos(allowed.program_accesses())
    fail.saw("its trace", porttrace.describe(accesses))
    expect_like_sim(fail, accesses, sim_trace(args, "set", "fan=low"), "tester's fan=low")
    polkit = read(args.out, "polkit_allowed", "polkit")
    fail.saw("polkitd", polkit)
    fail.expect(re.search(r"^polkitd +polkitd$", polkit, re.M),
                f"polkitd did not run as its own user under systemd: {polkit}")



SERVICE = "tarvod.service"
# What the service must be while it serves, besides its own user: /proc/PID/status fields.
CONFINED = {"Groups": "", "CapPrm": "0000000000000000", "CapEff": "0000000000000000",
            "NoNewPrivs": "1", "Seccomp": "2"}
# A descriptor's file status flags in /proc/PID/fdinfo: close-on-exec.
O_CLOEXEC = 0o2000000


def confined(args):
    """CONFINED with every user and group id the service's own user's, as getent showed it."""
    entry = read(args.out, "service_status", "user").strip().split(":")
    uid, gid = (entry[2], entry[3]) if len(entry) > 3 else ("?", "?")
    return dict(CONFINED, Uid="\t".join([uid] * 4), Gid="\t".join([gid] * 4))


def busctl_json(step, fail):
    """The data of busctl --json=short's answer; None (and a problem) when there is none."""
    if not fail.expect(step.status == 0, f"busctl: {step.describe()}"):
        return None
    try:
        return json.loads(step.stdout)["data"]
    except (ValueError, KeyError) as e:
        fail.expect(False, f"{step.name}: busctl printed no JSON answer ({e}): {step.stdout!r}")
        return None


def sim_status(args):
    """tarvoctl --sim status --json of the same package, from the factory state."""
    ctl = os.path.join(args.out, "unpacked", "usr", "bin", "tarvoctl")
    result = run([ctl, "--sim", "status", "--json"], check=False,
                 env=dict({k: v for k, v in os.environ.items() if not k.startswith("TARVO_")},
                          TARVO_SIM_BOARD=os.path.join(args.out, "sim-status.json")))
    if result.returncode != 0:
        raise SystemExit(f"tarvoctl --sim status --json: {result.returncode} {result.stderr}")
    return json.loads(result.stdout)


def check_service_activation(args, fail):
    unit = fields(read(args.out, "service_readings", "unit"))
    fail.saw("tarvod.service after the first call", " ".join(
        f"{k}={unit.get(k)}" for k in ("ActiveState", "SubState", "MainPID")))
    fail.expect(unit.get("ActiveState") == "active" and unit.get("MainPID", "0") != "0",
                f"the system bus did not start {SERVICE} for the first call: {unit}\n"
                f"{read(args.out, 'service_readings', 'unit-journal')}")
    fail.saw("its journal", read(args.out, "service_readings", "unit-journal"))
    expected = sim_status(args)
    step = Step(args, "service_readings")
    readings = busctl_json(step, fail)
    if readings is not None:
        fail.saw("Readings, as tester", json.dumps(readings))
        fail.expect(sorted(readings) == sorted(expected["readings"]),
                    f"Readings has {sorted(readings)}, status --json {sorted(expected['readings'])}")
    # The service's start (CMOS read through the kernel's file) and one readout: the simulated
    # board's status, CMOS aside.
    accesses = porttrace.without_cmos(step.program_accesses())
    fail.saw("the trace of the start and the first Readings, CMOS left out",
             porttrace.describe(accesses[:12]) + (" ..." if len(accesses) > 12 else ""))
    expect_like_sim(fail, accesses, sim_trace(args, "status"), "the service's first Readings")
    # PortAccess is known and Settings come from the service's image: no access at all.
    step = Step(args, "service_access")
    access = busctl_json(step, fail)
    expect_no_program_access(fail, step)
    if access is not None:
        fail.saw("PortAccess, as tester", json.dumps(access))
        fail.expect(access == [True, ""], f"the service has no port access: {access}")
    step = Step(args, "service_settings")
    expect_no_program_access(fail, step)
    settings = busctl_json(step, fail)
    if settings is not None:
        keys = [row[0] for row in settings]
        fail.saw("Settings, as tester", ", ".join(f"{row[0]}={row[3]['data']}" for row in settings))
        fail.expect(sorted(keys) == sorted(expected["bios"]),
                    f"Settings has {keys}, status --json {sorted(expected['bios'])}")
        logo = [row[3]["data"] for row in settings if row[0] == "logo"]
        fail.expect(logo == ["disabled"], f"logo in Settings after the boot profile: {logo}")


def check_service_confined(args, fail):
    status = dict(line.split(":", 1) for line in read(args.out, "service_status", "status")
                  .splitlines() if ":" in line)
    status = {k: v.strip() for k, v in status.items()}
    user = read(args.out, "service_status", "user").strip()
    fail.saw("its own user", user)
    fail.expect(user and user.split(":")[2] not in ("0", "65534"),
                f"the service's user is not one of its own: {user!r}")
    fail.saw("the serving tarvod's status", " ".join(f"{k}={status.get(k)!r}"
                                                     for k in confined(args)))
    fail.saw("its command line", read(args.out, "service_status", "cmdline"))
    fail.expect(status.get("Name") == "tarvod", f"pid {read(args.out, 'service_status', 'pid')} "
                f"is not tarvod: {status.get('Name')}")
    for key, value in confined(args).items():
        fail.expect(status.get(key) == value, f"{key}: {status.get(key)!r}, not {value!r}")
    # Every descriptor it opened closes on exec (0-2 are systemd's: /dev/null, the journal).
    fds = [line.split(None, 2) for line in read(args.out, "service_status", "fds").splitlines()]
    fail.saw("its descriptors", "; ".join(" ".join(fd) for fd in fds))
    fail.expect(any("nvmem" in fd[-1] for fd in fds), f"no CMOS file among {fds}")
    leaky = [fd for fd in fds if len(fd) < 3 or int(fd[0]) > 2 and not int(fd[1], 8) & O_CLOEXEC]
    fail.expect(fds and not leaky, f"descriptors that survive an exec: {leaky}")
    passed = Step(args, "service_fd_refused")
    fail.saw("a call carrying a descriptor, as tester", passed.stdout.strip())
    fail.expect(passed.stdout.strip() == "org.freedesktop.DBus.Error.NotSupported",
                f"a descriptor sent to the service: {passed.describe()}")


def expect_refused(args, fail, name, how, said):
    """A Set that polkit refused: its line names why (`said`), nothing reached a port or the
    kernel's CMOS file (kept before and after the step)."""
    refused = Step(args, name)
    fail.saw(how, f"exit status {refused.status}: {refused.stdout}{refused.stderr}".strip())
    fail.expect(refused.status not in (0, None) and said in refused.stderr,
                f"{how}: {refused.describe()}")
    expect_no_program_access(fail, refused)
    before = open(os.path.join(args.out, f"{name}-before-nvmem"), "rb").read()
    after = open(os.path.join(args.out, f"{name}-after-nvmem"), "rb").read()
    fail.expect(before == after, f"{how}: the kernel's CMOS file changed")


def check_service_polkit(args, fail):
    expect_refused(args, fail, "service_set_refused",
                   "Set fan=low logo=enabled as tester, no rule", "not authorised")

    allowed = Step(args, "service_set_allowed")
    reply = busctl_json(allowed, fail)
    fail.saw("the same with a rule that allows both actions", json.dumps(reply))
    if reply is not None:
        fail.expect(reply[0] == ["fan=low", "logo=enabled"] and not reply[1] and not reply[2],
                    f"Set's answer: {reply}")
    accesses = allowed.program_accesses()
    fail.saw("its trace, CMOS left out", porttrace.describe(porttrace.without_cmos(accesses)))
    expect_like_sim(fail, accesses, sim_trace(args, "set", "fan=low", "logo=enabled"),
                    "the service's fan=low logo=enabled")
    before = bytes(NVMEM_FIRST) + open(os.path.join(
        args.out, "service_set_allowed-before-nvmem"), "rb").read()
    after = bytes(NVMEM_FIRST) + open(os.path.join(
        args.out, "service_set_allowed-after-nvmem"), "rb").read()
    fail.saw("CMOS byte 0x59 before / after", f"{before[0x59]:#04x} / {after[0x59]:#04x}")
    fail.expect(not before[0x59] & 0x40 and after[0x59] & 0x40,
                "logo=enabled did not reach the kernel's CMOS file")
    changed = [i for i in range(len(before)) if before[i] != after[i]]
    fail.saw("CMOS bytes changed", " ".join(f"{i:#04x}" for i in changed))
    for problem in cmos_checksum_problems(after):
        fail.expect(False, f"after the service's Set: {problem}")
    check_example_rule(args, fail)


def check_example_rule(args, fail):
    """The package's example polkit rule: a group member's live change goes through without a
    password, a BIOS one is still refused and writes nothing."""
    live = Step(args, "service_example_live")
    reply = busctl_json(live, fail)
    fail.saw("fan=middle as tester in group tarvo, the example rule", json.dumps(reply))
    fail.expect(reply is not None and reply[0] == ["fan=middle"], f"Set's answer: {reply}")
    expect_like_sim(fail, live.program_accesses(), sim_trace(args, "set", "fan=middle"),
                    "the example rule's fan=middle")
    expect_refused(args, fail, "service_example_bios", "logo=disabled under the example rule",
                   "io.github.tarvo.Tarvo.set-bios")


def check_service_watch(args, fail):
    watch = Step(args, "service_watch")
    said = watch.stdout.split()
    if not fail.expect(watch.status == 0 and len(said) == 3 and said[0] == "watched",
                       f"two watchers: {watch.describe()}"):
        return
    # Seconds from the first Watch to the last Unwatch, and while both surely watched.
    outer, inner = float(said[1]), float(said[2])
    readout = porttrace.without_cmos(sim_trace(args, "status"))
    accesses = porttrace.without_cmos(watch.program_accesses())
    count, rest = divmod(len(accesses), len(readout)) if readout else (0, 1)
    fail.saw("two watchers", f"{outer:.1f} s from the first Watch to the last Unwatch, "
                             f"{inner:.1f} s both: {len(accesses)} accesses, {count} readouts "
                             f"of {len(readout)} and {rest} more")
    # One a second from the first Watch, however many watch (one per watcher would be twice).
    if fail.expect(rest == 0 and int(inner) <= count <= int(outer) + 1,
                   f"not one readout a second for two watchers: {count} readouts and {rest} "
                   f"accesses more in {outer:.1f} s"):
        expect_like_sim(fail, accesses, readout * count, "the watchers' readouts")
    expect_no_program_access(fail, Step(args, "service_unwatched"))


def check_service_ends(args, fail):
    for step, how in (("service_idle_exit", "after its quiet minute"),
                      ("service_stop", "stopped by systemctl")):
        unit = fields(read(args.out, step, "unit"))
        fail.saw(how, " ".join(f"{k}={unit.get(k)}" for k in
                               ("ActiveState", "Result", "ExecMainCode", "ExecMainStatus")))
        fail.expect((unit.get("ActiveState"), unit.get("Result"), unit.get("ExecMainStatus"))
                    == ("inactive", "success", "0"),
                    f"{SERVICE} {how}: {unit}\n{read(args.out, step, 'unit-journal')}")
    again = busctl_json(Step(args, "service_again"), fail)
    fail.expect(again == [True, ""], f"started again by the next client: {again}")


def check_service_no_access(args, fail):
    step = Step(args, "service_no_access")
    access = busctl_json(step, fail)
    fail.saw("PortAccess with the lock held by another program", json.dumps(access))
    fail.expect(isinstance(access, list) and access[0] is False and "using the board" in access[1],
                f"PortAccess with the board taken: {access}")
    readings = busctl_json(Step(args, "service_no_readings"), fail)
    fail.expect(readings == {}, f"Readings without port access: {readings}")
    for name in ("service_no_access", "service_no_readings"):
        expect_no_program_access(fail, Step(args, name))
    status = dict(line.split(":", 1) for line in read(args.out, "service_no_access", "proc-status")
                  .splitlines() if ":" in line)
    status = {k: v.strip() for k, v in status.items()}
    fail.saw("its status", " ".join(f"{k}={status.get(k)!r}" for k in confined(args)))
    for key, value in confined(args).items():
        fail.expect(status.get(key) == value, f"without access, {key}: {status.get(key)!r}")
    unit = fields(read(args.out, "service_no_access", "unit"))
    fail.expect((unit.get("Result"), unit.get("ExecMainStatus")) == ("success", "0"),
                f"stopped without access: {unit}\n"
                f"{read(args.out, 'service_no_access', 'unit-journal')}")


def check_service_security(args, fail):
    text = read(args.out, "service_security", "stdout")
    overall = re.search(r"Overall exposure level for \S+: ([\d.]+) (\S+)", text)
    fail.saw("systemd-analyze security tarvod.service", overall.group(0) if overall else
             text + read(args.out, "service_security", "stderr"))
    if fail.expect(overall, "systemd-analyze security printed no overall exposure"):
        fail.expect(float(overall.group(1)) <= SERVICE_MOST_EXPOSURE,
                    f"{SERVICE} as loaded rates {overall.group(1)}, above {SERVICE_MOST_EXPOSURE}")

# The fan's registers: the output (duty) and the control register, whose bits 5-4 give the fan to
# the chip's own mode. In the emulated PC nothing answers there: every read is 0xFF.
FAN_OUTPUT, FAN_CONTROL = 0x03, 0x04
# What taking the fan writes there: the mode bits cleared from the 0xFF read, and full duty (the
# temperature reads 255 degrees: the undriven failsafe). What handing it back as found writes:
# the output first, then the mode as found.
FAN_TAKEN = [(FAN_CONTROL, 0xCF), (FAN_OUTPUT, 0xFF)]
FAN_HANDED_BACK = [(FAN_OUTPUT, 0xFF), (FAN_CONTROL, 0xFF)]


def fan_writes(step):
    return porttrace.monitor_writes(step.accesses, (FAN_OUTPUT, FAN_CONTROL))


def describe_writes(writes):
    return ", ".join(f"{reg:#04x}={value:#04x}" for reg, value in writes) or "none"


def expect_fan_step(args, fail, name, how, writes, record, unit_state):
    """One step of the fan cases: its exit status, the writes of the fan's registers in QEMU's
    trace, the record's size after it (empty: none) and the unit's ActiveState."""
    step = Step(args, name)
    found = fan_writes(step)
    fail.saw(how, f"fan register writes {describe_writes(found)}")
    fail.expect(step.status == 0, f"{how}: {step.describe()}")
    fail.expect(found == writes, f"{how}: wrote {describe_writes(found)}, not "
                f"{describe_writes(writes)}\n{read(args.out, name, 'unit-journal')[-2000:]}")
    size = read(args.out, name, "record-size").strip()
    fail.expect((size != "0") == record, f"{how}: the fan record holds {size} bytes")
    unit = fields(read(args.out, name, "unit"))
    fail.expect(unit.get("ActiveState") == unit_state,
                f"{how}: {SERVICE} is {unit.get('ActiveState')}, not {unit_state}: {unit}")
    return unit


def check_fan_control(args, fail):
    expect_fan_step(args, fail, "fan_start", "started with /etc/tarvo/fan.json", FAN_TAKEN, True,
                    "active")
    journal = read(args.out, "fan_start", "unit-journal")
    fail.expect("fan control: took the fan, found 0x03=0xFF 0x04=0xFF" in journal and
                "full duty: " in journal, f"the journal at the start:\n{journal[-2000:]}")
    # Held: each second reads the registers, writes nothing while the duty holds, and does not
    # take a chip that shows other bits than written for a change behind its back.
    held = Step(args, "fan_held")
    io = porttrace.monitor_register_io(held.accesses)
    checks = sum(1 for op, reg, _ in io if op == "r" and reg == FAN_CONTROL)
    fail.saw("4 s held", f"{checks} reads of 0x04, writes {describe_writes(fan_writes(held))}")
    fail.expect(checks >= 2 and not fan_writes(held),
                f"while held: {checks} checks of the mode, writes {describe_writes(fan_writes(held))}")
    status = Step(args, "fan_status")
    try:
        state = json.loads(status.stdout)
    except ValueError:
        state = None
    fail.saw("tarvoctl fan status --json as root", status.stdout.strip() or status.stderr.strip())
    fail.expect(isinstance(state, dict) and (state.get("state"), state.get("duty"),
                                             state.get("failsafe")) == ("on", 255, "undriven"),
                f"fan status through the system service: {status.describe()}")
    text = Step(args, "fan_status_text")
    fail.expect(text.status == 0 and re.search(r"^Fan control\s.*on", text.stdout, re.M),
                f"tarvoctl status: {text.describe()}")

    unit = expect_fan_step(args, fail, "fan_stop", "stopped by systemctl", FAN_HANDED_BACK, False,
                           "inactive")
    fail.expect((unit.get("Result"), unit.get("ExecMainStatus")) == ("success", "0") and
                "status=0" in unit.get("ExecStopPost", ""), f"stopped: {unit}")
    expect_fan_step(args, fail, "fan_start_again", "started again", FAN_TAKEN, True, "active")
    # Killed: the service writes nothing more; its ExecStopPost= hands the fan back from the
    # record, and Restart= starts it again, which takes the fan again.
    unit = expect_fan_step(args, fail, "fan_kill", "killed (SIGKILL), then ExecStopPost=, Restart=",
                           FAN_HANDED_BACK + FAN_TAKEN, True, "active")
    fail.saw("the unit after the kill", " ".join(f"{k}={unit.get(k)}" for k in
                                                   ("NRestarts", "MainPID")))
    # The unit now shows the new run's ExecStopPost= (not run yet): the journal shows the last.
    before = fields(read(args.out, "fan_start_again", "unit")).get("MainPID")
    fail.expect(unit.get("NRestarts") == "1" and unit.get("MainPID") not in ("0", before),
                f"after the kill (before it: MainPID={before}): {unit}")
    journal = read(args.out, "fan_kill", "unit-journal")
    fail.expect("did not hand the fan back; handed back now" in journal,
                f"the journal after the kill:\n{journal[-2000:]}")
    check_crash_loop(args, fail)


def check_crash_loop(args, fail):
    """Crash after crash: each handed back and taken again, until the start limit ends the loop
    with the fan handed back, the unit failed and the reason in the journal."""
    step = Step(args, "fan_crash_loop")
    found = fan_writes(step)
    fail.saw("killed until the start limit", f"fan register writes {describe_writes(found)}")
    cycles, rest = divmod(len(found) - len(FAN_HANDED_BACK), len(FAN_HANDED_BACK + FAN_TAKEN))
    fail.expect(step.status == 0 and cycles >= 1 and not rest and
                found == (FAN_HANDED_BACK + FAN_TAKEN) * cycles + FAN_HANDED_BACK,
                f"a crash loop wrote {describe_writes(found)}: {step.describe()}")
    size = read(args.out, "fan_crash_loop", "record-size").strip()
    fail.expect(size == "0", f"after the crash loop the fan record holds {size} bytes")
    unit = fields(read(args.out, "fan_crash_loop", "unit"))
    fail.saw("the unit then", " ".join(f"{k}={unit.get(k)}" for k in
                                       ("ActiveState", "Result", "NRestarts")))
    # systemd 252 keeps the last crash's Result (signal); the journal says why it gave up.
    fail.expect((unit.get("ActiveState"), unit.get("NRestarts")) == ("failed", "5"),
                f"after the crash loop: {unit}")
    journal = read(args.out, "fan_crash_loop", "unit-journal")
    fail.expect("Start request repeated too quickly" in journal,
                f"the journal after the crash loop:\n{journal[-2000:]}")


def life_step(args, fail, name, how, writes, state, running):
    """One step of the package's life: dpkg's or systemctl's status, the fan's writes in QEMU's
    trace, the unit's ActiveState and whether a tarvod runs; the unit as systemd shows it."""
    step = Step(args, name)
    found = fan_writes(step)
    pids = read(args.out, name, "tarvod-pids").split()
    fail.saw(how, f"fan register writes {describe_writes(found)}; tarvod {pids or 'none'}; "
             f"package {read(args.out, name, 'package').strip()}")
    fail.expect(step.status == 0, f"{how}: {step.describe()}")
    fail.expect(found == writes, f"{how}: wrote {describe_writes(found)}, not "
                f"{describe_writes(writes)}\n{read(args.out, name, 'unit-journal')[-2000:]}")
    unit = fields(read(args.out, name, "unit"))
    fail.expect(unit.get("ActiveState") == state, f"{how}: {SERVICE} is {unit}")
    fail.expect(bool(pids) == running, f"{how}: tarvod processes {pids}")
    return unit


def check_lifecycle(args, fail):
    """Install, enable, upgrade, remove, purge: the fan handed back by the program that took it
    before its files change, taken again by the new one, nothing left running or installed but
    the system user."""
    life_step(args, fail, "life_install", "dpkg -i (not enabled: not started)", [], "inactive",
              False)
    enabled = life_step(args, fail, "life_enable", "systemctl enable --now", FAN_TAKEN,
                        "active", True)
    upgraded = life_step(args, fail, "life_upgrade", "dpkg -i of a higher version",
                         FAN_HANDED_BACK + FAN_TAKEN, "active", True)
    fail.expect(upgraded.get("MainPID") not in ("0", enabled.get("MainPID")),
                f"the upgrade did not start a new tarvod: {enabled} {upgraded}")
    fail.expect(read(args.out, "life_upgrade", "package").strip().endswith("+1"),
                f"after the upgrade: {read(args.out, 'life_upgrade', 'package')}")
    life_step(args, fail, "life_remove", "dpkg -r", FAN_HANDED_BACK, "inactive", False)
    life_step(args, fail, "life_purge", "dpkg -P", [], "inactive", False)
    left = read(args.out, "life_purge", "left").split()
    fail.saw("left after the purge", " ".join(left) or "nothing")
    fail.expect(not left, f"files of the package left after the purge: {left}")
    user = read(args.out, "life_purge", "user").strip()
    fail.saw("the system user after the purge", user)
    fail.expect(user, "the service's system user went with the purge (Debian keeps it)")


CHECKS = {"apply_at_boot": check_apply_at_boot, "apply_refused": check_apply_refused,
          "security": check_security, "seccomp": check_seccomp, "polkit": check_polkit,
          "service_activation": check_service_activation,
          "service_confined": check_service_confined, "service_polkit": check_service_polkit,
          "service_watch": check_service_watch, "service_no_access": check_service_no_access,
          "service_ends": check_service_ends, "service_security": check_service_security,
          "fan_control": check_fan_control, "lifecycle": check_lifecycle}
