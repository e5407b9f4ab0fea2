# SPDX-License-Identifier: GPL-3.0-or-later
"""What the firmware sees of the simulated board: the state file, the port trace, the CMOS
checksums and the clock word, read from the files tarvo-sim leaves behind."""

import json
import struct
from dataclasses import dataclass

CMOS_BANKS = ((0x70, 0x71, range(0x00, 0x80)), (0x72, 0x73, range(0x80, 0x100)))
CMOS_PORTS = {0x70, 0x71, 0x72, 0x73}
FIRST_WRITTEN = 0x10
CLOCK_PORT = 0x1808


class CheckFailed(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


# --- CMOS bytes -----------------------------------------------------------------------------

def checksums(cmos):
    """The two stored checksums and the two computed ones: ((stored1, sum1), (stored2, sum2))."""
    s1 = sum(cmos[0x10:0x2E]) & 0xFFFF
    s2 = sum(cmos[0x46:0x7B]) & 0xFFFF
    return ((cmos[0x2E] << 8 | cmos[0x2F], s1), (cmos[0x7B] << 8 | cmos[0x7C], s2))


def check_checksums(cmos, where):
    (stored1, sum1), (stored2, sum2) = checksums(cmos)
    check(stored1 == sum1, f"{where}: checksum 0x2E/0x2F holds {stored1:#06x}, "
                           f"the sum of 0x10-0x2D is {sum1:#06x}")
    check(stored2 == sum2, f"{where}: checksum 0x7B/0x7C holds {stored2:#06x}, "
                           f"the sum of 0x46-0x7A is {sum2:#06x}")


def with_checksums(cmos):
    image = bytearray(cmos)
    s1 = sum(image[0x10:0x2E]) & 0xFFFF
    s2 = sum(image[0x46:0x7B]) & 0xFFFF
    image[0x2E], image[0x2F] = s1 >> 8, s1 & 0xFF
    image[0x7B], image[0x7C] = s2 >> 8, s2 & 0xFF
    return bytes(image)


def seeded_cmos(**changes):
    """A firmware image with every byte in use and valid checksums: a fixed filler pattern, the
    board's settings at their factory values, then `changes` ({"b0x59": 0x5F, ...})."""
    image = bytearray((a * 37 + 11) & 0xFF for a in range(256))
    factory = {0x59: 0x40, 0x81: 0x00, 0xA0: 0xA9, 0xA1: 0x01, 0xD4: 0x00, 0xD8: 0xC8,
               0xD9: 0x00, 0xDB: 0x00}
    for address, value in factory.items():
        image[address] = value
    for key, value in changes.items():
        image[int(key[1:], 16)] = value
    return with_checksums(image)


def differences(before, after, addresses):
    return {a: (before[a], after[a]) for a in addresses if before[a] != after[a]}


def describe(diff):
    return ", ".join(f"{a:#04x}: {old:#04x} -> {new:#04x}"
                     for a, (old, new) in sorted(diff.items())) or "none"


# --- the state file -------------------------------------------------------------------------

@dataclass
class State:
    cmos: bytes
    clock: int
    raw: bytes


def write_state(path, cmos, clock):
    path.write_text(json.dumps({"cmos": cmos.hex(), "clock": f"{clock:04x}"}) + "\n")


def read_state(path):
    check(path.exists(), f"the state file {path} does not exist")
    raw = path.read_bytes()
    try:
        data = json.loads(raw)
    except ValueError as e:
        raise CheckFailed(f"the state file {path} is no JSON: {e}")
    cmos, clock = data.get("cmos"), data.get("clock")
    check(isinstance(cmos, str) and len(cmos) == 512 and cmos == cmos.lower(),
          f"state file: \"cmos\" is not 512 lowercase hex digits: {cmos!r:.80}")
    check(isinstance(clock, str) and len(clock) == 4 and clock == clock.lower(),
          f"state file: \"clock\" is not 4 lowercase hex digits: {clock!r}")
    return State(bytes.fromhex(cmos), int(clock, 16), raw)


# --- the port trace -------------------------------------------------------------------------

@dataclass(frozen=True)
class Access:
    op: str
    port: int
    value: int

    def __str__(self):
        width = 4 if self.op.endswith("w") else 2
        return f"{self.op} {self.port:#06x} {self.value:#0{width + 2}x}"


def read_trace(path):
    if not path.exists():
        return []
    text = path.read_text()
    lines = text.splitlines()
    if lines and not text.endswith("\n"):
        lines.pop()  # being written right now
    accesses = []
    for number, line in enumerate(lines, 1):
        parts = line.split()
        check(len(parts) == 3 and parts[0] in ("inb", "outb", "inw", "outw"),
              f"trace line {number} is malformed: {line!r}")
        op, port, value = parts
        width = 4 if op.endswith("w") else 2
        check(len(port) == 6 and port.startswith("0x") and port == port.lower() and
              len(value) == width + 2 and value.startswith("0x") and value == value.lower(),
              f"trace line {number} is not in the form 'inb 0x0071 0x3a': {line!r}")
        accesses.append(Access(op, int(port, 16), int(value, 16)))
    return accesses


def parse(text):
    """'outb 0x0295 0x4e' lines into accesses; '*' as a value matches any value."""
    out = []
    for line in text.strip().splitlines():
        op, port, value = line.split()
        out.append((op, int(port, 16), None if value == "*" else int(value, 16)))
    return out


def find_sequence(trace, pattern):
    """Index of the first contiguous run of `trace` matching `pattern` (see parse), or -1."""
    for start in range(len(trace) - len(pattern) + 1):
        if all(a.op == op and a.port == port and (value is None or a.value == value)
               for a, (op, port, value) in zip(trace[start:], pattern)):
            return start
    return -1


@dataclass
class CmosTraffic:
    loaded: bytes             # the 256 bytes read at start-up
    writebacks: list          # the CMOS as each write-back left it (0x00-0x0F left at 0)


CHECKSUM_BYTES = (0x2E, 0x2F, 0x7B, 0x7C)


def cmos_traffic(trace, read_back=False):
    """Checks the shape of all CMOS port traffic: first the load of 0x00-0xFF (index write, then
    data read, each address in order), then any number of write-backs, and nothing else on ports
    0x70-0x73. A write-back writes only the bytes that changed (index write, then data write),
    those of 0x10-0xFF other than the checksums in ascending order, then the checksum bytes that
    changed in the order 0x2E, 0x2F, 0x7B, 0x7C; one that changes nothing leaves no traffic.
    With `read_back` (the board service, which confirms what it wrote), each write-back may be
    followed by reads of the bytes it wrote, each reading what was written."""
    cmos = [a for a in trace if a.port in CMOS_PORTS]
    pairs = []
    for i in range(0, len(cmos) - 1, 2):
        pairs.append((cmos[i], cmos[i + 1]))
    check(len(cmos) % 2 == 0, f"the CMOS traffic ends with a lone access: {cmos[-1]}")

    def expect_pair(k, index_port, data_port, address, data_op):
        index, data = pairs[k]
        check(index.op == "outb" and index.port == index_port and index.value == address,
              f"CMOS access pair {k}: expected 'outb {index_port:#06x} {address:#04x}', "
              f"saw '{index}'")
        check(data.op == data_op and data.port == data_port,
              f"CMOS access pair {k} (address {address:#04x}): expected {data_op} at "
              f"{data_port:#06x}, saw '{data}'")
        return data.value

    check(len(pairs) >= 256, f"the CMOS load is incomplete: {len(pairs)} index/data pairs")
    loaded = bytearray(256)
    k = 0
    for index_port, data_port, addresses in CMOS_BANKS:
        for a in addresses:
            loaded[a] = expect_pair(k, index_port, data_port, a, "inb")
            k += 1
    image = bytearray(loaded)
    image[:FIRST_WRITTEN] = bytes(FIRST_WRITTEN)
    writebacks = []
    last = None  # the place in the write-back under way: (0, address) or (1, checksum position)
    written = set()  # the addresses of the write-back under way, which a read-back may read
    while k < len(pairs):
        index, data = pairs[k]
        address = index.value
        if read_back and data.op == "inb" and writebacks:
            check(address in written, f"CMOS access pair {k}: a read of {address:#04x}, which "
                                      f"the write-back before it did not write")
            bank = CMOS_BANKS[0 if address < 0x80 else 1]
            expect_pair(k, bank[0], bank[1], address, "inb")
            check(data.value == image[address], f"CMOS access pair {k}: {address:#04x} read back "
                  f"as {data.value:#04x}, written as {image[address]:#04x}")
            written.discard(address)
            last = None  # a write after the read-back begins a new write-back
            k += 1
            continue
        check(index.op == "outb" and index.port in (0x70, 0x72) and FIRST_WRITTEN <= address,
              f"CMOS access pair {k}: expected an index write of 0x10-0xff, saw '{index}'")
        bank = CMOS_BANKS[0 if index.port == 0x70 else 1]
        check(address in bank[2], f"CMOS access pair {k}: address {address:#04x} through "
              f"{index.port:#06x}")
        place = ((1, CHECKSUM_BYTES.index(address)) if address in CHECKSUM_BYTES
                 else (0, address))
        if last is None or place <= last:
            writebacks.append(None)  # a new write-back begins
            written = set()
        last = place
        image[address] = expect_pair(k, bank[0], bank[1], address, "outb")
        written.add(address)
        writebacks[-1] = bytes(image)
        k += 1
    return CmosTraffic(bytes(loaded), writebacks)


# --- the CPU clock --------------------------------------------------------------------------

def clock_mhz(word):
    n, m = word >> 9, word & 0x1FF
    return 0 if m == 0 else int(n * 193.75 / m)


def find_pll_setting(target):
    """The first N (1-127), M (1-511) whose clock, rounded to single precision, is within 1 MHz
    of `target`; 0 when there is none."""
    for n in range(1, 128):
        for m in range(1, 512):
            candidate = struct.unpack("f", struct.pack("f", n * 193.75 / m))[0]
            if int(target - candidate) == 0:
                return n * 512 + m
    return 0
