#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tarvoctl's Prometheus output, read by the parser of the Python client (Debian's
python3-prometheus-client): status to stdout and to a file, and monitor's file, on a fresh
simulated board. Every reading is one gauge whose value is what status --json says; the CMOS
checksums are one gauge per range. Usage: check_prometheus.py TARVOCTL"""
import json
import os
import subprocess
import sys
import tempfile

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("skipped: the Python module prometheus_client is not installed "
          "(Debian package python3-prometheus-client)")
    sys.exit(77)

tarvoctl = sys.argv[1]
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
    return ok


def parsed(text):
    """{name: [(labels, value)]} of the gauges in `text`, through the real parser."""
    families = {}
    for family in text_string_to_metric_families(text):
        expect(family.type == "gauge", f"{family.name} is a {family.type}, not a gauge")
        expect(family.documentation != "", f"{family.name} has no HELP")
        families[family.name] = [(s.labels, s.value) for s in family.samples]
        for s in family.samples:
            expect(s.timestamp is None, f"{s.name} has a timestamp, which the collector refuses")
    return families


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, TARVO_SIM_BOARD=os.path.join(work, "board.json"))
    env.pop("TARVO_SIM_TRACE", None)

    def run(*args):
        done = subprocess.run([tarvoctl, "--sim", *args], env=env, capture_output=True,
                              text=True, timeout=30)
        expect(done.returncode == 0, f"{args}: exit {done.returncode}: {done.stderr}")
        return done.stdout

    # The thermal model moves between runs: the temperature is compared within a degree.
    readings = json.loads(run("status", "--json"))["readings"]
    stdout = parsed(run("status", "--format", "prometheus"))
    for key, value in readings.items():
        samples = stdout.get("tarvo_" + key)
        if expect(samples is not None, f"no gauge tarvo_{key}"):
            expect(len(samples) == 1 and samples[0][0] == {}, f"tarvo_{key}: {samples}")
            expect(abs(samples[0][1] - value) <= (1 if "celsius" in key else 0),
                   f"tarvo_{key} is {samples[0][1]}, status --json says {value}")
    checksums = stdout.get("tarvo_cmos_checksum_valid", [])
    expect(sorted(labels["range"] for labels, _ in checksums) == ["0x10-0x2d", "0x46-0x7a"],
           f"checksum ranges: {checksums}")
    expect(all(value == 1 for _, value in checksums), f"checksums of a fresh board: {checksums}")
    expect(len(stdout) == len(readings) + 1, f"families: {sorted(stdout)}")

    # Into a file, as the textfile collector reads it: whole, readable, nothing left beside it.
    collector = os.path.join(work, "textfile")
    os.mkdir(collector)
    target = os.path.join(collector, "tarvo.prom")
    run("status", "--format", "prometheus", "--output", target)
    expect(run("status", "--format", "prometheus", "--output", target) == "",
           "status --output also wrote to stdout")
    with open(target) as f:
        expect(set(parsed(f.read())) == set(stdout), "the file holds other families than stdout")
    expect(os.stat(target).st_mode & 0o777 == 0o644, "the file is not mode 0644")
    run("monitor", "--format", "prometheus", "--output", target, "--count", "2",
        "--interval", "0.1")
    with open(target) as f:
        monitored = parsed(f.read())
    expect(set(monitored) == {"tarvo_" + key for key in readings},
           f"monitor's file: {sorted(monitored)}")
    expect(os.listdir(collector) == ["tarvo.prom"], f"left in the directory: {os.listdir(collector)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("the Prometheus output parses and matches status --json")
