# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end scenarios of the history window: opened from the tree with a real double-click or
from the keyboard, fed by the readout while the main window keeps working, closed with the main
window; and the main window at 200 %."""

import time

import board
from board import check, parse
from harness import IMPORT, MAIN_WINDOW, PORT_WARNING, run, wait_for
from scenarios import FAN, end_without_message, on_screen, scenario, select, wait_trace

HISTORY_WINDOW = "Hardware Monitor History"
CONVERT = "/usr/bin/convert"  # ImageMagick's, as IMPORT

TEMPERATURE_READ = parse("outb 0x0295 0x4e\noutb 0x0296 0x81\noutb 0x0295 0x50\ninb 0x0296 *")
TICK_ACCESSES = 25


def temperature_reads(trace):
    """(trace index, degrees) of every temperature reading, each the start of a tick."""
    found = []
    for i in range(len(trace) - len(TEMPERATURE_READ) + 1):
        if board.find_sequence(trace[i:i + len(TEMPERATURE_READ)], TEMPERATURE_READ) == 0:
            found.append((i, trace[i + 3].value))
    return found


def selected_row(app, window):
    """Top, bottom and a column of the tree's highlighted row, read from the window's pixels:
    the selection is the one run of saturated blue in a column through the tree."""
    width, height = app.geometry(window)
    shot = app.workdir / "main-window-pixels.png"
    run(IMPORT, "-window", window, str(shot), timeout=10)
    x = width // 2
    out = run(CONVERT, str(shot), "-crop", f"1x{height}+{x}+0", "+repage", "txt:-", timeout=10)
    rows = []
    for line in out.splitlines()[1:]:
        place, _, rest = line.partition(":")
        r, g, b = (int(float(v)) for v in rest.split("(")[1].split(")")[0].split(",")[:3])
        # The tree is a light blue (136,170,255), the selection a darker, saturated one.
        if b > 150 and r < 80 and g < 160:
            rows.append(int(place.split(",")[1]))
    check(rows, "no highlighted row found in the tree")
    return min(rows), max(rows), x


def double_click(app, window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y))
    time.sleep(0.3)  # the pointer's enter event first
    run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")


# Room for the history window's natural size beside the main window (the picture of it in the
# documentation); the screens with less are the placement table's.
@on_screen("1920x1080x24")
@scenario
def history_after_fan_change(app):
    app.start()
    main = app.wait_main_window()
    select(app, FAN)
    time.sleep(2)  # a few ticks at full speed, for the plots to start from
    app.choose_from_tree_menu(4)  # "Low Speed"
    changed_at = len(board.read_trace(app.trace))
    time.sleep(12)  # the CPU warms toward its new resting point (scenarios have 45 s)

    # Open the history with a double-click on "CPU Temperature", the row above the fan.
    top, bottom, x = selected_row(app, main)
    row_height = bottom - top + 1
    double_click(app, main, x, top - row_height // 2)
    history = app.wait_window(HISTORY_WINDOW, timeout=5)
    time.sleep(1.5)  # a tick, so the plots show the newest values
    app.shot("history-window")
    app.shot(window=history, name="history-window")

    # The window holds seven plots and a button: wide enough for ten minutes at one pixel per
    # tick, tall enough for the plots.
    width, height = app.geometry(history)
    check(width >= 640 and height >= 500, f"history window only {width}x{height}")

    trace = board.read_trace(app.trace)
    temperatures = [t for i, t in temperature_reads(trace) if i > changed_at]
    check(len(temperatures) >= 10, f"only {len(temperatures)} ticks after the fan change")
    check(temperatures[-1] >= temperatures[0] + 5,
          f"the temperature went {temperatures[0]} -> {temperatures[-1]} after the fan slowed")

    # A second double-click on a reading (the fan, still selected) raises the same window.
    double_click(app, main, x, (top + bottom) // 2)
    time.sleep(0.5)
    check(app.times_seen(HISTORY_WINDOW) == 1,
          f"{app.times_seen(HISTORY_WINDOW)} history windows after a second double-click")

    # With the window open the readout goes on, each tick still exactly its 25 accesses.
    opened_at = len(board.read_trace(app.trace))
    def three_ticks():
        t = board.read_trace(app.trace)
        starts = [i for i, _ in temperature_reads(t) if i >= opened_at]
        return starts if len(starts) >= 3 else None
    starts = wait_trace(app, "three ticks with the history window open", lambda _: three_ticks(),
                        timeout=5)
    gaps = {b - a for a, b in zip(starts, starts[1:])}
    check(gaps == {TICK_ACCESSES}, f"accesses between ticks {sorted(gaps)}, expected only 25")

    # The main window still takes keys; ending it takes the history window along.
    app.activate(main)
    end_without_message(app, lambda: app.keys("Escape"))
    check(not app.find(HISTORY_WINDOW), "the history window outlived the main window")


def overlap(a, b):
    """Whether two (x, y, width, height) rectangles share a pixel."""
    return (a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and
            a[1] < b[1] + b[3] and b[1] < a[1] + a[3])


def enter_csv_name(app, history, path):
    """Enter on the focused "Save CSV...", the file's name typed, Enter; returns the file
    dialog."""
    app.activate(history)
    app.keys("Return")
    dialog = app.wait_window(SAVE_DIALOG, timeout=5)
    app.activate(dialog)
    app.keys("ctrl+a")
    app.type(str(path))
    app.keys("Return")
    return dialog


def save_csv_by_keyboard(app, history, path):
    """The CSV saved from the keyboard: the file dialog closes."""
    enter_csv_name(app, history, path)
    app.wait_gone(SAVE_DIALOG)


def csv_rows(path):
    """The CSV's rows once the file is there: the window writes it after its file dialog has
    closed, which a loaded machine may show some time before the file."""
    wait_for(f"the file {path}", path.exists, timeout=10)
    lines = path.read_text().splitlines()
    check(lines and lines[0].startswith("time,cpu_temperature_celsius,"), f"{path} has no CSV header")
    return [line.split(",") for line in lines[1:]]


SAVE_DIALOG = "Save CSV"
# Pixels of window-manager frame that a placement made before the window is shown cannot know.
FRAME_SLACK = 8


@on_screen("1440x900x24")
@scenario
def history_by_keyboard(app):
    """The history window without the mouse: Ctrl+H opens it beside the main window, Enter saves
    its CSV (".csv" added to a bare name), Esc closes it, Ctrl+H brings it back in place. The
    screen is a common laptop's, with room for both windows side by side."""
    app.start()
    main = app.wait_main_window()
    time.sleep(2)  # a few ticks to save
    app.keys("ctrl+h")
    history = app.wait_window(HISTORY_WINDOW, timeout=5)
    time.sleep(0.5)
    main_rect = app.frame_rect(main)
    history_rect = app.frame_rect(history)
    check(not overlap(main_rect, history_rect),
          f"the history window {history_rect} covers the main window {main_rect}")
    # The window is placed before it is shown, when its own frame is not known yet: the main
    # window's frame stands in, and the window manager may draw a few pixels more around a window
    # that can be resized.
    slack = FRAME_SLACK
    screen_width, screen_height = (int(n) for n in run("xdotool", "getdisplaygeometry").split())
    check(history_rect[0] >= -slack and
          history_rect[0] + history_rect[2] <= screen_width + slack and
          history_rect[1] >= -slack and
          history_rect[1] + history_rect[3] <= screen_height + slack,
          f"the history window {history_rect} is not on the {screen_width}x{screen_height} "
          "screen")
    app.shot(name="history-beside")

    bare = app.workdir / "keyboard-history"
    save_csv_by_keyboard(app, history, bare)
    rows = csv_rows(bare.with_suffix(".csv"))
    check(not bare.exists(), "the CSV was saved without its .csv")
    check(len(rows) >= 2 and all(len(r) == 8 and r[1] for r in rows),
          f"the CSV's rows are not whole readings: {rows[:3]}")

    # The user moves it (through the window manager, as a drag of the title bar does), closes
    # it with Esc and opens it again: it comes back where it was left.
    run("xdotool", "windowmove", "--sync", history, "700", "180")
    time.sleep(0.3)
    moved = app.frame_rect(history)
    check(moved[:2] != history_rect[:2], f"the window manager did not move the window: {moved}")
    app.activate(history)
    app.keys("Escape")
    app.wait_gone(HISTORY_WINDOW)
    check(app.alive(), "Esc in the history window ended the program")
    app.activate(main)
    app.keys("ctrl+h")
    again = app.wait_window(HISTORY_WINDOW, timeout=5)
    time.sleep(0.3)
    check(app.frame_rect(again) == moved,
          f"the history window came back at {app.frame_rect(again)}, was left at {moved}")

    app.activate(main)
    end_without_message(app, lambda: app.keys("Escape"))
    check(not app.find(HISTORY_WINDOW), "the history window outlived the main window")


@on_screen("1920x1200x24")
@scenario
def main_window_at_200_percent(app):
    """QT_SCALE_FACTOR=2: the main window twice its size, its help lines shown, for the eye (the
    screen of a 200 % desktop is a large one)."""
    app.env["QT_SCALE_FACTOR"] = "2"
    app.start()
    main = app.wait_main_window()
    select(app, ("interated", ["Right", "Down"]))  # "Onboard LAN": three help lines
    time.sleep(1.5)  # a tick: the readings' captions
    width, height = app.geometry(main)
    check(width >= 2 * 270 and height >= 2 * 450, f"the window is {width}x{height} at 200 %")
    app.shot(window=main, name="main-window-200")
    end_without_message(app, lambda: app.keys("Escape"))
