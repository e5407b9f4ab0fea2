#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the README and the pages of docs/ tell the truth about the tree they stand in:
every link and picture resolves (a heading for an anchor too), every picture of docs/ is shown,
every file of the checkout they name exists, the README's map names every page and every manual page, the README's command line
examples and the profiles of tarvo-profile(5) run on the simulated board, and no run of words
stands in two places."""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package"))
from pkgcheck import Failures  # noqa: E402

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
# A path of the checkout as the pages write it: `scripts/deps`, `settings/History.h`.
TOP_DIRS = ("app", "bench", "cli", "client", "cmake", "docs", "hw", "man", "posix", "res",
            "scripts", "service", "settings", "sim", "tests", ".ci")
CODE_PATH = re.compile(r"`((?:%s)/[^`\s*{}<>]*)`" % "|".join(map(re.escape, TOP_DIRS)))
MIN_WORDS = 12  # words in a row that two pages may not share


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces to hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return {slug(h) for h in re.findall(r"^#+\s+(.*)$", text, re.M)}


def pages(source_dir):
    docs = os.path.join(source_dir, "docs")
    return [os.path.join(source_dir, "README.md")] + sorted(
        os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))


def check_links(source_dir, fail):
    for page in pages(source_dir):
        name = os.path.relpath(page, source_dir)
        text = open(page, encoding="utf-8").read()
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # a web address: not this tree's to check
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            fail.expect(os.path.exists(resolved), f"{name}: link {target} names a missing file")
            if anchor and os.path.exists(resolved) and resolved.endswith(".md"):
                fail.expect(anchor in anchors(resolved),
                            f"{name}: link {target}: no heading #{anchor} in {os.path.relpath(resolved, source_dir)}")
        for path in CODE_PATH.findall(text):
            fail.expect(os.path.exists(os.path.join(source_dir, path.rstrip("/"))),
                        f"{name}: names `{path}`, which the checkout does not have")


def check_map(source_dir, fail):
    readme = open(os.path.join(source_dir, "README.md"), encoding="utf-8").read()
    linked = {os.path.normpath(t.partition("#")[0]) for t in LINK.findall(readme)}
    for page in pages(source_dir)[1:]:
        rel = os.path.relpath(page, source_dir)
        fail.expect(rel in linked, f"README's map does not link {rel}")
    for man in sorted(os.listdir(os.path.join(source_dir, "man"))):
        fail.expect(f"man/{man}" in linked, f"README does not link the manual page man/{man}")
    # A picture in docs/ that no page shows is one nobody keeps up to date.
    shown = set()
    for page in pages(source_dir):
        for target in LINK.findall(open(page, encoding="utf-8").read()):
            shown.add(os.path.normpath(os.path.join(os.path.dirname(page), target.partition("#")[0])))
    docs = os.path.join(source_dir, "docs")
    for picture in sorted(n for n in os.listdir(docs) if n.endswith(".png")):
        fail.expect(os.path.normpath(os.path.join(docs, picture)) in shown,
                    f"no page shows docs/{picture}")


def readme_commands(source_dir):
    """The README's tarvoctl examples on the simulated board, from its shell blocks."""
    text = open(os.path.join(source_dir, "README.md"), encoding="utf-8").read()
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S):
        for line in block.splitlines():
            command = line.split("#", 1)[0].strip()
            words = shlex.split(command) if command else []
            if words and os.path.basename(words[0]) == "tarvoctl" and "--sim" in words:
                yield command, words[1:]


def profile_examples(source_dir):
    """The profiles that tarvo-profile(5) shows: the JSON objects of its examples."""
    text = man_text(os.path.join(source_dir, "man", "tarvo-profile.5"))
    examples = text[text.index("EXAMPLES"):]
    for line in examples.splitlines():
        found = re.search(r"(\{.*\})", line)
        if found:
            yield found.group(1)


def check_commands(source_dir, tarvoctl, fail):
    commands = list(readme_commands(source_dir))
    fail.expect(len(commands) >= 3, f"the README shows {len(commands)} tarvoctl --sim examples")
    with tempfile.TemporaryDirectory() as state:
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVO_SIM_")}
        env["TARVO_SIM_BOARD"] = os.path.join(state, "board.json")
        profiles = list(profile_examples(source_dir))
        fail.expect(len(profiles) >= 2, f"tarvo-profile(5) shows {len(profiles)} profiles")
        for number, profile in enumerate(profiles):
            path = os.path.join(state, f"profile{number}.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(profile)
            commands.append((f"tarvoctl --sim apply {profile}", ["--sim", "apply", path]))
        for command, args in commands:
            result = subprocess.run([tarvoctl, *args], env=env, capture_output=True, text=True,
                                    timeout=60)
            fail.expect(result.returncode == 0 and result.stdout.strip(),
                        f"README: `{command}` exits {result.returncode}: {result.stderr.strip()}")


def runs(text):
    """Every run of MIN_WORDS consecutive words within one paragraph, examples and tables left
    out (a command or a table row may well stand again where it is used)."""
    text = re.sub(r"^```.*?^```", "\n\n", text, flags=re.M | re.S)
    text = re.sub(r"^(\|.*\||#.*)$", "\n\n", text, flags=re.M)
    found = set()
    for paragraph in re.split(r"\n\s*\n", text):
        words = re.findall(r"[\w'-]+", paragraph.lower())
        found.update(" ".join(words[k:k + MIN_WORDS]) for k in range(len(words) - MIN_WORDS + 1))
    return found


def man_text(page):
    """A manual page as its reader sees it, one paragraph a line."""
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    return subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True,
                          check=True).stdout


def check_once(source_dir, fail):
    """A fact stands on one page and the others link it: no run of MIN_WORDS words in two of
    the README and the pages of docs/, or in one of them and a manual page."""
    texts = [(os.path.relpath(p, source_dir), open(p, encoding="utf-8").read())
             for p in pages(source_dir)]
    man_dir = os.path.join(source_dir, "man")
    texts += [(f"man/{n}", man_text(os.path.join(man_dir, n))) for n in sorted(os.listdir(man_dir))]
    seen = {}
    for name, text in texts:
        shared = {}
        for run_ in runs(text):
            first = seen.setdefault(run_, name)
            # Each manual page stands alone (a reader has only the one open): two of them may
            # say the same, but a page of docs/ says what no other page or manual page says.
            if first != name and not (first.startswith("man/") and name.startswith("man/")):
                shared.setdefault(first, []).append(run_)
        for other, found in sorted(shared.items()):
            fail.expect(False, f"{name} repeats {other}: " + " | ".join(sorted(found)[:3]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["links", "commands", "once"])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--tarvoctl")
    args = parser.parse_args()
    fail = Failures()
    if args.what == "links":
        check_links(args.source_dir, fail)
        check_map(args.source_dir, fail)
    elif args.what == "commands":
        check_commands(args.source_dir, args.tarvoctl, fail)
    else:
        check_once(args.source_dir, fail)
    fail.finish(f"documentation: {args.what}")


if __name__ == "__main__":
    main()
