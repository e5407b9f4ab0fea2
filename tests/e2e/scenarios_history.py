"""End-to-end scenarios of the history window: opened from the tree with a real double-click,
fed by the readout while the main window keeps working, closed with the main window."""

import time

import board
from board import check, parse
from harness import IMPORT, MAIN_WINDOW, run, wait_for
from scenarios import FAN, end_without_message, scenario, select, wait_trace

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
    app.shots.mkdir(parents=True, exist_ok=True)
    run(IMPORT, "-window", history, str(app.shots / "history-window.png"), timeout=10)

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
