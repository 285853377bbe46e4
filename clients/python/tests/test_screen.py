import re

import pytest

from terminal_workers import Color, Screen, StyledRun
from terminal_workers.protocol import BOLD, INVERSE, UNDERLINE, WIDE

RED = Color("named", 1)
DEFAULT_FG = Color("named", 256)
DEFAULT_BG = Color("named", 257)


def test_rows_and_runs_of_styled_and_wide_text(host, screen):
    # A red bold word, a wide character, an emoji (two UTF-16 units), an accent that attaches
    # to its letter, then underlined text: the columns of the later runs depend on all of them.
    host.start("/bin/sh", ["-c", r"printf '\033[1;31mred\033[0m 中😀e\314\201 \033[4mu\033[0m'; sleep 5"],
               columns=20, lines=2)
    screen.wait_for_text("u")
    assert screen.rows == ["red 中😀e\u0301 u" + " " * 9, " " * 20]
    assert screen.text == "red 中😀e\u0301 u"
    assert screen.runs == [
        StyledRun(0, 0, "red", RED, DEFAULT_BG, BOLD),
        StyledRun(0, 4, "中", DEFAULT_FG, DEFAULT_BG, WIDE),
        StyledRun(0, 6, "😀", DEFAULT_FG, DEFAULT_BG, WIDE),
        StyledRun(0, 10, "u", DEFAULT_FG, DEFAULT_BG, UNDERLINE),
    ]
    assert screen.runs[0].attributes == {"bold"}
    assert screen.cursor == (0, 11)


def test_driving_less(host, screen, tmp_path):
    page = tmp_path / "page.txt"
    page.write_text("".join("line %d\n" % n for n in range(1, 101)))
    host.start("less", [str(page)], cwd=str(tmp_path), columns=40, lines=10)
    screen.wait_for_text("line 9")
    assert screen.rows[0].rstrip() == "line 1"
    assert screen.frame.alt_screen
    host.input("G")
    match = screen.wait_for_text(re.compile(r"\(END\)"))
    assert match.group(0) == "(END)"
    status = [run for run in screen.runs if run.row == 9]
    assert status and status[0].flags & INVERSE and status[0].text.startswith("(END)")
    assert screen.rows[8].rstrip() == "line 100"
    host.input("q")
    assert screen.wait_for_exit() == 0


def test_wait_for_text_times_out_with_the_screen(host, screen):
    host.start("/bin/sh", ["-c", "echo shown; sleep 5"], columns=20, lines=2)
    with pytest.raises(TimeoutError, match="shown"):
        screen.wait_for_text("never", timeout=0.5)


def test_vim_through_send_keys(host, screen, tmp_path):
    host.start("vim", ["-u", "NONE", "-N", "-n", "notes.txt"], cwd=str(tmp_path), columns=60,
               lines=12, features=["cursor", "modes"])
    screen.wait_for_text("notes.txt")
    screen.wait_for(lambda s: s.cursor == (0, 0))
    screen.send_keys("i", "hello vim", "Enter", "second", "Escape")
    screen.wait_for_text("second")
    assert screen.rows[:2] == ["hello vim".ljust(60), "second".ljust(60)]
    screen.wait_for(lambda s: s.cursor_visible)
    screen.send_keys(":wq", "Enter")
    assert screen.wait_for_exit() == 0
    assert (tmp_path / "notes.txt").read_text() == "hello vim\nsecond\n"


def test_send_keys_names_modifiers_and_text(host, screen):
    # Keys wait for the raw mode: typed before it, ctrl+c would end the program.
    host.start("/bin/sh", ["-c", "stty raw -echo; echo go; od -An -tx1 -v -w1"], columns=40,
               lines=20)
    screen.wait_for_text("go")
    screen.send_keys("ctrl+c", "ab", "shift+Tab", "F1", "Enter")
    screen.wait_for_text("0d")
    assert screen.text.split() == ["go", "03", "61", "62", "1b", "5b", "5a", "1b", "4f", "50",
                                   "0d"]
