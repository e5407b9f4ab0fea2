#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fan control in tarvod --sim on a private bus, driven by tarvoctl fan: every way the service
ends, and the registers 0x03/0x04 it leaves on the simulated chip (its state file).
Usage: fan_bus_test.py TARVOCTL TARVOD [unittest arguments]"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

import bus_test
from bus_test import ServiceTest, TARVOD  # noqa: E402 (skips without python3-dbus)

FAN_OUTPUT, FAN_CONTROL = 0x03, 0x04
CURVE = {"points": [[40, "low"], [60, "full"]], "hysteresis": 3, "hold_seconds": 10}
# A flat curve: its duty does not move with the sensor's noise while the outputs are read.
FLAT = {"points": [[40, 100], [60, 100]]}
# The idle board reads 40 degrees or more whatever the fan does: critical from the first second
# until the end (it never falls to 35).
HOT = dict(FLAT, critical=40)


def fan_registers(state_path):
    """Registers 0x03 and 0x04 of monitor bank 0 as the simulated chip keeps them."""
    with open(state_path) as f:
        bank0 = bytes.fromhex(json.load(f)["monitor"]["bank0"])
    return bank0[FAN_OUTPUT], bank0[FAN_CONTROL]


class Fan(ServiceTest):

    def setUp(self):
        super().setUp()
        self.record = self.state + ".fan"
        self.curve = os.path.join(self.dir, "fan.json")
        with open(self.curve, "w") as f:
            json.dump(CURVE, f)

    def firmware(self, output, control):
        """The state file as a board whose firmware left the fan so: made by tarvoctl in its own
        process, then the two registers written into it."""
        plain = dict(self.env)
        del plain["TARVO_SIM_SERVICE"]
        r = subprocess.run([self.tarvoctl_path(), "--sim", "status"], env=plain,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.state) as f:
            doc = json.load(f)
        bank0 = bytearray.fromhex(doc["monitor"]["bank0"])
        bank0[FAN_OUTPUT], bank0[FAN_CONTROL] = output, control
        doc["monitor"]["bank0"] = bank0.hex()
        with open(self.state, "w") as f:
            json.dump(doc, f)

    def has_record(self):
        """A record of the fan's registers: the file stays once made, empty while there is none."""
        return os.path.exists(self.record) and os.path.getsize(self.record) > 0

    def tarvoctl_path(self):
        return sys.argv[1]

    def wait_gone(self, process):
        try:
            return process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("the service did not end")

    def take(self):
        p = self.start_service("--idle-exit=0")
        r = self.tarvoctl("fan", "set", self.curve)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("fan control: on", r.stdout)
        self.assertTrue(self.has_record())
        output, control = fan_registers(self.state)
        self.assertEqual(control & 0x30, 0, "fan control clears the chip's mode")
        return p

    def test_every_end_hands_the_fan_back(self):
        ends = ["SIGTERM", "SIGINT", "SIGHUP", "bus gone", "fan off",
                "SIGKILL, then --restore-fan", "SIGKILL, then the next start"]
        firmwares = [((0x80, 0x71), (0x80, 0x71)),   # the chip's own mode: as found
                     ((0x00, 0x41), (0xFF, 0x41))]   # manual too: full duty
        for found, after in firmwares:
            for end in ends:
                with self.subTest(end=end, found=found):
                    self.tearDown()
                    self.setUp()
                    self.firmware(*found)
                    p = self.take()
                    if end.startswith("SIG") and "," not in end:
                        p.send_signal(getattr(signal, end))
                        self.assertEqual(self.wait_gone(p), 0)
                    elif end == "bus gone":
                        # Ended by a signal it handles, so that it takes its socket in /tmp along.
                        self.daemon.terminate()
                        self.daemon.wait()
                        self.wait_gone(p)
                    elif end == "fan off":
                        r = self.tarvoctl("fan", "off")
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertIn("fan control: off", r.stdout)
                        p.send_signal(signal.SIGTERM)
                        self.wait_gone(p)
                    else:
                        p.kill()
                        self.wait_gone(p)
                        # Killed: the chip as fan control left it, and the record.
                        self.assertEqual(fan_registers(self.state)[1] & 0x30, 0)
                        self.assertTrue(self.has_record())
                        if "restore" in end:
                            r = subprocess.run([TARVOD, "--sim", "--restore-fan"], env=self.env,
                                               capture_output=True, text=True, timeout=60)
                            self.assertEqual(r.returncode, 0, r.stderr)
                            self.assertIn("handed back", r.stderr)
                        else:
                            # The record handed back, then the curve the client set in this
                            # boot taken again (a new record of what was handed back).
                            p = self.start_service("--idle-exit=0")
                            status = self.tarvoctl("fan", "status", "--json")
                            self.assertEqual(json.loads(status.stdout)["state"], "on")
                            p.send_signal(signal.SIGTERM)
                            self.assertEqual(self.wait_gone(p), 0)
                    self.assertEqual(fan_registers(self.state), after)
                    self.assertFalse(self.has_record())

    def set_curve(self, curve):
        path = os.path.join(self.dir, "curve.json")
        with open(path, "w") as f:
            json.dump(curve, f)
        r = self.tarvoctl("fan", "set", path)
        self.assertEqual(r.returncode, 0, r.stderr)

    def last_duty_write(self):
        """The value last written to register 0x03 in the trace; None: never written."""
        lines = self.trace_lines()
        duty = None
        for index, data in zip(lines, lines[1:]):
            if index == "outb 0x0295 0x03" and data.startswith("outb 0x0296 0x"):
                duty = int(data.split()[2], 16)
        return duty

    def outputs(self):
        """Fan control's state as each output of tarvoctl gives it: duty, whose, failsafe."""
        status = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
        text = self.tarvoctl("fan", "status").stdout
        doc = json.loads(self.tarvoctl("status", "--json").stdout)["fan_control"]
        table = self.tarvoctl("status").stdout
        prom = self.tarvoctl("status", "--format", "prometheus").stdout
        out = os.path.join(self.dir, "metrics.prom")
        r = self.tarvoctl("monitor", "--count", "1", "--format", "prometheus", "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            watched = f.read()
        return status, text, doc, table, prom, watched

    def test_every_output_reports_what_the_chip_holds(self):
        """Each state of fan control against the last write of register 0x03 in the trace: the
        duty, whose it is and a failsafe (only while its full duty is on the chip) in fan
        status (text and JSON), status (text and JSON) and the Prometheus output of status and
        monitor; none claimed while off; the temperature read this second, paused too."""
        profile = os.path.join(self.dir, "profile.json")
        with open(profile, "w") as f:
            json.dump({"fan": "middle"}, f)

        def window_set():  # the window's route: Set on the bus
            self.connect().Set({"fan": "high"})

        words = {"curve": "the curve's", "failsafe": "the failsafe's",
                 "person": "a person's choice"}
        cases = [
            ("on", [lambda: self.set_curve(FLAT)], "on", "curve", None),
            ("paused by tarvoctl set", [lambda: self.set_curve(FLAT),
                                        lambda: self.tarvoctl("set", "fan=low")],
             "paused", "person", None),
            ("paused by the boot profile", [lambda: self.set_curve(FLAT),
                                            lambda: self.tarvoctl("apply", profile)],
             "paused", "person", None),
            ("paused by the window", [lambda: self.set_curve(FLAT), window_set],
             "paused", "person", None),
            ("critical failsafe in force", [lambda: self.set_curve(HOT)],
             "on", "failsafe", "critical"),
            ("failsafe ended", [lambda: self.set_curve(HOT), lambda: self.set_curve(FLAT)],
             "on", "curve", None),
            # A person's speed while a failsafe is in force: the failsafe's full duty stays.
            ("critical failsafe, then fan=low", [lambda: self.set_curve(HOT),
                                                 lambda: self.tarvoctl("set", "fan=low")],
             "paused", "failsafe", "critical"),
            ("off", [lambda: self.set_curve(FLAT), lambda: self.tarvoctl("fan", "off")],
             "off", None, None),
        ]
        for name, steps, state, by, failsafe in cases:
            with self.subTest(name):
                p = self.start_service("--idle-exit=0")
                for step in steps:
                    step()
                    time.sleep(1.5)
                status, text, doc, table, prom, watched = self.outputs()
                chip = self.last_duty_write()
                duty = chip if by else None
                self.assertEqual(status["state"], state)
                self.assertEqual((status["duty"], status["duty_by"], status["failsafe"]),
                                 (duty, by, failsafe))
                self.assertEqual((doc["state"], doc["duty"], doc["duty_by"], doc["failsafe"]),
                                 (state, duty, by, failsafe))
                self.assertIn(f"fan control: {state}\n", text)
                if by:
                    self.assertIn(f"duty: {duty} of 255, {words[by]}", text)
                    self.assertRegex(table, rf"Fan duty +{duty} of 255, {words[by]}")
                    self.assertLessEqual(status["cpu_temperature_age_seconds"], 2)
                    self.assertNotIn("old)", text)
                else:
                    self.assertIn("duty: none claimed", text)
                    self.assertNotIn("Fan duty", table)
                    self.assertIsNone(status["cpu_temperature_celsius"])
                for metrics in (prom, watched):
                    self.assertEqual(f"tarvo_fan_duty {duty}\n" in metrics, bool(by), metrics)
                    self.assertEqual("tarvo_fan_duty " in metrics, bool(by), metrics)
                    if by:
                        self.assertIn(f'tarvo_fan_duty_by{{by="{by}"}} 1', metrics)
                    self.assertIn(f"tarvo_fan_failsafe {1 if failsafe else 0}\n", metrics)
                p.send_signal(signal.SIGTERM)
                self.wait_gone(p)
                os.remove(self.trace)

    def test_an_administrators_choice_outlasts_the_service(self):
        """fan off, then the service ends for lack of clients: the next start, with the boot's
        curve file, leaves the fan off. A curve set, then the service stopped: the next start
        takes that curve, not the boot's. Each judged on the state, the record and the trace."""
        boot = ["--idle-exit=1", f"--fan-curve={self.curve}"]
        p = self.start_service(*boot)
        self.assertEqual(json.loads(self.tarvoctl("fan", "status", "--json").stdout)["state"],
                         "on")
        self.assertEqual(self.tarvoctl("fan", "off").returncode, 0)
        handed_back = fan_registers(self.state)
        self.assertEqual(self.wait_gone(p), 0)  # idle: nobody holds it
        os.remove(self.trace)
        p = self.start_service(*boot)
        status = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
        self.assertEqual((status["state"], status["duty"]), ("off", None))
        self.assertFalse(self.has_record())
        self.assertIsNone(self.last_duty_write(), "the next start wrote the fan")
        self.assertEqual(fan_registers(self.state), handed_back)
        self.assertEqual(self.wait_gone(p), 0)

        p = self.start_service(*boot)
        self.set_curve(FLAT)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_gone(p), 0)
        self.start_service(*boot)
        status = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
        self.assertEqual((status["state"], status["curve"]["points"]), ("on", FLAT["points"]))
        self.assertEqual(fan_registers(self.state)[0], 100)

    def test_the_watchdog_hears_a_running_loop_only(self):
        """With systemd's watchdog (NOTIFY_SOCKET, WATCHDOG_USEC) the service says WATCHDOG=1 at
        half the interval while its loop runs, and nothing while it is stopped (SIGSTOP): the
        manager then ends it and ExecStopPost= hands the fan back."""
        import socket
        address = os.path.join(self.dir, "notify")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(listener.close)
        listener.bind(address)
        listener.settimeout(0.05)
        self.env.update(NOTIFY_SOCKET=address, WATCHDOG_USEC="400000")

        def heard(seconds):
            said = []
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    said.append(listener.recv(100))
                except socket.timeout:
                    pass
            return said
        p = self.start_service("--idle-exit=0")
        self.set_curve(FLAT)
        said = heard(1.5)
        self.assertGreaterEqual(len(said), 3, said)
        self.assertEqual(set(said), {b"WATCHDOG=1"})
        os.kill(p.pid, signal.SIGSTOP)
        heard(0.3)  # what was under way
        self.assertEqual(heard(1.5), [], "pings while the loop was stopped")
        os.kill(p.pid, signal.SIGCONT)
        self.assertGreaterEqual(len(heard(1.5)), 2)

    def test_a_flood_of_reads_drives_nothing(self):
        """Property reads as fast as a client can send them, for about three seconds: fan
        control's steps (a read of register 0x03 each) stay at about one a second, and the
        history ring gains one sample a second, from the timer alone."""
        self.start_service("--idle-exit=0")
        self.set_curve(FLAT)
        board = self.connect()
        props = self.props(board)
        start = len(self.trace_lines())
        began = time.monotonic()
        reads = 0
        while time.monotonic() - began < 3:
            props.Get(bus_test.IFACE, "Readings")
            props.GetAll(bus_test.IFACE)
            reads += 2
        seconds = time.monotonic() - began
        history = board.History(bus_test.dbus.UInt64(0))
        lines = self.trace_lines()[start:]
        steps = lines.count("outb 0x0295 0x03")
        self.assertGreater(reads, 50, "too few reads to flood anything")
        # Wide margins: what is proved is that reads did not step, not the timer's precision.
        self.assertLessEqual(steps, seconds + 2, f"{steps} steps for {reads} reads")
        self.assertLessEqual(len(history), seconds + 4, f"{len(history)} samples kept")

    def test_a_fan_command_pauses_for_every_client_until_resumed(self):
        self.take()
        monitor = subprocess.Popen(["dbus-monitor", "--address", self.address,
                                    "type='signal',member='PropertiesChanged'"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(monitor)
        time.sleep(0.5)
        r = self.tarvoctl("set", "fan=low")
        self.assertEqual(r.returncode, 0, r.stderr)
        status = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
        self.assertEqual(status["state"], "paused")
        self.assertIn("fan=low", status["note"])
        time.sleep(2.5)
        self.assertEqual(fan_registers(self.state)[0], 0x00, "paused: nothing written")
        monitor.terminate()
        said = monitor.communicate(timeout=10)[0]
        # Every listener hears that the state changed (the signal names it, without its values,
        # which each reads through polkit's read action); the state read says paused.
        self.assertIn('string "FanControl"', said)
        r = self.tarvoctl("fan", "resume")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("fan control: on", r.stdout)
        self.assertEqual(self.tarvoctl("fan", "resume").returncode, 2)

    def test_the_service_stays_while_it_holds_the_fan(self):
        p = self.start_service("--idle-exit=1")
        self.assertEqual(self.tarvoctl("fan", "set", self.curve).returncode, 0)
        time.sleep(3)
        self.assertIsNone(p.poll(), "ended while fan control was on")
        # It steps once a second with nobody watching (each step reads register 0x04 once): 6
        # or 7 steps in 6.5 s, and no fewer than 5 on a loaded machine (the timer catches up);
        # a step every two seconds would make 3 or 4.
        def steps():
            lines = self.trace_lines()
            return sum(1 for a, b in zip(lines, lines[1:])
                       if a == "outb 0x0295 0x04" and b.startswith("inb 0x0296"))
        before = steps()
        time.sleep(6.5)
        self.assertGreaterEqual(steps() - before, 5)
        self.assertEqual(self.tarvoctl("fan", "off").returncode, 0)
        self.assertEqual(self.wait_gone(p), 0)

    def test_a_curve_file_at_start(self):
        """--fan-curve: the boot's curve file. A bad one is said and the service serves without
        fan control; a missing one means none."""
        bad = os.path.join(self.dir, "bad.json")
        with open(bad, "w") as f:
            f.write('{"points": [[40, 0]]}')
        for path, state in [(self.curve, "on"), (bad, "off"),
                            (os.path.join(self.dir, "none.json"), "off")]:
            with self.subTest(path=path):
                p = self.start_service("--idle-exit=0", f"--fan-curve={path}")
                status = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
                self.assertEqual(status["state"], state)
                self.assertEqual(self.has_record(), state == "on")
                p.send_signal(signal.SIGTERM)
                self.wait_gone(p)
                self.assertFalse(self.has_record())

    def test_status_and_metrics_show_fan_control(self):
        self.take()
        doc = json.loads(self.tarvoctl("status", "--json").stdout)
        self.assertEqual(doc["fan_control"]["state"], "on")
        self.assertIsInstance(doc["fan_control"]["duty"], int)
        text = self.tarvoctl("status").stdout
        self.assertIn("Fan control", text)
        prom = self.tarvoctl("status", "--format", "prometheus").stdout
        self.assertIn('tarvo_fan_control{state="on"} 1', prom)
        self.assertIn("tarvo_fan_duty ", prom)
        out = os.path.join(self.dir, "metrics.prom")
        r = self.tarvoctl("monitor", "--count", "1", "--format", "prometheus", "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            self.assertIn("tarvo_fan_failsafe 0", f.read())

    def test_a_refused_curve_changes_nothing(self):
        self.take()
        before = json.loads(self.tarvoctl("fan", "status", "--json").stdout)["curve"]
        bad = os.path.join(self.dir, "bad.json")
        for text, error in [('{"points": [[60, 0], [40, 255]]}', "temperatures must rise"),
                            ('{"points": [[40, 0], [60, 255]], "points": []}', "twice"),
                            ('{"points": [[40, 0], [60, 255]], "speed": 1}', "unknown key")]:
            with open(bad, "w") as f:
                f.write(text)
            r = self.tarvoctl("fan", "set", bad)
            self.assertEqual(r.returncode, 1, text)
            self.assertIn(error, r.stderr)
        after = json.loads(self.tarvoctl("fan", "status", "--json").stdout)
        self.assertEqual((after["state"], after["curve"]), ("on", before))
        # The service checks what it is sent as well: the same text straight on the bus.
        board = self.connect()
        import dbus
        with self.assertRaises(dbus.DBusException) as raised:
            board.SetFanCurve('{"points": [[60, 0], [40, 255]]}')
        self.assertTrue(raised.exception.get_dbus_name().endswith("InvalidValue"))
        with self.assertRaises(dbus.DBusException) as raised:
            board.SetFanCurve("x" * 20000)
        self.assertTrue(raised.exception.get_dbus_name().endswith("TooLarge"))


FAN = bus_test.ACTION + "fan-control"


class FanPolkit(ServiceTest):
    """The fan's members asked of the stand-in authority: fan-control to change, read to look."""
    allow = bus_test.Polkit.allow
    questions = bus_test.Polkit.questions

    def setUp(self):
        super().setUp()
        self.rules = os.path.join(self.dir, "rules.json")
        self.log = os.path.join(self.dir, "questions.log")
        self.allow(**{a: "yes" for a in (*bus_test.ALL_ACTIONS, FAN)})
        fake = subprocess.Popen(["/usr/bin/python3", bus_test.FAKE_AUTHORITY, self.address,
                                 bus_test.AUTHORITY, self.rules, self.log],
                                stdout=subprocess.PIPE, text=True)
        self.processes.append(fake)
        self.assertEqual(fake.stdout.readline().strip(), "ready")
        self.env["TARVO_SIM_AUTHORITY"] = bus_test.AUTHORITY
        self.start_service("--idle-exit=0")
        self.board = self.connect()
        self.board.Set({"fan": "full"})  # the state file exists from here on

    def test_fan_members_ask_fan_control_and_a_refusal_reaches_no_chip(self):
        import dbus
        props = self.props(self.board)
        curve = json.dumps(CURVE)
        self.questions()
        for call, action in [(lambda: props.Get(bus_test.IFACE, "FanControl"), bus_test.READ),
                             (lambda: self.board.SetFanCurve(curve), FAN),
                             (lambda: self.board.FanOff(), FAN)]:
            call()
            self.assertEqual([q["action"] for q in self.questions()], [action])
        before = self.trace_lines()
        for rules, call in [({bus_test.READ: "yes", bus_test.LIVE: "yes"},
                             lambda: self.board.SetFanCurve(curve)),
                            ({bus_test.READ: "yes", FAN: "challenge"},
                             lambda: self.board.SetFanCurve(curve)),
                            ({bus_test.READ: "yes"}, lambda: self.board.FanResume())]:
            self.allow(**rules)
            with self.assertRaises(dbus.DBusException) as raised:
                call()
            self.assertIn(raised.exception.get_dbus_name(),
                          (bus_test.NOT_AUTHORIZED, bus_test.INTERACTION_REQUIRED))
            self.assertEqual(self.trace_lines(), before)
        self.assertEqual(os.path.getsize(self.state + ".fan"), 0, "a refusal left a fan record")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
