#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The trace reading that every guest check stands on: what is kept of QEMU's trace, how a step
is cut out by its markers, and when the guest's accesses count as the simulated board's."""
import os
import tempfile
import unittest

import porttrace
from porttrace import Access


def w(port, value, size=1):
    return Access(True, port, value, size)


def r(port, value, size=1):
    return Access(False, port, value, size)


def qemu(op, port, value, size=1, name="io"):
    return (f"memory_region_ops_{op} cpu 0 mr 0x55d0c0ffee00 addr {port:#x} value {value:#x} "
            f"size {size} name '{name}'\n")


def console(text):
    return "".join(qemu("write", 0x3F8, ord(c), name="serial") for c in text)


class MonitorRegisters(unittest.TestCase):
    def test_a_data_access_belongs_to_the_index_last_written(self):
        take = [w(0x295, 0x4E), w(0x296, 0x80),              # bank 0
                w(0x295, 0x04), r(0x296, 0xFF), w(0x296, 0xCF),  # mode read, then cleared
                w(0x2E, 0x87),                                # another chip's port between
                w(0x295, 0x03), w(0x296, 0xFF)]
        self.assertEqual(porttrace.monitor_register_io(take),
                         [("w", 0x4E, 0x80), ("r", 0x04, 0xFF), ("w", 0x04, 0xCF),
                          ("w", 0x03, 0xFF)])
        self.assertEqual(porttrace.monitor_writes(take, (0x03, 0x04)), [(0x04, 0xCF), (0x03, 0xFF)])
        # Data before any index write is nobody's register.
        self.assertEqual(porttrace.monitor_register_io([w(0x296, 0x01), r(0x296, 0xFF)]), [])


class KeepPortAccesses(unittest.TestCase):
    def kept(self, raw):
        with tempfile.TemporaryDirectory() as work:
            source, target = os.path.join(work, "raw"), os.path.join(work, "kept")
            with open(source, "w") as f:
                f.write(raw)
            porttrace.keep_port_accesses(source, target)
            return porttrace.read_port_accesses(target)

    def test_keeps_the_program_ports_and_markers_in_order(self):
        raw = (qemu("write", 0xF10, 0x02) + qemu("write", 0x2E, 0x87)
               + qemu("read", 0x71, 0x40, name="rtc") + qemu("write", 0x70, 0x10, name="rtc-index")
               + qemu("read", 0x1808, 0xFFFFFFFFFFFFFFFF, size=2) + qemu("write", 0xF10, 0x03))
        self.assertEqual(self.kept(raw), [w(0xF10, 2), w(0x2E, 0x87), r(0x71, 0x40),
                                          w(0x70, 0x10), r(0x1808, 0xFFFF, 2), w(0xF10, 3)])

    def test_leaves_out_other_ports_and_memory_mapped_regions(self):
        # A memory-mapped register at an offset that looks like a port is not a port access.
        raw = (qemu("write", 0x2E, 0x01, name="virtio-pci-common-virtio-9p")
               + qemu("write", 0xFEE000B0, 0) + qemu("read", 0x3FD, 0x60, name="serial")
               + qemu("write", 0x80, 0x01))
        self.assertEqual(self.kept(raw), [])

    def test_a_console_line_is_a_marker_where_it_ends(self):
        raw = (console("hello\n") + qemu("write", 0x295, 0x4E) + console("tarvo-vm-mark 137\r\n")
               + qemu("write", 0x70, 0x0B, name="rtc-index"))
        self.assertEqual(self.kept(raw), [w(0x295, 0x4E), w(0xF10, 137), w(0x70, 0x0B)])


class StepAccesses(unittest.TestCase):
    def step(self, kept, steps="1 first\n2 second\n", name="second"):
        with tempfile.TemporaryDirectory() as out:
            with open(os.path.join(out, "ports.txt"), "w") as f:
                f.write(kept)
            with open(os.path.join(out, "steps"), "w") as f:
                f.write(steps)
            return porttrace.step_accesses(out, name)

    def test_between_its_own_markers_only(self):
        kept = ("w 0xf10 0x2 1\nw 0x2e 0x87 1\nw 0xf10 0x3 1\n"
                "w 0xf10 0x4 1\nr 0x296 0xff 1\nw 0x295 0x4e 1\nw 0xf10 0x5 1\nr 0x71 0x0 1\n")
        self.assertEqual(self.step(kept), [r(0x296, 0xFF), w(0x295, 0x4E)])

    def test_a_step_without_its_closing_marker_is_an_error(self):
        with self.assertRaises(SystemExit):
            self.step("w 0xf10 0x4 1\nr 0x296 0xff 1\n")

    def test_a_step_that_did_not_run_is_an_error(self):
        with self.assertRaises(SystemExit):
            self.step("w 0xf10 0x2 1\nw 0xf10 0x3 1\n", name="third")


# Selecting bank 0 and reading the fan count, then setting the fan output from it.
TICK = [w(0x295, 0x4E), w(0x296, 0x80), w(0x295, 0x29), r(0x296, 0x87)]
FAN = [w(0x295, 0x03), r(0x296, 0x10), w(0x296, 0x90)]


class CompareWithSim(unittest.TestCase):
    CASES = [
        # (what, guest, simulated board, the same?)
        ("identical", TICK, TICK, True),
        ("read values differ (0xFF in the guest)", TICK[:3] + [r(0x296, 0xFF)], TICK, True),
        ("one access missing", TICK[:3], TICK, False),
        ("one access more", TICK + [r(0x296, 0xFF)], TICK, False),
        ("another port", TICK[:3] + [r(0x2F, 0xFF)], TICK, False),
        ("a byte for a word", [r(0x1808, 0xFF)], [r(0x1808, 0x381B, 2)], False),
        ("a read for a write", [r(0x295, 0x4E)], [w(0x295, 0x4E)], False),
        ("another index written", [w(0x295, 0x4F)] + TICK[1:], TICK, False),
        ("another constant data written", [TICK[0], w(0x296, 0x81)] + TICK[2:], TICK, False),
        ("a read-modify-write computed from 0xFF", [FAN[0], r(0x296, 0xFF), w(0x296, 0xFF)],
         FAN, True),
        # The register read was another one: the written value is not computed from it.
        ("a read of another register before the write",
         [w(0x295, 0x29), r(0x296, 0xFF), w(0x295, 0x03), w(0x296, 0xFF)],
         [w(0x295, 0x29), r(0x296, 0x87), w(0x295, 0x03), w(0x296, 0x90)], False),
        ("the clock word written from its read", [r(0x1808, 0xFFFF, 2), w(0x1808, 0x1A09, 2)],
         [r(0x1808, 0x381B, 2), w(0x1808, 0x1A0A, 2)], True),
        ("the clock word written unread", [w(0x1808, 0x1A09, 2)], [w(0x1808, 0x1A0A, 2)], False),
    ]

    def test_table(self):
        for what, guest, sim, same in self.CASES:
            with self.subTest(what):
                problem = porttrace.compare_with_sim(guest, sim)
                self.assertEqual(problem is None, same, problem)


if __name__ == "__main__":
    unittest.main()
