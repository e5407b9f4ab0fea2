#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the generated polkit action: the one action of the helper, pkexec allowed to start
exactly the installed helper (the path the program itself starts), administrator
authentication for active sessions only, no graphical-program annotation.

    check_polkit_action.py POLICY_FILE HELPER_PATH"""

import sys
import xml.etree.ElementTree as ET


def main(policy, helper):
    root = ET.parse(policy).getroot()
    actions = root.findall("action")
    problems = []
    if [a.get("id") for a in actions] != ["io.github.tarvo.Tarvo.helper"]:
        problems.append(f"actions {[a.get('id') for a in actions]}")
    action = actions[0]
    notes = {n.get("key"): n.text for n in action.findall("annotate")}
    if notes != {"org.freedesktop.policykit.exec.path": helper}:
        problems.append(f"annotations {notes}, expected exec.path {helper}")
    defaults = {d.tag: d.text for d in action.find("defaults")}
    expected = {"allow_any": "no", "allow_inactive": "no", "allow_active": "auth_admin_keep"}
    if defaults != expected:
        problems.append(f"defaults {defaults}")
    if not (action.findtext("message") or "").strip():
        problems.append("no message")
    for p in problems:
        print(f"{policy}: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
