#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The release package on a real kernel: one emulated PC (QEMU, no KVM needed) boots Debian's
kernel with this machine's root as its own, installs the package and runs guest/scenarios.sh,
while QEMU records every port access the guest makes. `boot` runs the guest once (the ctest
fixture); each other command checks one scenario from what the guest left behind: what a user
saw (output, exit status, files) and what reached the hardware (the port trace). The
`systemd.*` commands are the second kind of boot, with systemd as PID 1 (systemd_boot.py)."""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile

import porttrace
import systemd_boot
from emulated import (FILTER_TESTS_COMM, HERE, NVMEM_FIRST, TESTS, Report, Step, cmos_checksum_problems, cmos_pairs,
                      expect_like_sim, expect_no_program_access, fresh_out, init_said, read,
                      sim_trace, start_guest)

ACTION = "io.github.tarvo.Tarvo.set-bios"
TARVOD = "/usr/libexec/tarvo/tarvod"
# What the retired root helper installed: no package may bring it back.
RETIRED = ("/usr/libexec/tarvo/tarvo-helper", "/usr/libexec/tarvo/tarvo-sim-helper",
           "/usr/share/polkit-1/actions/io.github.tarvo.Tarvo.policy",
           "/usr/share/man/man8/tarvo-helper.8.gz")
BOOT_TIMEOUT = 2400  # seconds for both boots and every scenario; ctest's own is longer

# What the readings are when every monitor register reads 0xFF and the clock word 0xFFFF (no
# device answers these ports in the emulated PC): the board's formulas, worked out by hand.
READINGS_OF_FF = {
    "cpu_temperature_celsius": 255,
    "cpu_fan_rpm": 1350000 // 255 // 8,   # 661
    "cpu_clock_mhz": int(127 * 193.75 / 511),  # N=127, M=511: 48
    "cpu_voltage_mv": 255 * 8,
    "memory_voltage_mv": 255 * 16,
    "chipset_voltage_mv": 255 * 8,
    "plus_12v_mv": 255 * 8 * 66 // 10,
}


def make_probe(out):
    """A folder under /tmp, with a space in its name, shared like the checkout: the guest's own
    /tmp hides the host's, so what the guest reads there shows that a checkout or build tree
    under /tmp is seen in the guest (vm.paths)."""
    probe = tempfile.mkdtemp(prefix="tarvo vm probe ", dir="/tmp")
    token = os.urandom(8).hex()
    for where in (probe, os.path.join(out, "probe")):
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, "token"), "w") as f:
            f.write(token + "\n")
    return probe


def boot(args, fail):
    deb, filter_tests = fresh_out(args)
    probe = make_probe(args.out)
    try:
        start_guest(args, fail, os.path.join(HERE, "guest", "scenarios.sh"),
                    {"DEB": deb, "FILTER_TESTS": filter_tests, "PROBE": probe},
                    [TESTS, os.path.dirname(deb), os.path.dirname(filter_tests), probe])
    finally:
        shutil.rmtree(probe, ignore_errors=True)
    boots = read(args.out, "boots").strip()
    fail.expect(boots == "2", f"the guest booted {boots or 0} times, expected 2 (one reboot)"
                + "".join(f"\n    {line}" for line in init_said(args.out)))
    if not fail.expect(os.path.exists(os.path.join(args.out, "done")),
                       "the guest did not reach its last scenario"):
        with open(os.path.join(args.out, "serial.log"), errors="replace") as console:
            print("".join(console.readlines()[-40:]))


def check_paths(args, fail):
    expected = read(args.out, "probe", "token")
    seen = read(args.out, "probe", "seen")
    fail.expect(expected and seen == expected,
                f"the guest read {seen.strip() or 'nothing'} from a shared folder under the host's "
                f"/tmp, which holds {expected.strip()}: {read(args.out, 'probe', 'stderr')}")


def check_install(args, fail):
    step = Step(args, "install")
    fail.expect(step.status == 0, f"apt-get install: {step.describe()}")
    files = set(read(args.out, "install", "files").split())
    for wanted in ("/usr/bin/tarvo", "/usr/bin/tarvo-sim", "/usr/bin/tarvoctl", TARVOD,
                   "/usr/share/polkit-1/actions/io.github.tarvo.Tarvo1.policy"):
        fail.expect(wanted in files, f"dpkg -L tarvo lacks {wanted}")
    for retired in RETIRED:
        fail.expect(retired not in files, f"dpkg -L tarvo lists {retired}")
    pkaction = read(args.out, "install", "pkaction")
    fail.expect(read(args.out, "install", "pkaction-status").strip() == "0",
                f"pkaction failed: {pkaction}")
    fail.expect(re.search(rf"^{re.escape(ACTION)}:$", pkaction, re.M),
                f"pkaction does not show {ACTION}: {pkaction}")


def check_status(args, fail):
    step = Step(args, "status")
    if not fail.expect(step.status == 0, f"tarvoctl status --json: {step.describe()}"):
        return
    report = json.loads(step.stdout)
    fail.expect(report["readings"] == READINGS_OF_FF,
                f"readings {report['readings']}, the formulas give {READINGS_OF_FF}")
    nvmem = open(os.path.join(args.out, "status-nvmem"), "rb").read()
    fail.expect(len(nvmem) == 242, f"the kernel's CMOS file has {len(nvmem)} bytes, expected 242")
    dump = Step(args, "dump")
    if fail.expect(dump.status == 0, f"tarvoctl cmos dump --json: {dump.describe()}"):
        image = bytes(json.loads(dump.stdout)["bytes"])
        fail.expect(image[NVMEM_FIRST:] == nvmem,
                    "the CMOS bytes tarvoctl shows differ from the kernel's CMOS file at "
                    + ", ".join(f"{NVMEM_FIRST + i:#04x}" for i in range(len(nvmem))
                                if image[NVMEM_FIRST + i] != nvmem[i]))

    accesses = step.program_accesses()
    expect_like_sim(fail, accesses, sim_trace(args, "status", "--json"), "status")
    pairs, problem = cmos_pairs(accesses)
    if fail.expect(pairs is not None, f"status: CMOS traffic is not the driver's: {problem}"):
        # Two whole reads of the file, as the service makes them: its image at start, then the
        # checksums read now; every byte the file holds, in file order, each time.
        read_bytes = [(0x70 if index < 0x80 else 0x72, index) for index in range(NVMEM_FIRST, 0x100)]
        fail.expect([(port, index) for port, index, _ in pairs] == 2 * read_bytes,
                    f"status read CMOS indices {[hex(i) for _, i, _ in pairs][:16]}..., "
                    f"expected 0x0e..0xff twice")
        fail.expect(all(not data.write for _, _, data in pairs), "status wrote to CMOS")


def check_logo(args, fail):
    step = Step(args, "logo")
    fail.expect(step.status == 0 and "restart needed" in step.stdout,
                f"tarvoctl set logo=disabled: {step.describe()}")
    before = open(os.path.join(args.out, "status-nvmem"), "rb").read()
    after = open(os.path.join(args.out, "logo-nvmem"), "rb").read()
    image = bytes(NVMEM_FIRST) + after
    fail.expect(image[0x59] & 0x40 == 0 and before[0x59 - NVMEM_FIRST] & 0x40,
                f"byte 0x59 {before[0x59 - NVMEM_FIRST]:#04x} -> {image[0x59]:#04x}: "
                "the logo bit (0x40) was not cleared")
    for problem in cmos_checksum_problems(image):
        fail.expect(False, f"after set logo=disabled: {problem}")
    pairs, problem = cmos_pairs(step.program_accesses())
    fail.expect(pairs is not None, f"logo: CMOS traffic is not the driver's: {problem}")
    verify = Step(args, "verify")
    fail.expect(verify.status == 0, f"tarvoctl cmos verify: {verify.describe()}")


def check_reboot(args, fail):
    after = open(os.path.join(args.out, "reboot-nvmem"), "rb").read()
    logo = open(os.path.join(args.out, "logo-nvmem"), "rb").read()
    fail.expect(after == logo, "the kernel's CMOS file changed across the reboot")
    verify = Step(args, "after_reboot_verify")
    fail.expect(verify.status == 0, f"cmos verify after the reboot: {verify.describe()}")
    status = Step(args, "after_reboot_status")
    if fail.expect(status.status == 0, f"status after the reboot: {status.describe()}"):
        fail.expect(json.loads(status.stdout)["bios"]["logo"] == "disabled",
                    f"after the reboot the logo is {json.loads(status.stdout)['bios']['logo']}")


def check_clock(args, fail):
    # The clock acts at once; its record goes to CMOS's second bank (0xD8), which QEMU's RTC does
    # not hold (writes there vanish). The rescue route reads back what it writes, as the board
    # service does, and rightly says the record was not applied: status 3, partly applied.
    step = Step(args, "clock")
    fail.expect(step.status == 3 and step.stdout == "applied cpu-clock=280 (the clock)\n"
                and "not applied: cpu-clock=280 (its record in CMOS)" in step.stderr,
                f"tarvoctl set cpu-clock=280: {step.describe()}")
    accesses = step.program_accesses()
    writes = [a for a in accesses if a.port == 0x1808 and a.write]
    sim_writes = [a for a in sim_trace(args, "set", "cpu-clock=280")
                  if a.port == 0x1808 and a.write]
    fail.expect(len(sim_writes) == 1, f"the simulated board got {len(sim_writes)} clock writes")
    fail.expect([(w.size, w.value) for w in writes] == [(2, sim_writes[0].value)],
                f"clock register writes {porttrace.describe(writes)}, the search gives "
                f"{porttrace.describe(sim_writes)}")
    word = sim_writes[0].value
    mhz = int((word >> 9) * 193.75 / (word & 0x1FF)) if word & 0x1FF else 0
    fail.expect(abs(mhz - 280) <= 1, f"the search's word {word:#06x} stands for {mhz} MHz")


def check_monitor(args, fail):
    step = Step(args, "monitor")
    fail.expect(step.status == 0, f"tarvoctl monitor --count 3: {step.describe()}")
    lines = step.stdout.splitlines()
    fail.expect(len(lines) == 3, f"{len(lines)} samples, expected 3")
    for line in lines:
        sample = json.loads(line)
        sample.pop("time", None)
        fail.expect(sample == READINGS_OF_FF, f"sample {sample}, the formulas give {READINGS_OF_FF}")
    guest = porttrace.without_cmos(step.program_accesses())
    sim = porttrace.without_cmos(sim_trace(args, "monitor", "--count", "3", "--format", "json"))
    fail.expect(len(sim) == 3 * 25, f"the simulated board saw {len(sim)} accesses for 3 ticks")
    problem = porttrace.compare_with_sim(guest, sim)
    fail.expect(problem is None, f"monitor: {problem}")


def check_refusals(args, fail):
    # A user without a system bus: one line of what is missing, nothing opened.
    user = Step(args, "no_bus_user")
    fail.expect(user.status == 2 and user.stdout == "" and len(user.stderr.splitlines()) == 1
                and "no system bus" in user.stderr and "only root" in user.stderr,
                f"a user without a system bus: {user.describe()}")
    expect_no_program_access(fail, user)

    not_board = Step(args, "not_board")
    fail.expect(not_board.status == 2 and "not the board" in not_board.stderr,
                f"without the board's ids: {not_board.describe()}")
    expect_no_program_access(fail, not_board)

    locked = Step(args, "locked")
    fail.expect(locked.status == 2 and "Another tarvo program" in locked.stderr,
                f"second program: {locked.describe()}")
    expect_no_program_access(fail, locked)

    lockdown = Step(args, "lockdown")
    fail.expect("[integrity]" in read(args.out, "lockdown", "mode"),
                f"lockdown mode: {read(args.out, 'lockdown', 'mode')}")
    fail.expect(lockdown.status == 2 and "lockdown" in lockdown.stderr,
                f"under lockdown: {lockdown.describe()}")
    expect_no_program_access(fail, lockdown)

    claimed = Step(args, "claimed")
    ioports = read(args.out, "claimed-ioports")
    fail.expect(re.search(r"^\s*0290-0297 : serial$", ioports, re.M),
                f"the serial port's claim is not in /proc/ioports:\n{ioports}")
    fail.expect("hardware monitor" in claimed.stderr + claimed.stdout,
                f"a driver on the monitor's ports: {claimed.describe()}")
    monitor = [a for a in claimed.accesses if a.port in (0x295, 0x296)]
    fail.expect(not monitor, f"the program reached the claimed monitor ports: "
                             f"{porttrace.describe(monitor[:8])}")


def check_window(args, fail):
    allowed = Step(args, "window_allowed")
    where = os.path.join(args.out, "window_allowed")
    fail.expect(allowed.status == 0, f"the window with polkit's yes: {allowed.describe()}")
    fail.expect(read(where, "tarvo.status").strip() == "0",
                f"tarvo ended with {read(where, 'tarvo.status').strip() or 'nothing'}: "
                f"{read(where, 'tarvo.stderr')}")
    for picture in ("window", "restart-message"):
        path = os.path.join(where, f"{picture}.png")
        if fail.expect(os.path.exists(path), f"no screenshot {picture}.png"):
            print(f"screenshot: {path}")
    before = open(os.path.join(args.out, "window-before-nvmem"), "rb").read()
    after = bytes(NVMEM_FIRST) + open(os.path.join(args.out, "window-after-nvmem"), "rb").read()
    fail.expect(before[0x59 - NVMEM_FIRST] & 0x40 and not after[0x59] & 0x40,
                f"byte 0x59 {before[0x59 - NVMEM_FIRST]:#04x} -> {after[0x59]:#04x}: the window's "
                "Disable did not reach the kernel's CMOS file")
    for problem in cmos_checksum_problems(after):
        fail.expect(False, f"after the window's write-back: {problem}")
    accesses = allowed.program_accesses()
    pairs, problem = cmos_pairs(accesses)
    fail.expect(pairs is not None, f"window: CMOS traffic is not the driver's: {problem}")
    # Everything else is the once-a-second readout: whole ticks, each the simulated board's.
    tick = porttrace.without_cmos(sim_trace(args, "monitor", "--count", "1"))
    ticks = porttrace.without_cmos(accesses)
    count = len(ticks) // max(len(tick), 1)
    fail.expect(count >= 1 and len(ticks) == count * len(tick),
                f"the window's readout made {len(ticks)} accesses, not whole ticks of {len(tick)}")
    problem = porttrace.compare_with_sim(ticks, tick * count)
    fail.expect(problem is None, f"the window's readout: {problem}")

    refused = Step(args, "window_refused")
    where = os.path.join(args.out, "window_refused")
    fail.expect(refused.status == 0, f"the window with polkit's no: {refused.describe()}")
    fail.expect(read(where, "tarvo.status").strip() == "0",
                f"tarvo ended with {read(where, 'tarvo.status').strip() or 'nothing'}: "
                f"{read(where, 'tarvo.stderr')}")
    path = os.path.join(where, "not-saved.png")
    if fail.expect(os.path.exists(path), "no screenshot of the message that it was not saved"):
        print(f"screenshot: {path}")
    before = open(os.path.join(args.out, "window_refused-before-nvmem"), "rb").read()
    after = open(os.path.join(args.out, "window_refused-after-nvmem"), "rb").read()
    fail.expect(before == after, "the kernel's CMOS file changed under polkit's no")
    # Reading needs no password: the readout ticks, and nothing else reaches the board's ports.
    ticks = porttrace.without_cmos(refused.program_accesses())
    count = len(ticks) // max(len(tick), 1)
    fail.expect(len(ticks) == count * len(tick) and
                porttrace.compare_with_sim(ticks, tick * count) is None,
                f"with polkit's no, the window's accesses are not whole readout ticks: "
                f"{porttrace.describe(ticks[:12])}")


# The serving service as the kernel shows it (guest/process_status.sh): the user nobody (65534
# in Debian, group nogroup), no supplementary groups, no capabilities, no way back to privileges,
# and its own system call filter (Seccomp 2: filter mode).
CONFINED = {
    "Uid": "65534 65534 65534 65534", "Gid": "65534 65534 65534 65534", "Groups": "",
    "CapPrm": "0000000000000000", "CapEff": "0000000000000000",
    "NoNewPrivs": "1", "Seccomp": "2", "Seccomp_filters": "1",
}


def check_confined(args, fail):
    # The service's filter tests on Debian's kernel: an attacker's next steps and every call
    # number end the process (nothing reaches a real port).
    tests = Step(args, "filter_tests")
    fail.expect(tests.status == 0, f"the filter's tests on the guest's kernel: {tests.describe()}")
    expect_no_program_access(fail, tests)
    # Every run of the service in both boots (the window's) ended without a call outside its
    # filter: the kernel logs each such kill (type 1326, the process name cut to 15 characters),
    # as the tests' own kills, logged after, show it does.
    def killed(log):
        return re.findall(r'type=1326 .*?comm="([^"]*)"', read(args.out, log))
    fail.expect("tarvod" not in killed("dmesg-boot1") + killed("dmesg-boot2"),
                "the kernel killed tarvod for a system call outside its filter:\n"
                + "".join(line + "\n" for log in ("dmesg-boot1", "dmesg-boot2")
                          for line in read(args.out, log).splitlines()
                          if "type=1326" in line))
    fail.expect(FILTER_TESTS_COMM in killed("dmesg-filter-tests"),
                "the guest's kernel logged none of the filter tests' kills, so its log cannot "
                "show the service's")

    # The board service the system bus started for the window (without systemd: the service's
    # own confinement alone): its own system user (made by the package's postinst), so any one
    # id of neither root nor nobody, in all four places.
    text = read(args.out, "service-status-window")
    fields = {}
    for line in text.splitlines():
        name, _, value = line.partition(":")
        fields[name] = " ".join(value.split())
    uid, gid = ((fields.get(key) or "?").split()[0] for key in ("Uid", "Gid"))
    fail.expect(not {uid, gid} & {"0", "65534", "?"},
                f"the board service started for the window runs as {uid}:{gid}, not as its own user")
    expected = dict(CONFINED, Uid=" ".join([uid] * 4), Gid=" ".join([gid] * 4))
    fail.expect(fields == expected, f"the board service started for the window while it serves: "
                                    f"{fields or text!r}, expected {expected}")


CHECKS = {
    "boot": boot, "paths": check_paths, "install": check_install, "status": check_status,
    "monitor": check_monitor, "clock": check_clock, "logo": check_logo, "reboot": check_reboot,
    "refusals": check_refusals, "window": check_window, "confined": check_confined,
    "systemd.boot": systemd_boot.boot,
    **{f"systemd.{name}": check for name, check in systemd_boot.CHECKS.items()},
}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=CHECKS)
    parser.add_argument("--out", required=True, help="what the guest leaves behind")
    parser.add_argument("--cache", help="kernel and initramfs")
    parser.add_argument("--deb-dir", help="where package.build put the release package")
    parser.add_argument("--filter-tests", help="the service's system call filter tests, which "
                        "also run on the guest's kernel")
    parser.add_argument("--timeout", type=int, default=BOOT_TIMEOUT)
    arguments = parser.parse_args()
    failures = Report()
    CHECKS[arguments.check](arguments, failures)
    failures.finish(arguments.check)
