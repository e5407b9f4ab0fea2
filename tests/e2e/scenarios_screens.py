# SPDX-License-Identifier: GPL-3.0-or-later
"""The windows on the screens people have, at 100 % and 200 %: the history window wholly on the
screen with its "Save CSV..." in reach, beside the main window where a place exists, else over
part of it with the main window still usable, and where the user last put it when opened again;
Ctrl+H raises it where the user moved it; after "replace file?" the keys go on to the history
window; the tree keeps its font after the start-up port warning."""

import subprocess
import time

from board import CheckFailed, check
from harness import IMPORT, MAIN_WINDOW, PORT_WARNING, App, run, wait_for
from scenarios import LAN, end_without_message, on_screen, scenario, select
from scenarios_history import (CONVERT, HISTORY_WINDOW, SAVE_DIALOG, csv_rows,
                               enter_csv_name, overlap, selected_row)

# Every screen of the table: (Xvfb screen, Qt scale factor, whether a place beside the main
# window exists). 2560x2048 at 200 % is 1280x1024 to the program's layout.
PLACEMENTS = [
    ("1280x1024x24", 1, True),
    ("1366x768x24", 1, True),
    ("1920x1080x24", 1, True),
    ("2560x2048x24", 2, True),
    ("1024x768x24", 1, True),
    # Too small for both: the history window cannot help covering part of the main window, and
    # too low for seven plots of their natural height.
    ("800x600x24", 1, False),
]


def screen_size():
    return tuple(int(n) for n in run("xdotool", "getdisplaygeometry").split())


def on_the_screen(app, rect, what):
    """The window, frame and all, is wholly on the screen."""
    width, height = screen_size()
    check(rect[0] >= 0 and rect[1] >= 0 and rect[0] + rect[2] <= width and rect[1] + rect[3] <= height,
          f"the {what} {rect} is not wholly on the {width}x{height} screen")


# A push button's face is a run of light pixels wider than this; a line of text makes short runs.
BUTTON_FACE_RUN = 40


def light(pixel):
    return min(pixel) >= 200


def longest_light_run(row):
    """(start, length) of the longest run of light pixels in a row of (r, g, b)."""
    best, start = (0, 0), None
    for x, pixel in enumerate(row + [(0, 0, 0)]):
        if light(pixel):
            start = x if start is None else start
        elif start is not None:
            best = max(best, (start, x - start), key=lambda r: r[1])
            start = None
    return best


def lowest_button(app, window):
    """The screen point at the middle of the lowest push button in the right half of `window`,
    found in the screen's own pixels: what is off the screen cannot be found, as it cannot be
    clicked."""
    x, y, width, height = app.frame_rect(window, frame=False)
    screen_width, screen_height = screen_size()
    left, top = max(x + width // 2, 0), max(y, 0)
    right, bottom = min(x + width, screen_width), min(y + height, screen_height)
    check(right > left and bottom > top, f"the window {window} is not on the screen")
    shot = app.workdir / "screen-pixels.png"
    run(IMPORT, "-window", "root", str(shot), timeout=10)
    done = subprocess.run([CONVERT, str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                           "+repage", "-depth", "8", "rgb:-"], capture_output=True, timeout=10)
    if done.returncode != 0:
        raise CheckFailed(f"{CONVERT} failed: {done.stderr.decode(errors='replace').strip()}")
    raw = done.stdout
    columns = right - left
    rows = [[tuple(raw[i:i + 3]) for i in range(r * columns * 3, (r + 1) * columns * 3, 3)]
            for r in range(bottom - top)]
    face = []  # (row, start, length) from the bottom up, while the rows are the same face
    for r in range(len(rows) - 1, -1, -1):
        start, length = longest_light_run(rows[r])
        if length >= BUTTON_FACE_RUN and (not face or abs(start - face[-1][1]) <= 2):
            face.append((r, start, length))
        elif face:
            break
    check(face, f"no push button in the lower right of the window at {x},{y} {width}x{height} "
          f"on the {screen_width}x{screen_height} screen")
    rows_ = [f[0] for f in face]
    start, length = face[0][1], face[0][2]
    return left + start + length // 2, top + (min(rows_) + max(rows_)) // 2


def save_csv_by_click(app, history):
    """A click on "Save CSV..." where the screen shows it opens the file dialog; Esc closes it."""
    x, y = lowest_button(app, history)
    run("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.3)  # the pointer's enter event first
    run("xdotool", "click", "1")
    dialog = app.wait_window(SAVE_DIALOG, timeout=5)
    app.shot("save-dialog")
    app.activate(dialog)
    app.keys("Escape")
    app.wait_gone(SAVE_DIALOG)


def stacking(app):
    """Managed windows bottom to top (the window manager's stacking list)."""
    out = run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()]


def above(app, upper, lower):
    order = stacking(app)
    return order.index(int(upper)) > order.index(int(lower))


def open_history(app, main):
    app.activate(main)
    app.keys("ctrl+h")
    history = app.wait_window(HISTORY_WINDOW, timeout=5)
    time.sleep(0.5)  # the window manager's frame and placement
    return history


def placement(screen, scale, fits):
    def run_scenario(app):
        if scale != 1:
            app.env["QT_SCALE_FACTOR"] = str(scale)
        app.start()
        main = app.wait_main_window()
        main_rect = app.frame_rect(main)
        history = open_history(app, main)
        history_rect = app.frame_rect(history)
        app.shot("opened")
        on_the_screen(app, history_rect, "history window")
        save_csv_by_click(app, history)
        if fits:
            check(not overlap(main_rect, history_rect),
                  f"the history window {history_rect} covers the main window {main_rect}")
        else:
            # The main window stays usable: a click on it brings it in front of the history
            # window, and its keys are its own.
            width, height = app.geometry(main)
            check(history_rect[0] > main_rect[0] or
                  history_rect[0] + history_rect[2] < main_rect[0] + main_rect[2],
                  f"the history window {history_rect} covers the main window {main_rect} "
                  "from side to side")
            # A point of the main window that the history window leaves uncovered.
            if history_rect[0] > main_rect[0]:
                x = (history_rect[0] - main_rect[0]) // 2
            else:
                x = (history_rect[0] + history_rect[2] + main_rect[0] + main_rect[2]) // 2
                x -= main_rect[0]
            run("xdotool", "mousemove", "--window", main, str(x), str(height // 3))
            time.sleep(0.3)
            run("xdotool", "click", "1")
            wait_for("the main window in front of the history window",
                     lambda: above(app, main, history), timeout=3)
            app.shot("main-in-front")
        # Moved by the user, closed and opened again: where it was left, whatever the screen.
        target = (40, 30)
        run("xdotool", "windowmove", "--sync", history, *(str(v) for v in target))
        time.sleep(0.3)
        moved = app.frame_rect(history)
        app.activate(history)
        app.keys("Escape")
        app.wait_gone(HISTORY_WINDOW)
        again = open_history(app, main)
        # At 200 % a position is kept in the program's pixels, half the screen's.
        back = app.frame_rect(again)
        check(all(abs(a - b) <= scale - 1 for a, b in zip(back, moved)),
              f"the history window came back at {back}, was left at {moved}")
        app.activate(main)
        end_without_message(app, lambda: app.keys("Escape"))
        check(not app.find(HISTORY_WINDOW), "the history window outlived the main window")

    size = screen.rsplit("x", 1)[0]
    run_scenario.__name__ = f"history_placement_{size}_at_{scale * 100}"
    run_scenario.__doc__ = f"The history window on a {size} screen at {scale * 100} %."
    return on_screen(screen)(scenario(run_scenario))


for _screen, _scale, _fits in PLACEMENTS:
    placement(_screen, _scale, _fits)


@on_screen("1440x900x24")
@scenario
def history_raised_where_the_user_moved_it(app):
    """Opened, moved by the user, left behind the main window: Ctrl+H brings it to the front
    where it is, without jumping back."""
    app.start()
    main = app.wait_main_window()
    history = open_history(app, main)
    run("xdotool", "windowmove", "--sync", history, "30", "40")
    time.sleep(0.3)
    moved = app.frame_rect(history)
    app.activate(main)
    app.keys("ctrl+h")
    wait_for("the history window to be active",
             lambda: run("xdotool", "getactivewindow").strip() == history, timeout=3)
    time.sleep(0.3)
    check(app.frame_rect(history) == moved,
          f"Ctrl+H moved the history window from {moved} to {app.frame_rect(history)}")
    app.activate(main)
    end_without_message(app, lambda: app.keys("Escape"))


@on_screen("1440x900x24")
@scenario
def history_keeps_the_keys_after_replace(app):
    """Save CSV onto an existing file, "Yes" to replace it: the history window has the keys
    again, so Esc closes it and the program goes on."""
    app.start()
    main = app.wait_main_window()
    time.sleep(1.5)  # a tick to save
    history = open_history(app, main)
    path = app.workdir / "replaced.csv"
    path.write_text("old\n")
    dialog = enter_csv_name(app, history, path)
    # The file dialog's own question, a message box named after it.
    def question():
        found = [w for w in app.find(SAVE_DIALOG) if w != dialog]
        return found[0] if found else None
    box = wait_for("the question whether to replace the file", question, timeout=5)
    app.shot("replace-question")
    app.activate(box)
    app.keys("alt+y")
    app.wait_gone(SAVE_DIALOG)
    # Written once the dialogs have closed.
    wait_for("the file to be replaced", lambda: path.read_text().startswith("time,"), timeout=3)
    check(csv_rows(path), "the file holds no readings")
    wait_for("the history window to have the keys",
             lambda: run("xdotool", "getactivewindow").strip() == history, timeout=3)
    # No activation here: the keys go where the desktop sends them after the dialogs.
    app.keys("Escape")
    app.wait_gone(HISTORY_WINDOW)
    time.sleep(0.5)
    check(app.alive(), "Esc after saving ended the program")
    check(app.find(MAIN_WINDOW), "the main window is gone")
    app.activate(main)
    end_without_message(app, lambda: app.keys("Escape"))


def tree_font(scale):
    def run_scenario(app):
        """The tree's rows as tall after the start-up port warning as without it."""
        heights = {}
        for denied in (False, True):
            run_ = app
            if denied:
                # A run of its own, with its own files.
                (app.workdir / "denied").mkdir(exist_ok=True)
                run_ = App(app.program, app.workdir / "denied", app.shots, app.scenario)
            if scale != 1:
                run_.env["QT_SCALE_FACTOR"] = str(scale)
            if denied:
                run_.env["TARVO_SIM_PORT_ACCESS"] = "denied"
            run_.start()
            try:
                if denied:
                    run_.dismiss(run_.wait_window(PORT_WARNING))
                main = run_.wait_main_window()
                select(run_, LAN)  # "Onboard LAN": three help lines
                time.sleep(0.5)
                top, bottom, _ = selected_row(run_, main)
                heights[denied] = bottom - top + 1
                run_.shot("denied" if denied else "granted", window=main)
                run_.activate(main)
                run_.keys("Escape")
                check(run_.wait_exit() == 0, "the program did not end on Esc")
            finally:
                run_.kill()
        check(heights[True] == heights[False],
              f"the tree's rows are {heights[True]} px high after the port warning, "
              f"{heights[False]} px without it")

    run_scenario.__name__ = f"tree_font_after_port_warning_at_{scale * 100}"
    return on_screen("1920x1200x24" if scale != 1 else "1024x768x24")(scenario(run_scenario))


for _scale in (1, 2):
    tree_font(_scale)
