#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The board service on a private bus: tarvod --sim and tarvoctl through it, with the simulated
board's trace and state file as the judge of what reached the chips.
Usage: bus_test.py TARVOCTL TARVOD [unittest arguments]"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import dbus
except ImportError:
    print("skipped: the Python module dbus is not installed (Debian package python3-dbus)")
    sys.exit(77)

TARVOCTL = sys.argv[1]
TARVOD = sys.argv[2]
NAME = "io.github.tarvo.Tarvo1"
PATH = "/io/github/tarvo/Tarvo1"
IFACE = "io.github.tarvo.Tarvo1.Board"
ERROR = "io.github.tarvo.Tarvo1.Error."

# The tick's accesses, spelled here on their own: six banked monitor reads and the clock word.
TICK_LINES = 25
CLOCK_BYTES = 0x0A  # seconds to year: the simulated clock runs in real time


def cmos_of(state_path):
    with open(state_path) as f:
        return bytes.fromhex(json.load(f)["cmos"])


def checksums_hold(cmos):
    """The firmware's two 16-bit sums, computed without the program's code."""
    def holds(first, last, high):
        return sum(cmos[first:last + 1]) & 0xFFFF == cmos[high] << 8 | cmos[high + 1]
    return holds(0x10, 0x2D, 0x2E) and holds(0x46, 0x7A, 0x7B)


# The on/off options' bits, spelled here: address, bit, whether a set bit means enabled.
OPTIONS = {"logo": (0x59, 0x40, True), "lan": (0xDB, 0x04, False), "hdd-card": (0xD4, 0x02, False)}


def option_enabled(cmos, key):
    address, bit, set_enables = OPTIONS[key]
    return bool(cmos[address] & bit) == set_enables


class ServiceTest(unittest.TestCase):
    """A private session bus, a state file and a trace of the test's own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bus-", dir=os.environ.get("TMPDIR"))
        self.state = os.path.join(self.dir, "board.json")
        self.trace = os.path.join(self.dir, "trace.log")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address,
                        TARVO_SIM_BOARD=self.state, TARVO_SIM_TRACE=self.trace,
                        TARVO_SIM_SERVICE="1")
        self.env.pop("TARVO_SIM_PORT_ACCESS", None)
        self.connections = []
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        try:
            for c in self.connections:
                c.close()
            pid = self.service_pid()
            if pid:
                os.kill(pid, signal.SIGTERM)
                for _ in range(100):
                    if not os.path.exists(f"/proc/{pid}"):
                        break
                    time.sleep(0.05)
        finally:
            self.daemon.terminate()
            self.daemon.wait()
            self.daemon.stdout.close()

    def tarvoctl(self, *args, env=None):
        return subprocess.run([TARVOCTL, "--sim", *args], env=env or self.env,
                              capture_output=True, text=True, timeout=60)

    def start_service(self, *extra):
        read, write = os.pipe()
        p = subprocess.Popen([TARVOD, "--sim", f"--ready-fd={write}", *extra], env=self.env,
                             pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            line = f.readline()
            while line.startswith("warning "):
                line = f.readline()
            self.assertEqual(line.strip(), "ready")
        self.processes.append(p)
        return p

    def connect(self, attach=True):
        c = dbus.bus.BusConnection(self.address)
        self.connections.append(c)
        board = dbus.Interface(c.get_object(NAME, PATH, introspect=False), IFACE)
        if attach:
            board.AttachSimBoard(self.state)
        return board

    def props(self, board):
        return dbus.Interface(board, "org.freedesktop.DBus.Properties")

    def service_pid(self):
        try:
            c = dbus.bus.BusConnection(self.address)
            try:
                daemon = c.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
                return int(daemon.GetConnectionUnixProcessID(
                    NAME, dbus_interface="org.freedesktop.DBus"))
            finally:
                c.close()
        except dbus.DBusException:
            return None

    def trace_lines(self):
        if not os.path.exists(self.trace):
            return []
        with open(self.trace) as f:
            return f.read().splitlines()

    def assert_ticks_whole(self, lines):
        """Every readout's accesses are one block: the clock word read sits 8 lines into a block
        of the tick's 25 whose monitor accesses go through 0x295/0x296 only."""
        for i, line in enumerate(lines):
            if line.startswith("inw 0x1808"):
                block = lines[i - 8:i + 17]
                self.assertEqual(len(block), TICK_LINES, f"a cut readout at line {i}")
                ports = {l.split()[1] for l in block}
                self.assertEqual(ports, {"0x0295", "0x0296", "0x1808"},
                                 f"another command inside the readout at line {i}")


class FrontEnds(ServiceTest):
    def test_monitor_runs_while_set_and_status_succeed(self):
        monitor = subprocess.Popen([TARVOCTL, "--sim", "monitor", "--interval", "1"],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        self.processes.append(monitor)
        first = monitor.stdout.readline()
        self.assertIn("fan=", first)
        set_ = self.tarvoctl("set", "fan=low", "logo=disabled")
        self.assertEqual(set_.returncode, 0, set_.stderr)
        self.assertEqual(set_.stdout, "applied fan=low\napplied logo=disabled\nrestart needed\n")
        status = self.tarvoctl("status", "--json")
        self.assertEqual(status.returncode, 0, status.stderr)
        doc = json.loads(status.stdout)
        self.assertEqual(doc["bios"]["logo"], "disabled")
        self.assertTrue(doc["cmos_checksums"]["valid"])
        lines = [monitor.stdout.readline() for _ in range(2)]
        self.assertTrue(all("fan=" in l for l in lines), lines)
        monitor.send_signal(signal.SIGINT)
        self.assertEqual(monitor.wait(timeout=10), 0, monitor.stderr.read())
        cmos = cmos_of(self.state)
        self.assertFalse(option_enabled(cmos, "logo"))
        self.assertTrue(checksums_hold(cmos))
        self.assert_ticks_whole(self.trace_lines())

    def test_the_output_is_the_in_process_output(self):
        """status, set and cmos print through the service what they print without it."""
        other = os.path.join(self.dir, "in-process.json")
        plain = dict(self.env, TARVO_SIM_BOARD=other,
                     TARVO_SIM_TRACE=os.path.join(self.dir, "in-process.log"))
        del plain["TARVO_SIM_SERVICE"]
        for args in (["set", "lan=disabled", "vga-clock=550", "cpu-clock=600"],
                     ["set", "fan=middle"], ["cmos", "verify"], ["cmos", "dump", "--json"],
                     ["set", "fan=fast"], ["set", "logo=enabled", "logo=disabled"]):
            via = self.tarvoctl(*args)
            here = self.tarvoctl(*args, env=plain)
            self.assertEqual((via.returncode, via.stderr), (here.returncode, here.stderr), args)
            if args[:2] == ["cmos", "dump"]:
                # The clock's bytes (0x00-0x09) tick on their own between the two dumps.
                via_doc, here_doc = json.loads(via.stdout), json.loads(here.stdout)
                for doc in (via_doc, here_doc):
                    doc["bytes"][:CLOCK_BYTES] = [None] * CLOCK_BYTES
                self.assertEqual(via_doc, here_doc, args)
            else:
                self.assertEqual(via.stdout, here.stdout, args)
        via = json.loads(self.tarvoctl("status", "--json").stdout)
        here = json.loads(self.tarvoctl("status", "--json", env=plain).stdout)
        self.assertEqual(via["bios"], here["bios"])
        self.assertEqual(via["cmos_checksums"], here["cmos_checksums"])
        self.assertEqual(cmos_of(self.state)[0x10:], cmos_of(other)[0x10:])

    def test_a_client_of_another_state_file_is_refused(self):
        self.assertEqual(self.tarvoctl("status").returncode, 0)
        before = self.trace_lines()
        other = dict(self.env, TARVO_SIM_BOARD=os.path.join(self.dir, "other.json"))
        r = self.tarvoctl("set", "fan=low", env=other)
        self.assertEqual(r.returncode, 2)
        self.assertIn("drives the simulated board of", r.stderr)
        self.assertEqual(self.trace_lines(), before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "other.json")))

    def test_a_service_killed_while_a_client_waits_is_said(self):
        """The client's first call waits in a stopped service, which is then killed: tarvoctl
        says so and applies nothing. (A death inside the Set itself makes tarvoctl list the
        settings as "not confirmed", exit status 3; no test here can stop the service there.)"""
        self.assertEqual(self.tarvoctl("status").returncode, 0)
        before = self.trace_lines()
        pid = self.service_pid()
        os.kill(pid, signal.SIGSTOP)
        set_ = subprocess.Popen([TARVOCTL, "--sim", "set", "fan=low", "logo=disabled"],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        self.processes.append(set_)
        time.sleep(0.5)
        os.kill(pid, signal.SIGKILL)
        out, err = set_.communicate(timeout=30)
        self.assertEqual(set_.returncode, 2, err)
        self.assertEqual(out, "")
        self.assertIn("disconnected", err)
        self.assertEqual(self.trace_lines(), before)

    def test_refused_port_access_is_said(self):
        r = self.tarvoctl("status", env=dict(self.env, TARVO_SIM_PORT_ACCESS="denied"))
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "tarvoctl: port access refused: simulated refusal\n")


class Api(ServiceTest):
    def setUp(self):
        super().setUp()
        self.start_service("--idle-exit=0")
        self.board = self.connect()
        self.board.Set({"fan": "full"})  # the state file exists from here on

    def test_hostile_arguments_reach_no_chip(self):
        state = cmos_of(self.state)
        before = self.trace_lines()
        long_text = "x" * 5000
        cases = [
            # (method, signature, arguments, error)
            ("Set", "a{si}", [{"fan": 1}], "org.freedesktop.DBus.Error.InvalidArgs"),
            ("Set", "as", [["fan=low"]], "org.freedesktop.DBus.Error.InvalidArgs"),
            ("Set", "a{ss}s", [{"fan": "low"}, "x"], "org.freedesktop.DBus.Error.InvalidArgs"),
            ("Set", "a{ss}", [{"speed": "low"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan": "fast"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan": "low", "logo": "maybe"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"vga-clock": "1000"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"vga-clock": "0240"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"cpu-clock": "199"}], ERROR + "InvalidValue"),
            # What the retired root helper was attacked with, as far as the bus can carry it:
            # values no command writes (a CPU voltage code past the table, the voltages' and the
            # fan's registers cleared or filled, a clock word past the band, a CMOS byte by its
            # address).
            ("Set", "a{ss}", [{"cpu-voltage": "1575"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"cpu-voltage": "15"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"cpu-voltage": "off"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"memory-voltage": "+160"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"chipset-voltage": "+80"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan": "255"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan": "auto"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"cpu-clock": "1000"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"cmos-0x8b": "0x80"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan=low": "x"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"": "low"}], ERROR + "InvalidValue"),
            ("Set", "a{ss}", [{"fan": long_text}], ERROR + "TooLarge"),
            ("Set", "a{ss}", [{f"k{i}": "v" for i in range(33)}], ERROR + "TooLarge"),
            ("Set", "a{ss}", [{f"k{i}": "v" for i in range(100000)}], ERROR + "TooLarge"),
            ("History", "s", ["0"], "org.freedesktop.DBus.Error.InvalidArgs"),
            ("ReadCmos", "y", [1], "org.freedesktop.DBus.Error.InvalidArgs"),
            ("AttachSimBoard", "s", [long_text], ERROR + "TooLarge"),
            ("AttachSimBoard", "s", [self.state + ".other"], ERROR + "WrongBoard"),
            ("PokePort", "qy", [0x70, 1], "org.freedesktop.DBus.Error.UnknownMethod"),
        ]
        for method, signature, args, error in cases:
            with self.subTest(method=method, signature=signature, args=str(args)[:60]):
                with self.assertRaises(dbus.DBusException) as raised:
                    self.board.get_dbus_method(method)(*args, signature=signature)
                self.assertEqual(raised.exception.get_dbus_name(), error)
                self.assertNotIn("\n", raised.exception.get_dbus_message())
                self.assertEqual(self.trace_lines(), before)
        self.assertEqual(cmos_of(self.state), state)

    def test_a_client_that_did_not_name_the_board_is_refused(self):
        stranger = self.connect(attach=False)
        before = self.trace_lines()
        for call in (lambda: stranger.Set({"fan": "low"}), lambda: stranger.Watch(),
                     lambda: stranger.ReadCmos(),
                     lambda: self.props(stranger).Get(IFACE, "Readings")):
            with self.assertRaises(dbus.DBusException) as raised:
                call()
            self.assertEqual(raised.exception.get_dbus_name(), ERROR + "NotAttached")
        self.assertEqual(self.trace_lines(), before)

    def test_two_clients_change_different_options_at_once(self):
        rounds = 100
        failures = []

        def client(key):
            board = self.connect()
            for i in range(rounds):
                value = "disabled" if i % 2 == 0 else "enabled"
                applied, not_applied, fault, restart, warnings = board.Set({key: value})
                if list(applied) != [f"{key}={value}"] or fault or not restart:
                    failures.append((key, i, applied, not_applied, fault))
        threads = [threading.Thread(target=client, args=(k,)) for k in ("logo", "lan")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        cmos = cmos_of(self.state)
        self.assertTrue(checksums_hold(cmos))
        # Round 99 of each enabled its option again.
        self.assertTrue(option_enabled(cmos, "logo"))
        self.assertTrue(option_enabled(cmos, "lan"))
        checks = self.board.VerifyCmos()
        self.assertTrue(all(c[3] == c[4] for c in checks))
        # No change was a whole load of the chip: only the service's own start read it all.
        loads = [l for l in self.trace_lines() if l.startswith("inb 0x0073")]
        self.assertLessEqual(len(loads), 128 + 2 * rounds * 4)

    def test_one_readout_a_second_for_many_watchers_and_none_without(self):
        watchers = [self.connect() for _ in range(500)]
        for w in watchers:
            w.Watch()
        start = len(self.trace_lines())
        time.sleep(3.5)
        ticks = (len(self.trace_lines()) - start) / TICK_LINES
        self.assertGreaterEqual(ticks, 2)
        self.assertLessEqual(ticks, 5)
        for w in watchers:
            w.Unwatch()
        time.sleep(1.2)
        quiet = len(self.trace_lines())
        time.sleep(2.2)
        self.assertEqual(len(self.trace_lines()), quiet)
        self.assert_ticks_whole(self.trace_lines())

    def test_readings_go_to_the_watchers_only(self):
        # Two connections listen for the object's PropertiesChanged; only one watches. The
        # readings are polkit's read action's: a listener that never asked gets none of them.
        script = ("import dbus, dbus.mainloop.glib, sys\n"
                  "from gi.repository import GLib\n"
                  "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
                  "counts = {}\n"
                  "def listen(role):\n"
                  f"    c = dbus.bus.BusConnection({self.address!r})\n"
                  "    counts[role] = [0, 0]\n"
                  "    def changed(iface, changed, invalidated):\n"
                  "        counts[role][0] += 'Readings' in changed\n"
                  "        counts[role][1] += 'Settings' in changed or 'Settings' in invalidated\n"
                  "    c.add_signal_receiver(changed, 'PropertiesChanged',\n"
                  f"        'org.freedesktop.DBus.Properties', None, {PATH!r})\n"
                  f"    b = dbus.Interface(c.get_object({NAME!r}, {PATH!r}, introspect=False),\n"
                  f"                       {IFACE!r})\n"
                  f"    b.AttachSimBoard({self.state!r})\n"
                  "    return c, b\n"
                  "watcher = listen('watcher')\n"
                  "listener = listen('listener')\n"
                  "watcher[1].Watch()\n"
                  "GLib.timeout_add(1500, lambda: watcher[1].Set({'logo': 'disabled'}) and False)\n"
                  "GLib.timeout_add(3500, GLib.MainLoop.quit, loop := GLib.MainLoop())\n"
                  "loop.run()\n"
                  "print(counts['watcher'][0], counts['watcher'][1],\n"
                  "      counts['listener'][0], counts['listener'][1])\n")
        out = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        watched, watcher_settings, overheard, listener_settings = map(int, out.stdout.split())
        self.assertGreaterEqual(watched, 2)
        self.assertEqual(overheard, 0)
        # A change of the settings is said to everybody, without the values.
        self.assertEqual((watcher_settings, listener_settings), (1, 1))

    def test_a_watch_ends_when_its_client_leaves(self):
        script = ("import dbus,os,sys\n"
                  f"c=dbus.bus.BusConnection({self.address!r})\n"
                  f"b=dbus.Interface(c.get_object({NAME!r},{PATH!r},introspect=False),{IFACE!r})\n"
                  f"b.AttachSimBoard({self.state!r}); b.Watch(); print('watching', flush=True)\n"
                  "sys.stdin.read()\n")
        p = subprocess.Popen(["/usr/bin/python3", "-c", script], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        self.processes.append(p)
        self.assertEqual(p.stdout.readline().strip(), "watching")
        time.sleep(1.5)
        self.assertGreater(len(self.trace_lines()), 0)
        p.kill()
        p.wait()
        time.sleep(1.2)
        quiet = len(self.trace_lines())
        time.sleep(2.2)
        self.assertEqual(len(self.trace_lines()), quiet)

    def test_a_watcher_that_never_reads_holds_nobody_up(self):
        # A raw connection that asks for every signal and never reads its socket again.
        never = dbus.bus.BusConnection(self.address)
        self.connections.append(never)
        never.add_match_string_non_blocking("type='signal'")
        nb = dbus.Interface(never.get_object(NAME, PATH, introspect=False), IFACE)
        nb.AttachSimBoard(self.state)
        nb.Watch()
        time.sleep(3)
        began = time.monotonic()
        applied = self.board.Set({"fan": "middle"})[0]
        self.assertEqual(list(applied), ["fan=middle"])
        self.assertLess(time.monotonic() - began, 2)

    def test_a_client_killed_mid_call_leaves_the_board_whole(self):
        script = ("import dbus\n"
                  f"c=dbus.bus.BusConnection({self.address!r})\n"
                  f"b=dbus.Interface(c.get_object({NAME!r},{PATH!r},introspect=False),{IFACE!r})\n"
                  f"b.AttachSimBoard({self.state!r})\n"
                  "print('attached', flush=True)\n"
                  "b.Set({'hdd-card':'disabled','vga-clock':'999','cpu-clock':'999'})\n")
        for delay in (0, 0.001, 0.005, 0.02):
            p = subprocess.Popen(["/usr/bin/python3", "-c", script], stdout=subprocess.PIPE,
                                 text=True)
            self.assertEqual(p.stdout.readline().strip(), "attached")
            time.sleep(delay)
            p.kill()
            p.wait()
        time.sleep(0.3)
        self.assertTrue(checksums_hold(cmos_of(self.state)))
        # The service serves on, and its image is the chip's.
        self.board.Set({"hdd-card": "enabled"})
        cmos = cmos_of(self.state)
        self.assertTrue(option_enabled(cmos, "hdd-card"))
        self.assertTrue(checksums_hold(cmos))
        self.assertEqual(bytes(self.board.ReadCmos())[0x10:], cmos[0x10:])

    def test_history_holds_the_readouts(self):
        self.board.Watch()
        time.sleep(2.3)
        samples = self.board.History(dbus.UInt64(0))
        self.assertGreaterEqual(len(samples), 2)
        for time_, gap, values in samples:
            self.assertFalse(gap)
            self.assertEqual(len(values), 7)
        self.assertEqual(list(self.board.History(dbus.UInt64(samples[-1][0] + 1))), [])


class RandomRun(ServiceTest):
    """Seeded random calls from three clients against a model of the options' bits, judged on
    the simulated chip's CMOS after every call."""

    def test_seeded_random_calls_match_the_model(self):
        self.start_service("--idle-exit=0")
        seed = int(os.environ.get("TARVO_SEED", "1217"))
        rng = random.Random(seed)
        clients = [self.connect() for _ in range(3)]
        clients[0].Set({"fan": "full"})  # the state file exists from here on
        model = {key: True for key in OPTIONS}  # the factory state: all enabled
        values = {"logo": ["enabled", "disabled", "Enabled", "off", "1"],
                  "lan": ["enabled", "disabled", "DISABLED", ""],
                  "hdd-card": ["enabled", "disabled", "disable"]}
        for step in range(300):
            board = rng.choice(clients)
            keys = rng.sample(sorted(OPTIONS), rng.randint(1, 3))
            request = {k: rng.choice(values[k]) for k in keys}
            valid = all(v.lower() in ("enabled", "disabled") for v in request.values())
            before = self.trace_lines()
            with self.subTest(step=step, seed=seed, request=request):
                if valid:
                    applied = board.Set(request)[0]
                    self.assertEqual(len(applied), len(request))
                    for k, v in request.items():
                        model[k] = v.lower() == "enabled"
                else:
                    with self.assertRaises(dbus.DBusException):
                        board.Set(request)
                    self.assertEqual(self.trace_lines(), before)
                cmos = cmos_of(self.state)
                self.assertTrue(checksums_hold(cmos))
                self.assertEqual({k: option_enabled(cmos, k) for k in OPTIONS}, model)


# What each live value leaves in the chips, spelled here apart from the program's tables: the
# fan's output register; the voltages' registers are learned from the first Set of each value.
FAN_OUTPUT = {"full": 0xFF, "high": 0xE0, "middle": 0x80, "low": 0x00}
LIVE_VALUES = {
    "fan": (list(FAN_OUTPUT), ["fast", "auto", "255", "FULL ", ""]),
    "cpu-voltage": (["default", "1550", "1475", "1350", "1200"],
                    ["1575", "1175", "1337", "0x0d", "-1", "15"]),
    "memory-voltage": (["default", "+20", "+80", "+140"], ["+160", "+10", "-20", "+ 20"]),
    "chipset-voltage": (["default", "+20", "+40", "+60"], ["+80", "+30", "60 "]),
    "cpu-clock": (["200", "280", "650", "999"], ["199", "1000", "0240", "2e2", "280.0"]),
}
# The registers the live commands write: the Super I/O's device select, the voltage devices'
# registers, the monitor's fan registers and bank select, the clock word. Every other register
# the model watches must never change.
SUPERIO_WRITTEN = {0x07: {0x30, 0xF0, 0xF1, 0xF2}, 0x09: {0x30, 0xF1}, 0x0B: {0x30, 0xF0, 0xF1}}
VOLTAGE_DEVICE = {"memory-voltage": 0x07, "chipset-voltage": 0x09, "cpu-voltage": 0x0B}
MONITOR_WRITTEN = {0x03, 0x04}
# "default" of the CPU and memory voltages hands the voltage back to the board with bits of
# register F0, the last code staying in F1.
BOARD_DEFAULT_F0 = {"cpu-voltage": 0x80, "memory-voltage": 0x43}
# The monitor's inputs, which the simulated sensors set: not the program's writes.
MONITOR_INPUTS = {0x20, 0x21, 0x24, 0x25, 0x29, 0x50}


def chip_registers(state_path):
    """(where, register) -> value of every register the model watches."""
    with open(state_path) as f:
        state = json.load(f)
    regs = {}
    # A logical device's registers are 0x30-0xFF of the configuration space.
    for device, text in enumerate(state["superio"]["devices"]):
        for r, value in enumerate(bytes.fromhex(text), start=0x30):
            regs[("device", device, r)] = value
    for r, value in enumerate(bytes.fromhex(state["superio"]["global"])):
        regs[("global", r)] = value
    for bank in (0, 1):
        for r, value in enumerate(bytes.fromhex(state["monitor"][f"bank{bank}"])):
            if r not in MONITOR_INPUTS:
                regs[("monitor", bank, r)] = value
    regs[("clock",)] = int(state["clock"], 16)
    return regs


def may_change(key, where):
    """Whether a live Set of `key` may change the register at `where`."""
    if where[0] == "global":
        return where[1] == 0x07
    if where[0] == "device":
        return key in VOLTAGE_DEVICE and where[1] == VOLTAGE_DEVICE[key] and \
            where[2] in SUPERIO_WRITTEN[where[1]]
    if where[0] == "monitor":
        return key == "fan" and where[1] == 0 and where[2] in MONITOR_WRITTEN
    return key == "cpu-clock"


class LiveRandomRun(ServiceTest):
    """The hostile requests that once went to the root helper, as the bus carries them: seeded
    random Sets of every live control, valid values and values no command writes, judged on the
    simulated chips' registers against a model of what each value may leave there."""

    def test_seeded_random_live_sets_leave_only_what_the_model_allows(self):
        self.start_service("--idle-exit=0")
        seed = int(os.environ.get("TARVO_SEED", "3917"))
        rng = random.Random(seed)
        board = self.connect()
        board.Set({"fan": "full"})  # the state file exists from here on
        learned = {}  # (key, value) -> the registers of its device after a Set of it
        counts = {"applied": 0, "refused": 0}
        for step in range(300):
            key = rng.choice(sorted(LIVE_VALUES))
            valid, invalid = LIVE_VALUES[key]
            ok = rng.random() < 0.6
            value = rng.choice(valid if ok else invalid)
            before_trace = self.trace_lines()
            before = chip_registers(self.state)
            with self.subTest(step=step, seed=seed, request={key: value}):
                if not ok:
                    with self.assertRaises(dbus.DBusException) as raised:
                        board.Set({key: value})
                    self.assertEqual(raised.exception.get_dbus_name(), ERROR + "InvalidValue")
                    self.assertEqual(self.trace_lines(), before_trace)
                    self.assertEqual(chip_registers(self.state), before)
                    counts["refused"] += 1
                    continue
                self.assertEqual(len(board.Set({key: value})[0]), 1)
                counts["applied"] += 1
                after = chip_registers(self.state)
                changed = sorted(w for w in after if after[w] != before[w])
                self.assertEqual([w for w in changed if not may_change(key, w)], [])
                if key == "fan":
                    self.assertEqual(after[("monitor", 0, 0x03)], FAN_OUTPUT[value])
                    self.assertEqual(after[("monitor", 0, 0x04)] & 0x30, 0, "automatic mode")
                elif key == "cpu-clock":
                    word = after[("clock",)]
                    n, m = word >> 9, word & 0x1FF
                    self.assertTrue(m and abs(n * 193.75 / m - int(value)) <= 1, hex(word))
                elif value == "default" and key in BOARD_DEFAULT_F0:
                    f0 = after[("device", VOLTAGE_DEVICE[key], 0xF0)]
                    self.assertEqual(f0 & BOARD_DEFAULT_F0[key], BOARD_DEFAULT_F0[key], hex(f0))
                else:
                    device = VOLTAGE_DEVICE[key]
                    mine = tuple(after[("device", device, r)]
                                 for r in sorted(SUPERIO_WRITTEN[device]))
                    self.assertEqual(learned.setdefault((key, value), mine), mine,
                                     "the same value left other registers")
        # Each value of a control leaves a state of its own.
        for key in VOLTAGE_DEVICE:
            states = [s for (k, _), s in learned.items() if k == key]
            self.assertEqual(len(states), len(set(states)), f"two values of {key} look alike")
        self.assertGreater(counts["applied"], 120)
        self.assertGreater(counts["refused"], 80)


FAKE_AUTHORITY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_authority.py")
AUTHORITY = "org.freedesktop.PolicyKit1"
ACTION = "io.github.tarvo.Tarvo."
READ, LIVE, BIOS, CMOS = (ACTION + a for a in ("read", "set-live", "set-bios", "read-cmos"))
ALL_ACTIONS = (READ, LIVE, BIOS, CMOS)
NOT_AUTHORIZED = ERROR + "NotAuthorized"
INTERACTION_REQUIRED = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"
# The settings' kinds, spelled here: live ones act at once and are gone at the next start, BIOS
# ones go to CMOS, the CPU clock too (it acts at once, but its record there outlives a restart).
LIVE_KEYS = {"fan": ["full", "high", "middle", "low"]}
BIOS_KEYS = {"cpu-clock": ["600", "650", "700"], "logo": ["enabled", "disabled"],
             "lan": ["enabled", "disabled"],
             "hdd-card": ["enabled", "disabled"], "vga-clock": ["550", "480"],
             "memory-clock": ["DDR400", "DDR533"]}


class Polkit(ServiceTest):
    """tarvod asking a stand-in authority on the private bus, judged on what reached the chip."""

    def setUp(self):
        super().setUp()
        self.rules = os.path.join(self.dir, "rules.json")
        self.log = os.path.join(self.dir, "questions.log")
        self.allow(**{a: "yes" for a in ALL_ACTIONS})
        fake = subprocess.Popen(["/usr/bin/python3", FAKE_AUTHORITY, self.address, AUTHORITY,
                                 self.rules, self.log], stdout=subprocess.PIPE, text=True)
        self.processes.append(fake)
        self.assertEqual(fake.stdout.readline().strip(), "ready")
        self.env["TARVO_SIM_AUTHORITY"] = AUTHORITY
        self.start_service("--idle-exit=0")
        self.board = self.connect()
        self.board.Set({"fan": "full"})  # the state file exists from here on

    def allow(self, **rules):
        with open(self.rules, "w") as f:
            json.dump(rules, f)

    def questions(self):
        """The questions asked since the last call of this, and forgets them."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            lines = [json.loads(l) for l in f]
        os.unlink(self.log)
        return lines

    def own_name(self):
        return self.connections[-1].get_unique_name()

    def test_each_call_asks_its_action_for_its_caller(self):
        props = self.props(self.board)
        cases = [
            (lambda: self.board.Set({"fan": "low"}), [LIVE]),
            (lambda: self.board.Set({"cpu-clock": "600"}), [BIOS]),
            (lambda: self.board.Set({"fan": "low", "cpu-clock": "650"}), [LIVE, BIOS]),
            (lambda: self.board.Set({"logo": "disabled"}), [BIOS]),
            (lambda: self.board.Set({"vga-clock": "550"}), [BIOS]),
            (lambda: self.board.Set({"vga-clock": "480"}), [BIOS]),  # a typed clock
            (lambda: self.board.Set({"memory-clock": "DDR533"}), [BIOS]),
            (lambda: self.board.Set({"fan": "middle", "lan": "disabled"}), [LIVE, BIOS]),
            (lambda: self.board.Set({"hdd-card": "disabled", "fan": "high"}), [BIOS, LIVE]),
            (lambda: self.board.ReadCmos(), [CMOS]),
            (lambda: self.board.VerifyCmos(), [READ]),
            (lambda: self.board.History(dbus.UInt64(0)), [READ]),
            (lambda: self.board.Watch(), [READ]),
            (lambda: self.board.Unwatch(), [READ]),
            (lambda: props.Get(IFACE, "Readings"), [READ]),
            (lambda: props.Get(IFACE, "PortAccess"), [READ]),
            (lambda: props.GetAll(IFACE), [READ]),
        ]
        self.questions()
        name = self.own_name()
        for number, (call, actions) in enumerate(cases):
            with self.subTest(case=number):
                call()
                asked = self.questions()
                self.assertEqual([q["action"] for q in asked], actions)
                for q in asked:
                    self.assertEqual((q["kind"], q["name"], q["interactive"]),
                                     ("system-bus-name", name, False))

    def test_a_refused_call_reaches_no_chip(self):
        state = cmos_of(self.state)
        before = self.trace_lines()
        props = self.props(self.board)
        cases = [
            # (what is allowed, call, error)
            ({READ: "yes", BIOS: "yes"}, lambda: self.board.Set({"fan": "low"}), NOT_AUTHORIZED),
            ({READ: "yes", LIVE: "yes"}, lambda: self.board.Set({"logo": "disabled"}),
             NOT_AUTHORIZED),
            # The live part of a mixed Set is not applied when the BIOS part is refused.
            ({READ: "yes", LIVE: "yes"},
             lambda: self.board.Set({"fan": "low", "vga-clock": "550"}), NOT_AUTHORIZED),
            # The CPU clock's record goes to CMOS: the live action alone does not reach it.
            ({READ: "yes", LIVE: "yes"}, lambda: self.board.Set({"cpu-clock": "700"}),
             NOT_AUTHORIZED),
            ({READ: "yes", BIOS: "yes"},
             lambda: self.board.Set({"cpu-clock": "700", "fan": "low"}), NOT_AUTHORIZED),
            ({READ: "yes", LIVE: "challenge", BIOS: "yes"},
             lambda: self.board.Set({"fan": "low"}), INTERACTION_REQUIRED),
            ({READ: "yes"}, lambda: self.board.ReadCmos(), NOT_AUTHORIZED),
            ({READ: "yes", CMOS: "challenge"}, lambda: self.board.ReadCmos(),
             INTERACTION_REQUIRED),
            ({}, lambda: self.board.VerifyCmos(), NOT_AUTHORIZED),
            ({}, lambda: self.board.Watch(), NOT_AUTHORIZED),
            ({}, lambda: props.Get(IFACE, "Readings"), NOT_AUTHORIZED),
            ({}, lambda: props.GetAll(IFACE), NOT_AUTHORIZED),
        ]
        for number, (rules, call, error) in enumerate(cases):
            with self.subTest(case=number):
                self.allow(**rules)
                with self.assertRaises(dbus.DBusException) as raised:
                    call()
                self.assertEqual(raised.exception.get_dbus_name(), error)
                text = raised.exception.get_dbus_message()
                self.assertNotIn("\n", text)
                self.assertIn(ACTION, text)
                self.assertEqual(self.trace_lines(), before)
        self.assertEqual(cmos_of(self.state), state)
        # Nobody watches: a refused Watch started no readout.
        time.sleep(1.5)
        self.assertEqual(self.trace_lines(), before)

    def test_every_member_of_the_interface_is_gated(self):
        """With every action refused, each method and property the service introspects is
        refused: a member without its row in the service's table would get through."""
        c = self.connections[-1]
        xml = c.get_object(NAME, PATH, introspect=False).Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        import xml.etree.ElementTree as ET
        iface = [i for i in ET.fromstring(str(xml)).findall("interface")
                 if i.get("name") == IFACE][0]
        arguments = {"s": "x", "t": dbus.UInt64(0), "a{ss}": dbus.Dictionary(
            {"fan": "low"}, signature="ss")}
        self.allow()
        before = self.trace_lines()
        members = 0
        for method in iface.findall("method"):
            types = [a.get("type") for a in method.findall("arg") if a.get("direction") != "out"]
            with self.subTest(method=method.get("name")):
                with self.assertRaises(dbus.DBusException) as raised:
                    self.board.get_dbus_method(method.get("name"))(
                        *[arguments[t] for t in types], signature="".join(types))
                self.assertEqual(raised.exception.get_dbus_name(), NOT_AUTHORIZED)
                members += 1
        for prop in iface.findall("property"):
            with self.subTest(property=prop.get("name")):
                with self.assertRaises(dbus.DBusException) as raised:
                    self.props(self.board).Get(IFACE, prop.get("name"))
                self.assertEqual(raised.exception.get_dbus_name(), NOT_AUTHORIZED)
                members += 1
        self.assertGreaterEqual(members, 10)
        self.assertEqual(self.trace_lines(), before)

    def test_an_allowed_set_applies(self):
        self.allow(**{READ: "yes", LIVE: "yes", BIOS: "yes"})
        before = len(self.trace_lines())
        applied = self.board.Set({"fan": "low", "logo": "disabled"})[0]
        self.assertEqual(list(applied), ["fan=low", "logo=disabled"])
        self.assertGreater(len(self.trace_lines()), before)
        self.assertFalse(option_enabled(cmos_of(self.state), "logo"))

    def interactive_set(self, allow_interaction):
        """Set fan=low from a connection whose call allows interaction or not (GDBus: the
        Python binding of libdbus cannot set the flag)."""
        script = (
            "import sys\n"
            "from gi.repository import Gio, GLib\n"
            f"c=Gio.DBusConnection.new_for_address_sync({self.address!r},"
            "Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT|"
            "Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,None,None)\n"
            f"call=lambda m,a,f: c.call_sync({NAME!r},{PATH!r},{IFACE!r},m,a,None,f,-1,None)\n"
            f"call('AttachSimBoard',GLib.Variant('(s)',({self.state!r},)),"
            "Gio.DBusCallFlags.NONE)\n"
            "f=Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION if sys.argv[1]=='1' "
            "else Gio.DBusCallFlags.NONE\n"
            "try:\n"
            "  r=call('Set',GLib.Variant('(a{ss})',({'fan':'low'},)),f)\n"
            "  print('applied',list(r.unpack()[0]))\n"
            "except GLib.Error as e:\n"
            "  print('refused',Gio.DBusError.get_remote_error(e))\n")
        return subprocess.run(["/usr/bin/python3", "-c", script, "1" if allow_interaction else "0"],
                              capture_output=True, text=True, timeout=60)

    def test_interaction_is_asked_only_when_the_caller_allows_it(self):
        self.allow(**{READ: "yes", LIVE: "challenge"})
        self.questions()
        before = self.trace_lines()
        plain = self.interactive_set(False)
        self.assertEqual(plain.stdout.strip(), f"refused {INTERACTION_REQUIRED}", plain.stderr)
        self.assertEqual([(q["action"], q["interactive"]) for q in self.questions()],
                         [(READ, False), (LIVE, False)])
        self.assertEqual(self.trace_lines(), before)
        asking = self.interactive_set(True)
        self.assertEqual(asking.stdout.strip(), "applied ['fan=low']", asking.stderr)
        self.assertEqual([(q["action"], q["interactive"]) for q in self.questions()],
                         [(READ, False), (LIVE, True)])
        self.assertGreater(len(self.trace_lines()), len(before))

    def test_a_call_waiting_for_its_answer_holds_nobody_up(self):
        """While one client's Set waits for a slow answer (a person typing a password), the
        service reads the board for another and ticks for its watchers."""
        self.allow(**{READ: "yes", BIOS: {"answer": "yes", "delay": 3}})
        other = self.connect()
        other.Watch()
        result = {}

        def slow():
            result["applied"] = list(self.connect().Set({"logo": "disabled"})[0])
        waiting = threading.Thread(target=slow)
        waiting.start()
        time.sleep(0.5)
        began = time.monotonic()
        self.assertEqual(len(other.VerifyCmos()), 2)
        self.assertLess(time.monotonic() - began, 1)
        ticks = len([l for l in self.trace_lines() if l.startswith("inw 0x1808")])
        time.sleep(1.5)
        self.assertGreater(len([l for l in self.trace_lines() if l.startswith("inw 0x1808")]),
                           ticks)
        self.assertTrue(option_enabled(cmos_of(self.state), "logo"))  # not yet
        waiting.join(timeout=30)
        self.assertEqual(result.get("applied"), ["logo=disabled"])
        self.assertFalse(option_enabled(cmos_of(self.state), "logo"))
        self.assertTrue(checksums_hold(cmos_of(self.state)))
        self.assert_ticks_whole(self.trace_lines())

    def test_a_stalled_authority_holds_up_no_fan_step(self):
        """An authority that takes 20 s to answer property reads, and 160 reads sent at once
        from 20 clients: fan control still steps about once a second (a read of register 0x03
        each, in the trace) and a method another action allows is answered meanwhile. Wide
        margins: what is proved is that the loop was not held, not the timer's precision."""
        fan = ACTION + "fan-control"
        self.allow(**{a: "yes" for a in ALL_ACTIONS}, **{fan: "yes"})
        connections = []
        for _ in range(20):  # attached while reads are answered at once
            c = dbus.bus.BusConnection(self.address)
            self.connections.append(c)
            dbus.Interface(c.get_object(NAME, PATH, introspect=False), IFACE).AttachSimBoard(
                self.state)
            connections.append(c)
        self.board.SetFanCurve(json.dumps({"points": [[40, 100], [60, 100]]}))
        self.allow(**dict({a: "yes" for a in ALL_ACTIONS}, **{fan: "yes"},
                          **{READ: {"answer": "yes", "delay": 20}}))
        start = len(self.trace_lines())
        for c in connections:
            for member, args in [("Get", (IFACE, "Readings"))] * 4 + [("GetAll", (IFACE,))] * 4:
                call = dbus.lowlevel.MethodCallMessage(NAME, PATH, "org.freedesktop.DBus.Properties",
                                                       member)
                call.append(*args, signature="s" * len(args))
                c.send_message(call)
        began = time.monotonic()
        with self.assertRaises(dbus.DBusException) as raised:  # not paused: answered at once
            self.board.FanResume()
        self.assertTrue(raised.exception.get_dbus_name().endswith("InvalidValue"))
        self.assertLess(time.monotonic() - began, 2)
        time.sleep(4)
        steps = self.trace_lines()[start:].count("outb 0x0295 0x03")
        self.assertGreaterEqual(steps, 2, "fan control did not step while polkit stalled")

    def test_tarvoctl_says_a_refusal(self):
        self.allow(**{READ: "yes", BIOS: "yes"})
        before = self.trace_lines()
        r = self.tarvoctl("set", "logo=disabled", "fan=low")
        self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
        self.assertEqual(r.stderr, "tarvoctl: not authorised to change voltages or the fan "
                         f"speed ({LIVE})\n")
        self.assertEqual(self.trace_lines(), before)
        self.assertEqual(self.tarvoctl("status").returncode, 0)

    def test_tarvoctl_lets_polkit_ask_unless_told_not_to(self):
        self.allow(**{READ: "yes", LIVE: "challenge", CMOS: "challenge"})
        self.questions()
        before = self.trace_lines()
        r = self.tarvoctl("--no-ask-password", "set", "fan=low")
        self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
        self.assertEqual(r.stderr, "tarvoctl: authentication is required to change voltages or "
                         f"the fan speed ({LIVE}); the call did not allow asking for it\n")
        self.assertEqual(self.trace_lines(), before)
        self.assertTrue(all(not q["interactive"] for q in self.questions()))
        r = self.tarvoctl("set", "fan=low")
        self.assertEqual((r.returncode, r.stdout), (0, "applied fan=low\n"), r.stderr)
        asked = [(q["action"], q["interactive"]) for q in self.questions()]
        self.assertEqual(asked[-1], (LIVE, True))
        # Attaching and reading the port access come first: property reads never ask.
        self.assertTrue(all(not interactive for action, interactive in asked[:-1]), asked)
        r = self.tarvoctl("--no-ask-password", "cmos", "dump")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(CMOS, r.stderr)
        self.assertEqual(self.tarvoctl("cmos", "dump").returncode, 0)

    def test_a_caller_gone_while_its_answer_is_awaited_changes_nothing(self):
        self.allow(**{READ: "yes", BIOS: {"answer": "yes", "delay": 1}})
        script = ("import dbus\n"
                  f"c=dbus.bus.BusConnection({self.address!r})\n"
                  f"b=dbus.Interface(c.get_object({NAME!r},{PATH!r},introspect=False),{IFACE!r})\n"
                  f"b.AttachSimBoard({self.state!r})\n"
                  "print('attached', flush=True)\n"
                  "b.Set({'lan':'disabled'})\n")
        before = self.trace_lines()
        p = subprocess.Popen(["/usr/bin/python3", "-c", script], stdout=subprocess.PIPE,
                             text=True)
        self.processes.append(p)
        self.assertEqual(p.stdout.readline().strip(), "attached")
        time.sleep(0.3)
        p.kill()
        p.wait()
        time.sleep(1.5)  # the answer came for a caller that is gone
        self.assertEqual(self.trace_lines(), before)
        self.assertTrue(option_enabled(cmos_of(self.state), "lan"))
        self.allow(**{READ: "yes", BIOS: "yes"})
        self.assertEqual(list(self.board.Set({"hdd-card": "disabled"})[0]), ["hdd-card=disabled"])

    def test_one_caller_cannot_fill_the_waiting_room(self):
        """A caller that sends many changes without waiting gets 8 of them asked (the rest are
        refused as too many); another caller's change is still asked, and applied."""
        self.allow(**{READ: "yes", BIOS: {"answer": "yes", "delay": 2}})
        flood = dbus.bus.BusConnection(self.address)
        self.connections.append(flood)
        dbus.Interface(flood.get_object(NAME, PATH, introspect=False), IFACE).AttachSimBoard(
            self.state)
        self.questions()
        for _ in range(20):
            call = dbus.lowlevel.MethodCallMessage(NAME, PATH, IFACE, "Set")
            call.append(dbus.Dictionary({"logo": "disabled"}, signature="ss"), signature="a{ss}")
            flood.send_message(call)
        flood.flush()
        other = self.connect()
        self.assertEqual(list(other.Set({"lan": "disabled"})[0]), ["lan=disabled"])
        asked = [(q["name"], q["action"]) for q in self.questions()]
        self.assertEqual(asked.count((flood.get_unique_name(), BIOS)), 8)
        self.assertEqual(asked.count((self.own_name(), BIOS)), 1)
        time.sleep(1)
        cmos = cmos_of(self.state)
        self.assertFalse(option_enabled(cmos, "lan"))
        self.assertFalse(option_enabled(cmos, "logo"))
        self.assertTrue(checksums_hold(cmos))

    def test_seeded_random_answers_match_the_model(self):
        """Random answers per action and random Sets of live and BIOS keys: a Set reaches the
        chip exactly when every kind of key it carries is allowed, and the options' bits follow
        a model of those that were."""
        seed = int(os.environ.get("TARVO_SEED", "2917"))
        rng = random.Random(seed)
        model = {key: True for key in OPTIONS}
        for step in range(120):
            answers = {a: rng.choice(["yes", "no", "challenge"]) for a in (LIVE, BIOS)}
            self.allow(**{READ: "yes", **answers})
            keys = rng.sample(sorted({**LIVE_KEYS, **BIOS_KEYS}), rng.randint(1, 3))
            request = {k: rng.choice({**LIVE_KEYS, **BIOS_KEYS}[k]) for k in keys}
            needed = {LIVE for k in keys if k in LIVE_KEYS} | {BIOS for k in keys if k in BIOS_KEYS}
            allowed = all(answers[a] == "yes" for a in needed)
            before = self.trace_lines()
            with self.subTest(step=step, seed=seed, request=request, answers=answers):
                if allowed:
                    self.assertEqual(len(self.board.Set(request)[0]), len(request))
                    for k in keys:
                        if k in OPTIONS:
                            model[k] = request[k] == "enabled"
                else:
                    with self.assertRaises(dbus.DBusException) as raised:
                        self.board.Set(request)
                    self.assertIn(raised.exception.get_dbus_name(),
                                  (NOT_AUTHORIZED, INTERACTION_REQUIRED))
                    self.assertEqual(self.trace_lines(), before)
                cmos = cmos_of(self.state)
                self.assertTrue(checksums_hold(cmos))
                self.assertEqual({k: option_enabled(cmos, k) for k in OPTIONS}, model)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
