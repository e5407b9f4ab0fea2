# SPDX-License-Identifier: GPL-3.0-or-later
"""Scenarios of the simulated board's files under hostile conditions: what sits at the state or
trace path, and where the start-up error goes when no window can be seen. Each run must end by
itself within a few seconds; a start that blocks fails at the first timeout."""

import os
import stat

import board
from board import check
from harness import MAIN_WINDOW
from scenarios import scenario

QUICK = 5  # seconds: a refusal needs no more


@scenario
def fifo_state_and_trace(app):
    # A named pipe as the state file: refused at once, in a box and on stderr, and left a pipe.
    os.mkfifo(app.board)
    app.start()
    box = app.wait_window_of_process(timeout=QUICK)
    check(app.window_name(box) != MAIN_WINDOW, "the main window opened on a named pipe")
    app.shot("fifo-state-refused")
    app.dismiss(box)
    status = app.wait_exit(timeout=QUICK)
    check(status == 1, f"exit status {status}, expected 1")
    err = app.stderr_text()
    check(f"state file {app.board} is a named pipe" in err, f"stderr: {err!r}")
    check(stat.S_ISFIFO(os.lstat(app.board).st_mode), "the named pipe was replaced")

    # A named pipe as the trace: a warning, then the program runs and saves without a trace.
    os.unlink(app.board)
    os.mkfifo(app.trace)
    app.start()
    app.wait_main_window(timeout=QUICK)
    app.keys("Escape")
    status = app.wait_exit(timeout=QUICK)
    check(status == 0, f"exit status {status}, expected 0; stderr: {app.stderr_text()!r}")
    check(f"trace file {app.trace} is a named pipe" in app.stderr_text(),
          f"no warning names the trace: {app.stderr_text()!r}")
    check(stat.S_ISFIFO(os.lstat(app.trace).st_mode), "the named pipe was replaced")
    board.read_state(app.board)  # saved, and readable


@scenario
def startup_error_without_screen(app):
    # A display exists, but these platforms draw into memory: the error must not wait on a box.
    content = b'{"cmos": 1e999, "clock": "381b"}'
    for platform in ("offscreen", "minimal"):
        app.board.write_bytes(content)
        app.env["QT_QPA_PLATFORM"] = platform
        app.start()
        status = app.wait_exit(timeout=QUICK)
        check(status == 1, f"{platform}: exit status {status}, expected 1")
        err = app.stderr_text()
        check(f"state file {app.board}: is not valid JSON: number overflow" in err,
              f"{platform}: stderr does not give the error: {err!r}")
        check(app.board.read_bytes() == content, f"{platform}: the state file was changed")
