# SPDX-License-Identifier: GPL-3.0-or-later
"""What both kinds of guest boot share: the emulated PC started on Debian's kernel with this
machine's root as its own (guest/init), what it leaves behind read back as steps (output, exit
status, the port accesses between the step's markers), and the simulated board's accesses for
the same command to compare with."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)  # the guest's scripts and the end-to-end harness they import
sys.path.insert(0, os.path.join(HERE, "..", "package"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from pkgcheck import Failures, run, the_deb  # noqa: E402

import board  # noqa: E402

import porttrace  # noqa: E402

NVMEM_FIRST = 0x0E  # the kernel's CMOS file starts at CMOS byte 0x0E
# The service's filter tests as the kernel's log names a process of theirs: the first 15
# characters of tarvo_service_filter_tests.
FILTER_TESTS_COMM = "tarvo_service_f"
STALL = 600  # seconds without a new step: the longest (the window) takes 2-4 minutes under load


def fresh_out(args):
    """Empties the results folder and prepares what the guest boots; the release package and
    the service's system call filter tests, as real paths, and the package unpacked on this machine, whose simulated
    board the checks compare with."""
    args.out, args.cache = os.path.abspath(args.out), os.path.abspath(args.cache)
    run([os.path.join(HERE, "make_guest.sh"), args.cache])
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    deb = os.path.realpath(the_deb(args.deb_dir))
    run(["dpkg-deb", "-x", deb, os.path.join(args.out, "unpacked")])
    return deb, os.path.realpath(args.filter_tests)


def shared_folders(*paths):
    """The host folders the guest sees at their own paths (guest/init binds them over its own
    mounts), each once: a folder inside another one on the list is seen already."""
    kept = []
    for folder in sorted({os.path.realpath(path) for path in paths}):
        if "\n" in folder:
            raise SystemExit(f"the guest cannot be given a path with a line break: {folder!r}")
        if not any(folder == k or folder.startswith(k.rstrip("/") + "/") for k in kept):
            kept.append(folder)
    return kept



def init_said(out):
    """What the guest's init said on the console when it could not start the run."""
    return [line.strip() for line in read(out, "serial.log").splitlines()
            if line.startswith("guest init:")]



def start_guest(args, fail, script, config, folders, append="", qemu=()):
    """Boots the guest, which runs `script` as root with `config` (shell variables) in
    /vm-out/config and the host's `folders` seen at their own paths, until QEMU ends; its exit
    status, None when the guest was given up. `append`: more of the kernel's command line;
    `qemu`: more of QEMU's."""
    with open(os.path.join(args.out, "config"), "w") as f:
        f.writelines(f"{name}={shlex.quote(value)}\n" for name, value in config.items())
    with open(os.path.join(args.out, "host-paths"), "w") as f:
        f.writelines(folder + "\n" for folder in shared_folders(*folders))
    with open(os.path.join(args.out, "run"), "w") as f:
        f.write(os.path.realpath(script) + "\n")
    raw_trace = os.path.join(args.out, "trace.raw")
    serial = os.path.join(args.out, "serial.log")
    command = [
        "qemu-system-x86_64", "-M", "pc", "-smp", "1", "-m", "1024",
        "-nographic", "-vga", "none", "-nic", "none", "-monitor", "none",
        # Reboot stays inside this process (the emulated RTC keeps its CMOS), power-off ends it.
        "-kernel", os.path.join(args.cache, "vmlinuz"),
        "-initrd", os.path.join(args.cache, "initrd.gz"),
        "-append", f"console=ttyS0 loglevel=5 panic=-1 {append}".strip(),
        "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", f"local,path={args.out.replace(',', ',,')},mount_tag=out,security_model=none",
        "-smbios", "type=1,manufacturer=PZ,product=MCP61",
        "-trace", "memory_region_ops_*", "-D", raw_trace, *qemu,
    ]
    started = time.monotonic()
    with open(serial, "w") as console:
        guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=console,
                                 stderr=subprocess.STDOUT)
        stalled = watch(guest, os.path.join(args.out, "timeline"), args.timeout)
        if stalled:
            guest.kill()
            guest.wait()
            fail.expect(False, stalled)
    print(f"the guest ran {time.monotonic() - started:.0f} s (QEMU's exit status "
          f"{guest.returncode})")
    if os.path.exists(raw_trace):
        porttrace.keep_port_accesses(raw_trace, os.path.join(args.out, "ports.txt"))
        os.remove(raw_trace)
    return None if stalled else guest.returncode



def watch(guest, timeline, timeout):
    """Waits for the guest to power off; None when it did, else why it was given up: the whole
    run took longer than `timeout`, or no step began for STALL seconds."""
    start = last = time.monotonic()
    size = 0
    while guest.poll() is None:
        now = time.monotonic()
        grown = os.path.getsize(timeline) if os.path.exists(timeline) else 0
        if grown != size:
            size, last = grown, now
        if now - start > timeout:
            return f"the guest did not finish within {timeout} s"
        if now - last > STALL:
            steps = read(os.path.dirname(timeline), "timeline").split()
            return (f"the guest made no progress for {STALL} s after "
                    f"{steps[-1] if steps else 'starting'}")
        time.sleep(1)
    return None



def read(out, *parts):
    path = os.path.join(out, *parts)
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()



class Step:
    """What one guest step left: output, exit status and the accesses between its markers."""

    def __init__(self, args, name):
        self.name = name
        self.stdout = read(args.out, name, "stdout")
        self.stderr = read(args.out, name, "stderr")
        status = read(args.out, name, "status").strip()
        self.status = int(status) if status else None
        self.accesses = porttrace.step_accesses(args.out, name)

    def program_accesses(self):
        return [a for a in self.accesses if a.port in porttrace.PROGRAM_PORTS]

    def describe(self):
        return f"{self.name}: exit status {self.status}\n{self.stdout}{self.stderr}"



def sim_trace(args, *command):
    """The accesses of a tarvoctl command on the simulated board of the same package, from the
    factory state, as TARVO_SIM_TRACE records them."""
    ctl = os.path.join(args.out, "unpacked", "usr", "bin", "tarvoctl")
    with tempfile.TemporaryDirectory() as work:
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVO_")}
        env.update(TARVO_SIM_BOARD=os.path.join(work, "board.json"),
                   TARVO_SIM_TRACE=os.path.join(work, "trace.txt"))
        result = run([ctl, "--sim", *command], env=env, check=False)
        if result.returncode != 0:
            raise SystemExit(f"tarvoctl --sim {' '.join(command)}: {result.returncode} "
                             f"{result.stdout}{result.stderr}")
        return porttrace.read_sim_trace(os.path.join(work, "trace.txt"))



def expect_like_sim(fail, guest, sim, what):
    """The guest's Super I/O, monitor and clock accesses against the simulated board's, access
    by access; CMOS is left out (the guest reaches it through the kernel's file)."""
    problem = porttrace.compare_with_sim(porttrace.without_cmos(guest), porttrace.without_cmos(sim))
    fail.expect(problem is None, f"{what}: {problem}")



def expect_no_program_access(fail, step):
    touched = step.program_accesses()
    fail.expect(not touched, f"{step.name}: the refused program reached the ports: "
                             f"{porttrace.describe(touched[:8])}")



def cmos_pairs(accesses):
    """The kernel driver's CMOS traffic as (bank, index, data access) triples; None and the
    reason when an access is not one index write followed by one data access of its bank."""
    pairs, i = [], 0
    cmos = [a for a in accesses if a.port in porttrace.CMOS_PORTS]
    while i < len(cmos):
        index = cmos[i]
        if index.port not in (0x70, 0x72) or not index.write:
            return None, f"{porttrace.describe([index])} where an index write belongs"
        if index.port == 0x70 and index.value & 0x80:
            return None, f"{porttrace.describe([index])} sets the NMI bit"
        if i + 1 >= len(cmos) or cmos[i + 1].port != index.port + 1:
            return None, f"{porttrace.describe([index])} is not followed by its data access"
        pairs.append((index.port, index.value, cmos[i + 1]))
        i += 2
    return pairs, None



def cmos_checksum_problems(image):
    """The board's two CMOS checksums, summed independently of the program: bytes 0x10-0x2D
    into 0x2E/0x2F and 0x46-0x7A into 0x7B/0x7C, high byte first."""
    return [f"checksum at {at:#04x} holds {stored:#06x}, the bytes sum to {computed:#06x}"
            for at, (stored, computed) in zip((0x2E, 0x7B), board.checksums(image))
            if computed != stored]


class Report(Failures):
    """A check's failures, and what it relied on, printed as the check goes."""

    @staticmethod
    def saw(what, text):
        text = text.rstrip("\n")
        print(f"  {what}:" + ("".join(f"\n    {line}" for line in text.splitlines())
                              if "\n" in text else f" {text}"))
