#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the manual pages: each renders without a warning and has the sections a reader looks
for, and every option and command that a program's --help prints appears in its page, so the
two cannot drift apart."""
import argparse
import os
import re

from pkgcheck import Failures, run

# The headings a reader looks for, by manual section: a program's page (1, 8) and a file
# format's page (5), which has no options or exit status.
PROGRAM_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", ("OPTIONS", "COMMANDS"), "ENVIRONMENT",
                    "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
SECTIONS = {"1": PROGRAM_SECTIONS, "8": PROGRAM_SECTIONS,
            "5": ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXAMPLES", "SEE ALSO"]}
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def render(page, width):
    env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C", MANPAGER="cat", PAGER="cat")
    # Every groff warning, not only the default macro ones: a stray escape is a fault too.
    return run(["man", "--warnings=w", "-l", page], env=env, check=False)


def check_render(pages, fail):
    shipped = {os.path.basename(p) for p in pages}
    for page in pages:
        result = render(page, 80)
        name = os.path.basename(page)
        fail.expect(result.returncode == 0 and not result.stderr.strip(),
                    f"{name}: man --warnings (status {result.returncode}): {result.stderr.strip()}")
        source = open(page, encoding="utf-8").read()
        headings = re.findall(r"^\.SH\s+\"?([^\"\n]+)\"?", source, re.M)
        title, _, section = name.rpartition(".")
        th = re.search(r"^\.TH\s+(\S+)\s+(\S+)", source, re.M)
        fail.expect(th and th.group(1).replace("\\-", "-") == title.upper()
                    and th.group(2) == section,
                    f"{name}: .TH names {th.groups() if th else None}, not {title.upper()} {section}")
        for wanted in SECTIONS.get(section, PROGRAM_SECTIONS):
            names = wanted if isinstance(wanted, tuple) else (wanted,)
            fail.expect(any(n in headings for n in names), f"{name}: no section {'/'.join(names)}")
        # Every page of this program that a page refers to is one of the pages shipped.
        rendered = render(page, 1000).stdout
        for ref_name, ref_section in set(re.findall(r"\b(tarvo[\w-]*)\((\d)\)", rendered)):
            fail.expect(f"{ref_name}.{ref_section}" in shipped,
                        f"{name} refers to {ref_name}({ref_section}), which is not among {sorted(shipped)}")


def parse_help(text):
    """The options and the commands that a --help text lists: option names anywhere in the usage
    line and in the first column of each entry, command names as the first word of the entries
    of a section headed "Commands:" or "Subcommands:"."""
    options, commands, section = set(), [], ""
    for line in text.splitlines():
        if line.lower().startswith("usage:"):
            options.update(OPTION.findall(line))
        elif line and not line[0].isspace() and line.rstrip().endswith(":"):
            section = line.lower()
        elif re.match(r"\s{2,}\S", line):
            first_column = re.split(r"\s{2,}", line.strip())[0]
            if re.fullmatch(r"(sub)?commands:", section.strip()):
                commands.append(first_column.split()[0])
            else:
                options.update(OPTION.findall(first_column))
    return options, commands


def check_help(program, prefix, page_texts, fail, words=()):
    """Runs `program prefix... words... --help` and checks its entries against every page in
    page_texts, then does the same for each command it lists."""
    result = run([program, *prefix, *words, "--help"])
    options, commands = parse_help(result.stdout)
    label = " ".join([os.path.basename(program), *words])
    fail.expect(options or commands, f"{label} --help lists nothing: {result.stdout!r}")
    for page, text in page_texts.items():
        for option in sorted(options):
            fail.expect(re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text),
                        f"{page} does not mention {option} of `{label} --help`")
        for command in commands:
            phrase = r"\s+".join(map(re.escape, [*words, command]))
            fail.expect(re.search(rf"(?<![\w-]){phrase}(?![\w-])", text),
                        f"{page} does not describe the command `{' '.join([*words, command])}`")
    for command in commands:
        if command not in words:
            check_help(program, prefix, page_texts, fail, (*words, command))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["render", "help"])
    parser.add_argument("--man-dir", required=True)
    parser.add_argument("--program", action="append", default=[],
                        help="PATH=PAGE[,PAGE...][:PREFIX-ARG]: a program whose --help the pages "
                             "must cover; PREFIX-ARG comes before every command (e.g. --sim)")
    parser.add_argument("pages", nargs="*", help="the pages to render")
    args = parser.parse_intermixed_args()
    fail = Failures()
    if args.what == "render":
        # A page in man/ that the install rules do not list would never reach a user.
        present = set(os.listdir(args.man_dir))
        fail.expect(present == set(args.pages),
                    f"man/ holds {sorted(present)}, the install rules list {sorted(args.pages)}")
        check_render([os.path.join(args.man_dir, p) for p in args.pages], fail)
    else:
        for entry in args.program:
            path, _, rest = entry.partition("=")
            if not path:
                continue  # a program this tree does not build
            pages, _, prefix = rest.partition(":")
            # The rendered text, wide enough that no word is broken across lines.
            texts = {p: render(os.path.join(args.man_dir, p), 1000).stdout
                     for p in pages.split(",")}
            check_help(path, [prefix] if prefix else [], texts, fail)
    fail.finish(f"manual pages: {args.what}")


if __name__ == "__main__":
    main()
