#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the files that introduce the program to the desktop and the system: the desktop entry,
the AppStream data, the polkit action and the licence, each with its validator and against the facts that
the others and the build share (the project id, the version, the installed paths)."""
import argparse
import configparser
import os
import re
import xml.etree.ElementTree as ET

from pkgcheck import Failures, run

POLKIT_DOCTYPE = re.compile(
    r'<!DOCTYPE\s+policyconfig\s+PUBLIC\s+'
    r'"-//freedesktop//DTD PolicyKit Policy Configuration 1\.0//EN"\s+'
    r'"http://www\.freedesktop\.org/standards/PolicyKit/1/policyconfig\.dtd"\s*>')


def desktop_entry(args, fail):
    path = os.path.join(args.source_dir, "res", args.app_id + ".desktop")
    result = run(["desktop-file-validate", path], check=False)
    # Hints count too: each one is a menu or launcher that misbehaves somewhere.
    fail.expect(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
                f"desktop-file-validate: {result.stdout}{result.stderr}".strip())
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    fields = entry["Desktop Entry"]
    fail.expect(fields.get("Icon") == args.app_id,
                f"Icon={fields.get('Icon')}, the icons are named {args.app_id}")
    for size in ("48x48", "128x128"):
        icon = os.path.join(args.source_dir, "res", "icon", "hicolor", size, "apps",
                            args.app_id + ".png")
        fail.expect(os.path.isfile(icon), f"no {size} icon at {icon}")
    program = fields.get("Exec", "").split()[0] if fields.get("Exec") else ""
    fail.expect(program in args.programs, f"Exec={program} is none of {args.programs}")


def metainfo(args, fail):
    path = args.metainfo
    result = run(["appstreamcli", "validate", "--no-net", path], check=False)
    output = result.stdout + result.stderr
    issues = [line for line in output.splitlines() if re.match(r"\s*[EW]:", line)]
    fail.expect(result.returncode == 0 and not issues,
                f"appstreamcli validate (status {result.returncode}):\n{output}")
    root = ET.parse(path).getroot()
    fail.expect(root.findtext("id") == args.app_id, f"id {root.findtext('id')}")
    launchable = root.find("launchable[@type='desktop-id']")
    fail.expect(launchable is not None and launchable.text == args.app_id + ".desktop",
                "launchable does not name the desktop entry")
    releases = root.findall("releases/release")
    fail.expect(releases and releases[0].get("version") == args.version,
                f"newest release {releases[0].get('version') if releases else None}, "
                f"the build's version is {args.version}")
    provided = sorted(b.text for b in root.findall("provides/binary"))
    # Every program the package can hold is provided; the ones of this tree first of all.
    fail.expect(set(args.programs) <= set(provided),
                f"provides {provided}, this tree builds {args.programs}")
    for binary in provided:
        fail.expect(os.path.isfile(os.path.join(args.source_dir, "man", binary + ".1")),
                    f"no manual page for the provided binary {binary}")


def polkit_action(args, fail):
    if not fail.expect(os.path.exists(args.policy), f"no polkit action at {args.policy}"):
        return
    with open(args.policy, encoding="utf-8") as f:
        text = f.read()
    run(["xmllint", "--noout", args.policy])
    fail.expect(POLKIT_DOCTYPE.search(text), "no polkit policyconfig 1.0 DOCTYPE")
    root = ET.fromstring(text)
    fail.expect(root.tag == "policyconfig", f"root element {root.tag}")
    # The authentication dialog shows the icon named here: the one the package installs.
    fail.expect(root.findtext("icon_name") == args.app_id,
                f"icon_name {root.findtext('icon_name')}, the icons are named {args.app_id}")
    actions = root.findall("action")
    fail.expect([a.get("id") for a in actions] == args.action_id,
                f"actions {[a.get('id') for a in actions]}, expected {args.action_id}")
    for action in actions:
        fail.expect(action.findtext("description") and action.findtext("message"),
                    "the action needs a description and a message")
        for key in ("allow_any", "allow_inactive", "allow_active"):
            fail.expect(action.findtext(f"defaults/{key}"), f"no defaults/{key}")
        paths = [a.text for a in action.findall("annotate")
                 if a.get("key") == "org.freedesktop.policykit.exec.path"]
        # No action lets pkexec start a program: the service asks for each of its actions.
        fail.expect(paths == [], f"exec.path {paths}: no program is started through pkexec")
    for action_id, defaults in zip(args.action_id, args.defaults):
        action = root.find(f"action[@id='{action_id}']")
        if action is not None:
            got = ",".join(action.findtext(f"defaults/{key}") or ""
                           for key in ("allow_any", "allow_inactive", "allow_active"))
            fail.expect(got == defaults, f"{action_id}: defaults {got}, expected {defaults}")


# The SPDX name of the licence and the short name that Debian's copyright format gives it.
DEP5_NAMES = {"GPL-3.0-or-later": "GPL-3+"}


def licence(args, fail):
    """The licence stands wherever a packager or a software centre looks for it: the full text in
    COPYING, the AppStream data, the package's machine-readable copyright file, the README."""
    source = args.source_dir
    with open(os.path.join(source, "COPYING"), encoding="utf-8") as f:
        copying = f.read()
    fail.expect(re.match(r"\s*GNU GENERAL PUBLIC LICENSE\s+Version 3, 29 June 2007", copying)
                and "END OF TERMS AND CONDITIONS" in copying,
                "COPYING does not hold the text of the GPL version 3")
    common = "/usr/share/common-licenses/GPL-3"
    if os.path.exists(common):
        with open(common, encoding="utf-8") as f:
            fail.expect(f.read() == copying, f"COPYING differs from {common}")
    root = ET.parse(args.metainfo).getroot()
    fail.expect(root.findtext("project_license") == args.licence,
                f"AppStream project_license {root.findtext('project_license')}, not {args.licence}")

    with open(os.path.join(source, "res", "package", "copyright"), encoding="utf-8") as f:
        paragraphs = [p for p in re.split(r"\n\s*\n", f.read()) if p.strip()]
    fields = [dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", p, re.M)) for p in paragraphs]
    fail.expect(fields[0].get("Format", "").endswith("/copyright-format/1.0/"),
                "the copyright file is not in Debian's machine-readable format")
    short = DEP5_NAMES[args.licence]
    everything = [f for f in fields if f.get("Files") == "*"]
    fail.expect(everything and everything[0].get("License") == short,
                f"copyright: Files: * is not under License: {short}")
    texts = [p for p, f in zip(paragraphs, fields) if f.get("License") == short and "Files" not in f]
    fail.expect(len(texts) == 1 and "/usr/share/common-licenses/GPL-3" in texts[0]
                and re.search(r"version 3 of the License, or\s+\(at your option\) any later", texts[0]),
                f"copyright: no stand-alone License: {short} paragraph with the grant and "
                "the path of the full text")

    # --version names the licence, under the name and version, as GNU programs do.
    for program in args.programs_built:
        lines = run([program, "--version"]).stdout.splitlines()
        fail.expect(any(line.startswith(f"License {args.licence}") for line in lines[1:]),
                    f"{os.path.basename(program)} --version does not name {args.licence}: {lines}")

    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    fail.expect(args.licence in readme and "(COPYING)" in readme,
                f"the README neither names {args.licence} nor links COPYING")

    for path, found in spdx_lines(source):
        expected = METADATA_LICENCE if path.endswith(".metainfo.xml.in") else args.licence
        fail.expect(found == expected, f"{path}: SPDX-License-Identifier {found}, not {expected}")


# Files that can hold a comment carry an SPDX line near the top (after a #! line or an XML
# prolog). Not marked: the licence and copyright texts themselves, Debian's changelog (its format
# has no comments), and data without comments (JSON, images, the Markdown pages, which the
# copyright file's `Files: *` covers). The AppStream data is under its own metadata licence.
SPDX = re.compile(r"SPDX-License-Identifier: (\S+)")
METADATA_LICENCE = "CC0-1.0"
COMMENTED = {".cpp", ".h", ".txt", ".cmake", ".py", ".sh", ".service", ".target", ".supp", ".conf",
             ".desktop", ".qrc", ".1", ".5", ".8", ".xml", ".policy", ".gitignore",
             ".clang-format", ".sysusers", ".rules"}
UNMARKED = {"COPYING", os.path.join("res", "package", "copyright"),
            os.path.join("res", "package", "changelog.in")}


def spdx_lines(source):
    """(path, licence named or None) of each file of the source tree that should carry one."""
    for folder, dirs, files in os.walk(source):
        # Not the source: git's data, caches, and build trees (wherever they were put).
        dirs[:] = [d for d in dirs if d not in (".git", "__pycache__")
                   and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))
                   and not (folder == source and d == "build")]
        for name in files:
            full = os.path.join(folder, name)
            path = os.path.relpath(full, source)
            stem = name[:-3] if name.endswith(".in") else name
            ext = stem if stem.startswith(".") else os.path.splitext(stem)[1]
            if path in UNMARKED or os.path.islink(full):
                continue
            with open(full, "rb") as f:
                head = f.read(600).decode("utf-8", "replace")
            if ext not in COMMENTED and not head.startswith("#!"):
                continue
            match = SPDX.search("\n".join(head.splitlines()[:5]))
            yield path, match.group(1) if match else None


CHECKS = {"desktop-entry": desktop_entry, "metainfo": metainfo, "polkit-action": polkit_action,
          "licence": licence}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=CHECKS)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--programs", nargs="+", default=[],
                        help="the programs this tree installs in bin")
    parser.add_argument("--policy", help="the polkit actions")
    parser.add_argument("--metainfo", help="the AppStream data as configured with the version")
    parser.add_argument("--action-id", action="append", default=[],
                        help="the actions, in the file's order")
    parser.add_argument("--defaults", action="append", default=[],
                        help="allow_any,allow_inactive,allow_active of each --action-id")
    parser.add_argument("--licence", default="GPL-3.0-or-later", choices=DEP5_NAMES,
                        help="the program's licence, as an SPDX name")
    parser.add_argument("--program-path", dest="programs_built", action="append", default=[],
                        help="a built program whose --version must name the licence")
    args = parser.parse_args()
    failures = Failures()
    CHECKS[args.check](args, failures)
    failures.finish(args.check)
