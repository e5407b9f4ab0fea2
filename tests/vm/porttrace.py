# SPDX-License-Identifier: GPL-3.0-or-later
"""Port accesses: QEMU's trace of the emulated PC (memory_region_ops_read/write), cut into the
guest's steps by their markers, and the simulated board's TARVO_SIM_TRACE of the same command."""
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import board  # noqa: E402

MARKER_PORT = 0xF10  # guest/scenarios.sh writes its step markers here
# Where /dev/port is closed (lockdown), a marker goes to the serial console as a line instead;
# the kept trace has it at the place where its last character left the guest.
CONSOLE_PORT = 0x3F8
CONSOLE_MARKER = re.compile(r"tarvo-vm-mark (\d+)\r?$")
CMOS_PORTS = frozenset(board.CMOS_PORTS)
# Every port the program drives: Super I/O, CMOS, hardware monitor, clock register.
PROGRAM_PORTS = frozenset({0x2E, 0x2F, 0x295, 0x296, 0x1808, 0x1809} | CMOS_PORTS)
# The data port behind each index port: a data access belongs to the register last indexed.
INDEX_OF_DATA = {0x2F: 0x2E, 0x296: 0x295, 0x71: 0x70, 0x73: 0x72}
# QEMU's names of the I/O regions behind those ports in the pc machine: no device ('io') and
# the RTC. Memory-mapped regions have their own names and offsets and are left out.
IO_REGIONS = ("io", "rtc", "rtc-index")

TRACE_LINE = re.compile(r"memory_region_ops_(read|write) cpu -?\d+ mr 0x[0-9a-f]+ "
                        r"addr (0x[0-9a-f]+) value (0x[0-9a-f]+) size (\d+) name '([^']*)'")


@dataclass(frozen=True)
class Access:
    write: bool
    port: int
    value: int
    size: int

    def __str__(self):
        op = ("out" if self.write else "in") + ("b" if self.size == 1 else "w")
        return f"{op} {self.port:#06x} {self.value:#0{2 + 2 * self.size}x}"


def describe(accesses):
    return ", ".join(map(str, accesses)) or "none"


def keep_port_accesses(raw_trace, kept):
    """Reduces QEMU's trace (megabytes of memory-mapped traffic) to the accesses of the
    program's ports and the markers, one 'w|r PORT VALUE SIZE' line each, in order."""
    wanted = PROGRAM_PORTS | {MARKER_PORT}
    console = ""
    with open(raw_trace, errors="replace") as source, open(kept, "w") as target:
        for line in source:
            match = TRACE_LINE.search(line)
            if not match:
                continue
            port = int(match.group(2), 16)
            size = int(match.group(4))
            value = int(match.group(3), 16) & ((1 << 8 * size) - 1)
            if match.group(5) == "serial" and port == CONSOLE_PORT and match.group(1) == "write":
                if value == 0x0A:
                    marker = CONSOLE_MARKER.search(console)
                    if marker:
                        target.write(f"w {MARKER_PORT:#x} {int(marker.group(1)):#x} 1\n")
                    console = ""
                else:
                    console = (console + chr(value))[-64:]
                continue
            if match.group(5) not in IO_REGIONS or port not in wanted:
                continue
            target.write(f"{match.group(1)[0]} {port:#x} {value:#x} {size}\n")


def read_port_accesses(kept):
    accesses = []
    with open(kept) as source:
        for line in source:
            op, port, value, size = line.split()
            accesses.append(Access(op == "w", int(port, 16), int(value, 16), int(size)))
    return accesses


def step_accesses(out, name):
    """The accesses between the markers of one step."""
    ids = {}
    steps = os.path.join(out, "steps")
    if os.path.exists(steps):
        with open(steps) as lines:
            for line in lines:
                number, step = line.split()
                ids[step] = int(number)
    trace = os.path.join(out, "ports.txt")
    if name not in ids or not os.path.exists(trace):
        raise SystemExit(f"step {name} did not run in the guest (or the trace is missing)")
    begin, end = 2 * ids[name], 2 * ids[name] + 1
    accesses = read_port_accesses(trace)
    markers = [i for i, a in enumerate(accesses) if a.write and a.port == MARKER_PORT]
    starts = [i for i in markers if accesses[i].value == begin]
    if len(starts) != 1:
        raise SystemExit(f"step {name}: {len(starts)} opening markers in the trace")
    after = [i for i in markers if i > starts[0] and accesses[i].value == end]
    if not after:
        raise SystemExit(f"step {name}: no closing marker in the trace")
    return [a for a in accesses[starts[0] + 1:after[0]] if a.port != MARKER_PORT]


def read_sim_trace(path):
    """The accesses TARVO_SIM_TRACE recorded at `path` (none when there is no such file)."""
    return [Access(a.op.startswith("out"), a.port, a.value, 2 if a.op.endswith("w") else 1)
            for a in board.read_trace(Path(path))]


MONITOR_INDEX, MONITOR_DATA = 0x295, 0x296


def monitor_register_io(accesses):
    """The hardware monitor's register accesses: ('w'|'r', register, value) for each data access,
    the register being the index last written (reads as QEMU answered them)."""
    index, found = None, []
    for a in accesses:
        if a.port == MONITOR_INDEX and a.write:
            index = a.value
        elif a.port == MONITOR_DATA and index is not None:
            found.append(("w" if a.write else "r", index, a.value))
    return found


def monitor_writes(accesses, registers):
    """(register, value) of each write to one of `registers`, in order."""
    return [(reg, value) for op, reg, value in monitor_register_io(accesses)
            if op == "w" and reg in registers]


def without_cmos(accesses):
    return [a for a in accesses if a.port not in CMOS_PORTS]


def compare_with_sim(guest, sim):
    """None when the guest's accesses are the simulated board's, access by access: the same
    operation, port and width everywhere, the same value for every write except one to a
    register read before it was written (its value is computed from the read, which is 0xFF in
    the guest). Otherwise the first difference, with what came before it."""
    read_since_index = set()
    for i in range(max(len(guest), len(sim))):
        g = guest[i] if i < len(guest) else None
        s = sim[i] if i < len(sim) else None
        context = describe(sim[max(0, i - 4):i])
        if g is None or s is None or (g.write, g.port, g.size) != (s.write, s.port, s.size):
            return (f"access {i}: the guest has {g or 'nothing'}, the simulated board {s or 'nothing'} "
                    f"(after {context}); {len(guest)} accesses against {len(sim)}")
        if g.write and g.port in INDEX_OF_DATA.values():
            read_since_index = {p for p in read_since_index
                                if INDEX_OF_DATA.get(p, p) != g.port}
        if not g.write:
            read_since_index.add(g.port)
        elif g.value != s.value and g.port not in read_since_index:
            return (f"access {i}: the guest wrote {g}, the simulated board {s} (after {context}), "
                    "and the value is not computed from a read")
    return None
