#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for polkit's authority on a test's private bus. It answers CheckAuthorization per
action from a JSON file read at every question ({"ACTION": ANSWER}, an action not named: "no"),
and appends every question to a log, one JSON object a line. ANSWER is "yes", "no",
"challenge" (authentication needed: granted when the question allows interaction, as if the
password had been typed) or {"answer": ANSWER, "delay": SECONDS}.
Usage: fake_authority.py ADDRESS NAME RULES LOG; prints "ready" once it owns NAME."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ADDRESS, NAME, RULES, LOG = sys.argv[1:5]
ALLOW_USER_INTERACTION = 1


class Authority(dbus.service.Object):
    @dbus.service.method("org.freedesktop.PolicyKit1.Authority",
                         in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})",
                         async_callbacks=("reply", "fail"))
    def CheckAuthorization(self, subject, action, details, flags, cancellation, reply, fail):
        with open(RULES) as f:
            rule = json.load(f).get(action, "no")
        delay = 0
        if isinstance(rule, dict):
            rule, delay = rule["answer"], rule.get("delay", 0)
        interactive = bool(flags & ALLOW_USER_INTERACTION)
        with open(LOG, "a") as f:
            f.write(json.dumps({"kind": str(subject[0]),
                                "name": str(subject[1].get("name", "")),
                                "action": str(action), "interactive": interactive}) + "\n")
        granted = rule == "yes" or (rule == "challenge" and interactive)
        challenge = rule == "challenge" and not interactive
        answer = dbus.Struct((granted, challenge, dbus.Dictionary({}, signature="ss")))
        if delay:
            GLib.timeout_add(int(delay * 1000), lambda: reply(answer) and False)
        else:
            reply(answer)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(ADDRESS)
    name = dbus.service.BusName(NAME, bus)
    Authority(bus, "/org/freedesktop/PolicyKit1/Authority")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del name


if __name__ == "__main__":
    main()
