#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real board's service under its own confinement (ConfinedService: the Linux backend on a
machine of files and recorded port instructions, root given up, the service's system call
filter) on a private bus, with a stand-in polkit authority: every kind of
call, many clients coming and going, watches with their ticks, refusals, a descriptor sent
along, and both ways it ends. Any system call the service makes that its list lacks ends it with
SIGSYS, which these tests see as its exit status. Run as root, the service becomes its own system
user, made by the package's sysusers.d file with systemd-sysusers in a copy of /etc/passwd and
/etc/group mounted over the machine's in a mount namespace of the service's own.
Usage: confined_service_test.py CONFINED_SERVICE SYSUSERS_FILE SERVICE_USER"""
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_env import end_process  # noqa: E402

try:
    import dbus
    import dbus.mainloop.glib
    from gi.repository import GLib
except ImportError:
    print("python3-dbus or python3-gi is missing")
    sys.exit(77)

PROBE, SYSUSERS, USER = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
NAME, PATH, IFACE = "io.github.tarvo.Tarvo1", "/io/github/tarvo/Tarvo1", "io.github.tarvo.Tarvo1.Board"
ACTIONS = ("read", "set-live", "set-bios", "read-cmos")
# Every duty at 90 degrees: the fake machine's reads all answer 0x5A.
CURVE = '{"points": [[40, 64], [60, 128]], "critical": 100, "stall_duty": 255}'


# File status flags of a descriptor in /proc/PID/fdinfo: close-on-exec.
O_CLOEXEC = 0o2000000


def describe(status):
    if status is not None and status < 0:
        return f"killed by {signal.Signals(-status).name}"
    return f"exit status {status}"


class Confined(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="confined-", dir=os.environ.get("TMPDIR"))
        self.processes = []
        self.daemon = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                 stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().strip()
        self.rules, self.log = os.path.join(self.dir, "rules.json"), os.path.join(self.dir, "log")
        self.allow(*ACTIONS, "fan-control")
        fake = self.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_authority.py"),
                           self.address, "org.freedesktop.PolicyKit1", self.rules, self.log])
        self.assertEqual(fake.stdout.readline().strip(), "ready")

    def tearDown(self):
        for p in reversed(self.processes):
            end_process(p)
            p.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def allow(self, *actions):
        with open(self.rules, "w") as f:
            json.dump({f"io.github.tarvo.Tarvo.{a}": "yes" for a in actions}, f)

    def spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
                             if hasattr(self, "address") else None, **kwargs)
        self.processes.append(p)
        return p

    def service_user(self):
        """The account files with the service's user added as the package adds it: (passwd, group,
        uid, gid)."""
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "etc"))
        for name in ("passwd", "group"):
            shutil.copy(os.path.join("/etc", name), os.path.join(root, "etc", name))
        subprocess.run(["systemd-sysusers", f"--root={root}", SYSUSERS], check=True,
                       capture_output=True)
        passwd, group = os.path.join(root, "etc", "passwd"), os.path.join(root, "etc", "group")
        with open(passwd) as f:
            entry = next(l.split(":") for l in f if l.split(":")[0] == USER)
        return passwd, group, int(entry[2]), int(entry[3])

    def start(self, idle):
        machine = tempfile.mkdtemp(prefix="machine-", dir=self.dir)
        self.record = os.path.join(machine, "fan-record.json")
        self.choice = os.path.join(machine, "fan-choice.json")
        # systemd's watchdog: its pings must pass the filter (sendmsg on a socket made before).
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        notify = f"tarvo-notify-{os.getpid()}-{os.path.basename(machine)}"  # an abstract address
        self.notify.bind("\0" + notify)
        self.notify.setblocking(False)
        argv = [PROBE, str(idle)]
        self.user = None
        if os.geteuid() == 0:
            passwd, group, *self.user = self.service_user()
            argv = ["unshare", "--mount", "--", "sh", "-c",
                    'mount --make-rprivate / && mount --bind "$1" /etc/passwd && '
                    'mount --bind "$2" /etc/group && shift 2 && exec "$@"',
                    "sh", passwd, group, *argv]
        service = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True,
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address,
                                            TEST_TMPDIR=machine + "/",
                                            NOTIFY_SOCKET="@" + notify,
                                            WATCHDOG_USEC="400000"))
        self.processes.append(service)
        self.assertEqual(service.stdout.readline().strip(), "ready")
        return service

    def board(self, connection=None):
        c = connection or dbus.bus.BusConnection(self.address)
        return c, dbus.Interface(c.get_object(NAME, PATH, introspect=False), IFACE)

    def ended(self, service, timeout):
        try:
            return service.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def status(self, pid):
        with open(f"/proc/{pid}/status") as f:
            return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)

    def test_serves_as_its_own_user_holding_nothing_it_could_pass_on(self):
        service = self.start(0)
        c, board = self.board()
        # Serving, so confined: a call is answered only once the filter is on.
        self.assertEqual(len(board.ReadCmos()), 256)
        status = self.status(service.pid)
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(status["Seccomp"], "2")
        if self.user:
            uid, gid = self.user
            self.assertEqual(status["Uid"].split(), [str(uid)] * 4)
            self.assertEqual(status["Gid"].split(), [str(gid)] * 4)
            self.assertEqual(status["Groups"].strip(), "")
            self.assertEqual(int(status["CapEff"], 16), 0)
            self.assertEqual(int(status["CapPrm"], 16), 0)
        # Every descriptor it opened (the CMOS file, fan control's record, the bus, sd-event's)
        # closes on exec; 0-2 are the ones it was given.
        held = {}
        for fd in os.listdir(f"/proc/{service.pid}/fd"):
            with open(f"/proc/{service.pid}/fdinfo/{fd}") as f:
                flags = next(int(l.split()[1], 8) for l in f if l.startswith("flags:"))
            held[int(fd)] = (os.readlink(f"/proc/{service.pid}/fd/{fd}"), flags)
        self.assertTrue(any("nvmem" in target for target, _ in held.values()), held)
        leaky = {fd: target for fd, (target, flags) in held.items()
                 if fd > 2 and not flags & O_CLOEXEC}
        self.assertEqual(leaky, {})
        # The connection takes no descriptor: the bus refuses to deliver a call that carries one,
        # whatever its types, and the service goes on.
        with open(os.devnull) as null:
            for signature, args in (("h", [dbus.types.UnixFd(null)]),
                                    ("a{ss}h", [{"fan": "low"}, dbus.types.UnixFd(null)])):
                with self.assertRaises(dbus.DBusException) as refused:
                    c.call_blocking(NAME, PATH, IFACE, "Set", signature, args)
                self.assertEqual(refused.exception.get_dbus_name(),
                                 "org.freedesktop.DBus.Error.NotSupported", signature)
        self.assertEqual(len(board.ReadCmos()), 256)
        service.send_signal(signal.SIGTERM)
        status = self.ended(service, 30)
        self.assertEqual(status, 0, describe(status))

    def test_serves_every_kind_of_call_and_ends_on_a_signal(self):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        service = self.start(0)
        c, board = self.board()
        props = dbus.Interface(board, "org.freedesktop.DBus.Properties")
        self.assertEqual(set(props.GetAll(IFACE)),
                         {"Readings", "Settings", "PortAccess", "FanControl"})
        self.assertTrue(props.Get(IFACE, "Readings"))
        # A watch, and its ticks as signals.
        ticks = []
        c.add_signal_receiver(lambda *a: ticks.append(a), "PropertiesChanged",
                              "org.freedesktop.DBus.Properties", path=PATH)
        board.Watch()
        loop = GLib.MainLoop()
        GLib.timeout_add(2600, loop.quit)
        loop.run()
        self.assertGreaterEqual(len(ticks), 2)
        # Many clients at once, each with a question to polkit and a record in the service, then
        # gone: the service's tables grow and shrink.
        others = [self.board() for _ in range(300)]
        for _, other in others:
            other.Watch()
        for other_c, _ in others:
            other_c.close()
        applied = board.Set({"fan": "low", "logo": "enabled"})
        self.assertEqual(list(applied[0]), ["fan=low", "logo=enabled"])
        # Written through the kernel's CMOS file (here a plain one, all zeros at the start):
        # the logo's bit and the checksums, under the filter.
        nvmem = glob.glob(os.path.join(self.dir, "machine-*", "*", "sys", "bus", "nvmem",
                                       "devices", "cmos_nvram0", "nvmem"))
        self.assertEqual(len(nvmem), 1)
        with open(nvmem[0], "rb") as f:
            cmos = bytes(0x0E) + f.read()
        self.assertTrue(cmos[0x59] & 0x40, "the logo's bit did not reach the CMOS file")
        with self.assertRaises(dbus.DBusException) as refused:
            board.Set({"fan": "warp"})
        self.assertEqual(refused.exception.get_dbus_name(), "io.github.tarvo.Tarvo1.Error.InvalidValue")
        self.assertEqual(len(board.ReadCmos()), 256)
        self.assertEqual(len(board.VerifyCmos()), 2)
        self.assertTrue(board.History(dbus.UInt64(0)))
        # A call of the wrong type: refused by the bus library before the service looks at it.
        with self.assertRaises(dbus.DBusException) as wrong:
            c.call_blocking(NAME, PATH, IFACE, "Set", "s", ["fan=low"])
        self.assertEqual(wrong.exception.get_dbus_name(), "org.freedesktop.DBus.Error.InvalidArgs")
        # The bus's own interfaces, and a refusal by polkit.
        introspect = c.call_blocking(NAME, PATH, "org.freedesktop.DBus.Introspectable",
                                     "Introspect", "", [])
        self.assertIn(IFACE, introspect)
        c.call_blocking(NAME, PATH, "org.freedesktop.DBus.Peer", "Ping", "", [])
        self.allow("read", "set-live")
        with self.assertRaises(dbus.DBusException) as unauthorised:
            board.Set({"logo": "disabled"})
        self.assertEqual(unauthorised.exception.get_dbus_name(),
                         "io.github.tarvo.Tarvo1.Error.NotAuthorized")
        board.Unwatch()
        with open(self.log) as f:
            asked = {json.loads(line)["action"] for line in f}
        self.assertEqual(asked, {f"io.github.tarvo.Tarvo.{a}" for a in ACTIONS})
        self.assertIsNone(service.poll(), f"the service ended: {describe(service.poll())}")
        service.send_signal(signal.SIGTERM)
        status = self.ended(service, 30)
        self.assertEqual(status, 0, describe(status))

    def fan_state(self, board):
        props = dbus.Interface(board, "org.freedesktop.DBus.Properties")
        return props.Get(IFACE, "FanControl")

    def record_text(self):
        with open(self.record) as f:
            return f.read()

    def test_fan_control_writes_its_record_steps_and_hands_back_under_the_filter(self):
        service = self.start(0)
        _, board = self.board()
        # Taken: the record written in place in the file opened before the filter; steps run
        # (and say in the journal that the chip shows other bits than written).
        board.SetFanCurve(CURVE)
        self.assertEqual(json.loads(self.record_text()), {"fan_output": 0x5A, "fan_control": 0x5A})
        time.sleep(2.5)
        state = self.fan_state(board)
        self.assertEqual((state["state"], state["duty"]), ("on", 128))
        pings = []
        while True:
            try:
                pings.append(self.notify.recv(100))
            except BlockingIOError:
                break
        self.assertGreaterEqual(len(pings), 3, "the watchdog was not told under the filter")
        # Off: handed back, the record cut to nothing, the choice kept for a later start.
        board.FanOff()
        self.assertEqual(self.fan_state(board)["state"], "off")
        self.assertEqual(self.record_text(), "")
        with open(self.choice) as f:
            self.assertEqual(json.load(f), {"fan_control": "off"})
        # Taken again, then stopped: the hand-back at the end runs under the filter too.
        board.SetFanCurve(CURVE)
        self.assertNotEqual(self.record_text(), "")
        service.send_signal(signal.SIGTERM)
        status = self.ended(service, 30)
        self.assertEqual(status, 0, describe(status))
        self.assertEqual(self.record_text(), "")

    def test_ends_by_itself_after_its_quiet_spell(self):
        service = self.start(1)
        c, board = self.board()
        board.Watch()
        time.sleep(1.5)
        board.Unwatch()
        c.close()
        status = self.ended(service, 30)
        self.assertEqual(status, 0, describe(status))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
