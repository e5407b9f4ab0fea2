# SPDX-License-Identifier: GPL-3.0-or-later
"""Scenarios of tarvo-sim with its board in tarvo-sim-helper (TARVO_SIM_HELPER=1), the route the
real board takes through tarvo-helper: the same traces as in-process, a refused access that never
reaches the board, and a helper killed under the running window."""

import os
import signal
import socket
import struct
import subprocess
from pathlib import Path

import board
from board import check
from harness import PORT_WARNING, RESTART_BOX, expect_no_window
from scenarios import LOGO, cpu_clock_280, logo_disable, scenario, select

HELPER = "tarvo-sim-helper"

# The helper's wire, as hw/remote/Protocol.h defines it.
HELLO, ENABLE, INB, INW, OUTB, OUTW = 0x01, 0x02, 0x10, 0x11, 0x12, 0x13
HELLO_REPLY, ENABLE_REPLY, VALUE, REFUSED, ERROR = 0x81, 0x82, 0x90, 0xE0, 0xEF
MAGIC, VERSION = 0x4F565254, 2


def helper_children(app):
    """Pids of tarvo-sim-helper processes whose parent is the running tarvo-sim."""
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            stat = (proc / "stat").read_text()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        if parent == app.proc.pid and HELPER.startswith(comm):
            found.append(int(proc.name))
    return found


def through_helper(app):
    """Runs the app with its board in the helper; returns a list that, once the main window is
    up, holds the helper's pid (checked to be a child of tarvo-sim)."""
    app.env["TARVO_SIM_HELPER"] = "1"
    pids = []
    wait_main = app.wait_main_window

    def wait_main_and_find_helper(*args, **kwargs):
        window = wait_main(*args, **kwargs)
        if not pids:
            pids.extend(helper_children(app))
            check(len(pids) == 1, f"{len(pids)} {HELPER} processes beside tarvo-sim, expected 1")
        return window

    app.wait_main_window = wait_main_and_find_helper
    return pids


def check_helper_gone(pids):
    for pid in pids:
        check(not Path(f"/proc/{pid}").exists() or
              Path(f"/proc/{pid}/stat").read_text().split(") ")[1].startswith("Z"),
              f"{HELPER} {pid} still runs after tarvo-sim ended")


@scenario
def helper_logo_disable(app):
    pids = through_helper(app)
    logo_disable(app)
    check_helper_gone(pids)


@scenario
def helper_cpu_clock_280(app):
    pids = through_helper(app)
    cpu_clock_280(app)
    check_helper_gone(pids)


class Client:
    """Speaks the helper protocol to a tarvo-sim-helper started here, as the window would."""

    def __init__(self, app):
        ours, theirs = socket.socketpair()
        self.stderr = app.workdir / "helper-stderr.txt"
        with open(self.stderr, "wb") as err:
            # Where the front ends find it: ../libexec/tarvo/ from their own directory.
            helper = Path(app.program).parent.parent / "libexec" / "tarvo" / HELPER
            self.proc = subprocess.Popen([str(helper)], env=app.env,
                                         stdin=theirs, stdout=theirs, stderr=err)
        theirs.close()
        self.sock = ours
        self.sock.settimeout(5)
        self.pending = b""

    def send(self, kind, payload=b""):
        self.sock.sendall(bytes([kind]) + struct.pack("<H", len(payload)) + payload)

    def receive(self):
        while len(self.pending) < 3 or len(self.pending) < 3 + struct.unpack(
                "<H", self.pending[1:3])[0]:
            data = self.sock.recv(4096)
            if not data:
                raise board.CheckFailed(f"{HELPER} closed the connection; stderr: "
                                        f"{self.stderr.read_text(errors='replace')!r}")
            self.pending += data
        size = struct.unpack("<H", self.pending[1:3])[0]
        kind, payload = self.pending[0], self.pending[3:3 + size]
        self.pending = self.pending[3 + size:]
        return kind, payload

    def expect(self, kind, payload=None):
        got_kind, got = self.receive()
        check(got_kind == kind and (payload is None or got == payload),
              f"{HELPER} answered {got_kind:#04x} {got!r}, expected {kind:#04x} {payload!r}")
        return got

    def close(self):
        self.sock.close()
        return self.proc.wait(timeout=5)


@scenario
def helper_refuses_access(app):
    """A client that asks for more than this program does: each refusal is answered with its
    reason, nothing of it reaches the board, allowed accesses around it still do, and a frame
    the protocol does not know ends the helper."""
    seeded = board.seeded_cmos()
    board.write_state(app.board, seeded, 0x381B)
    client = Client(app)
    client.send(HELLO, struct.pack("<IH", MAGIC, VERSION))
    client.expect(HELLO_REPLY, struct.pack("<IH", MAGIC, VERSION))
    client.send(ENABLE)
    client.expect(ENABLE_REPLY, b"\x01")
    refusals = [
        ((OUTB, struct.pack("<HB", 0x70, 0x0B)), None),  # allowed index of a status register
        ((OUTB, struct.pack("<HB", 0x71, 0x00)),
         b"refused outb 0x0071 0x00: CMOS address 0x0b is not written by this program"),
        ((OUTB, struct.pack("<HB", 0x70, 0x90)),
         b"refused outb 0x0070 0x90: the index sets the NMI mask bit"),
        ((OUTW, struct.pack("<HH", 0x1808, 0x0201)), None),
        ((OUTB, struct.pack("<HB", 0x80, 0x01)),
         b"refused outb 0x0080 0x01: port outside the board's ranges"),
    ]
    for (kind, payload), reason in refusals:
        client.send(kind, payload)
        if reason is not None:
            client.expect(REFUSED, reason)
        elif kind == OUTW:
            text = client.expect(REFUSED)
            check(text.startswith(b"refused outw 0x1808 0x0201: clock 193.750 MHz lies outside"),
                  f"refusal of the 193.75 MHz word: {text!r}")
    client.send(INB, struct.pack("<H", 0x71))
    (status_b,) = struct.unpack("<H", client.expect(VALUE))
    client.send(0x55, b"\x00")
    client.expect(ERROR, b"unknown or malformed request 0x55")
    status = client.close()
    check(status == 2, f"{HELPER} ended with status {status} after a bad frame, expected 2")
    trace = [str(a) for a in board.read_trace(app.trace)]
    check(trace == ["outb 0x0070 0x0b", f"inb 0x0071 {status_b:#04x}"],
          f"the board saw {trace}; only the allowed index write and the read may reach it")
    state = board.read_state(app.board)
    check(state.clock == 0x381B, f"clock {state.clock:#06x} after a refused clock word")


@scenario
def helper_killed_mid_run(app):
    """SIGKILL to the helper while the window runs after a BIOS change: the window lives on,
    says so once, and closing says the change has not been saved."""
    seeded = board.seeded_cmos(b0x59=0x5F)
    board.write_state(app.board, seeded, 0x381B)
    pids = through_helper(app)
    app.start()
    app.wait_main_window()
    select(app, LOGO)
    app.choose_from_tree_menu(2)  # "Disable": in the window's CMOS copy only
    os.kill(pids[0], signal.SIGKILL)
    box = app.wait_window(PORT_WARNING, timeout=5)
    app.shot("helper-killed")
    app.dismiss(box)
    app.wait_gone(PORT_WARNING)
    # The readout goes on ticking against an undriven bus; the user is not told again.
    expect_no_window(app, PORT_WARNING, 2.5)
    check(app.alive(), "tarvo-sim ended when its helper was killed")
    app.activate(app.main)
    app.close_box()
    notice = app.wait_window(RESTART_BOX)
    app.shot("not-saved")
    app.dismiss(notice)
    status = app.wait_exit()
    check(status == 0, f"exit status {status}, expected 0; stderr: {app.stderr_text()!r}")
    check(app.times_seen(PORT_WARNING) == 1,
          f"the helper's end was told {app.times_seen(PORT_WARNING)} times, expected once")
    state = board.read_state(app.board)
    check(state.cmos[0x59] == 0x5F, f"0x59 = {state.cmos[0x59]:#04x}: a write-back reached the "
                                    f"board after the helper was killed")
