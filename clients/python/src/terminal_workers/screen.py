"""Screen: what a terminal-host shows, as text and styled runs, for driving and checking
full-screen programs from Python (tests of terminal programs, scripted sessions)."""

from __future__ import annotations

import re
import time
import unicodedata
from collections.abc import Callable
from dataclasses import dataclass

from .host import HostError, TerminalHost
from .protocol import (ATTRIBUTES, LEADING_WIDE_SPACER, WIDE_SPACER, Bell, Color, Exit,
                       Frame, FrameEvent, Title)

# Names accepted by send_keys besides single characters, as the DOM KeyboardEvent.key spells them.
KEY_NAMES = frozenset(
    ["Enter", "Tab", "Backspace", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
     "Home", "End", "PageUp", "PageDown", "Insert", "Delete"] + ["F%d" % n for n in range(1, 13)])
MODIFIERS = ("shift", "alt", "ctrl", "meta")


@dataclass(frozen=True)
class StyledRun:
    """A run of equally styled cells on one row."""
    row: int
    column: int  # first cell of the run
    text: str  # wide characters once each (their spacer cells are left out)
    foreground: Color
    background: Color
    flags: int
    link: str | None = None

    @property
    def attributes(self) -> frozenset[str]:
        """Names of the flags that change how the text looks ("bold", "inverse", ...)."""
        return frozenset(name for name, bit in ATTRIBUTES.items() if self.flags & bit)


def _is_zero_width(char: str) -> bool:
    # Marks, joiners and variation selectors ride on the cell before them.
    return unicodedata.category(char) in ("Mn", "Me", "Cf")


def _column(row: str, index: int, columns: int) -> int:
    """The cell at which code point `index` of a row stands."""
    if len(row) == columns:  # no zero-width characters on this row
        return index
    return sum(1 for i, char in enumerate(row[:index]) if i == 0 or not _is_zero_width(char))


class Screen:
    """Follows a TerminalHost's frames. Call `update` (or one of the waits) to take events."""

    def __init__(self, host: TerminalHost):
        self.host = host
        self.frame: Frame | None = None
        self.title: str | None = None
        self.bells = 0
        self.exit_code: int | None = None
        self.ended = False
        self._index_cache: tuple[Frame, Callable[[int], int]] | None = None

    # ------------------------------------------------------------------ reading the screen

    @property
    def rows(self) -> list[str]:
        """Each visible row as drawn, wide characters once each, trailing blanks kept."""
        frame = self._frame()
        index = self._indexer(frame)
        spacers = set()
        for span in frame.spans:
            if span.flags & WIDE_SPACER:
                spacers.update(range(index(span.start), index(span.start + span.length)))
        rows = []
        offset = 0
        for row in frame.text.split("\n"):
            rows.append("".join(c for i, c in enumerate(row) if offset + i not in spacers))
            offset += len(row) + 1
        return rows

    @property
    def text(self) -> str:
        """The visible rows without trailing blanks, joined by line feeds; blank rows at the
        bottom are left out."""
        return "\n".join(row.rstrip() for row in self.rows).rstrip("\n")

    @property
    def cursor(self) -> tuple[int, int]:
        """(row, column) of the cursor."""
        frame = self._frame()
        return frame.cursor_row, frame.cursor_column

    @property
    def cursor_visible(self) -> bool | None:
        """Whether the program shows the cursor; None when the worker does not report it."""
        frame = self._frame()
        return None if frame.cursor is None else frame.cursor.visible

    @property
    def runs(self) -> list[StyledRun]:
        """Every run of cells that is not in the default style, top to bottom, left to right."""
        frame = self._frame()
        index = self._indexer(frame)
        starts = [0] + [match.end() for match in re.finditer("\n", frame.text)]
        runs = []
        row = 0
        for span in frame.spans:
            if span.flags & WIDE_SPACER:
                continue
            start, end = index(span.start), index(span.start + span.length)
            while row + 1 < len(starts) and starts[row + 1] <= start:
                row += 1
            row_end = starts[row + 1] - 1 if row + 1 < len(starts) else len(frame.text)
            column = _column(frame.text[starts[row]:row_end], start - starts[row], frame.columns)
            text = frame.text[start:end]
            if span.flags & LEADING_WIDE_SPACER:
                text = " " * len(text)
            runs.append(StyledRun(row, column, text, span.foreground, span.background, span.flags,
                                  span.link))
        return runs

    def __str__(self) -> str:
        return self.text if self.frame else ""

    # ------------------------------------------------------------------ driving

    def send_keys(self, *keys: str) -> None:
        """Types keys. Each argument is a key name ("Enter", "ArrowUp", "F5"), optionally with
        modifiers ("ctrl+c", "shift+Tab", "ctrl+alt+Delete"), or text typed one character at a
        time. The worker encodes each key for the program's current modes."""
        for key in keys:
            *modifiers, name = key.split("+") if "+" in key[1:] else [key]
            if all(m in MODIFIERS for m in modifiers) and (name in KEY_NAMES or len(name) == 1):
                self.host.key(name, modifiers)
            else:
                for char in key:
                    self.host.key("Enter" if char == "\n" else char)

    def update(self, timeout: float = 0) -> bool:
        """Takes the events that are there, waiting up to `timeout` for the first one. Returns
        whether any arrived."""
        took = False
        wait = timeout
        while not self.ended:
            try:
                event = self.host.next_event(wait)
            except TimeoutError:
                break
            wait = 0
            took = True
            if event is None:
                self.ended = True
            elif isinstance(event, FrameEvent):
                self.frame = event.frame
            elif isinstance(event, Title):
                self.title = event.title
            elif isinstance(event, Bell):
                self.bells += 1
            elif isinstance(event, Exit):
                self.exit_code = event.code
        return took

    def wait_for(self, predicate: Callable[[Screen], object], timeout: float = 10) -> object:
        """Takes events until `predicate(self)` is true (returns its value); raises TimeoutError
        with the screen in its message."""
        deadline = time.monotonic() + timeout
        while True:
            if self.frame is not None and (result := predicate(self)):
                return result
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.ended:
                shown = self.text if self.frame else "(no frame yet)"
                why = "the program ended" if self.ended else "timed out after %s s" % timeout
                raise TimeoutError("%s; the screen shows:\n%s" % (why, shown))
            self.update(min(remaining, 0.1))

    def wait_for_text(self, text: str | re.Pattern[str], timeout: float = 10) -> re.Match[str]:
        """Waits until the screen text holds `text` (a string or a compiled pattern)."""
        pattern = text if isinstance(text, re.Pattern) else re.compile(re.escape(text))
        return self.wait_for(lambda screen: pattern.search(screen.text), timeout)

    def wait_for_exit(self, timeout: float = 10) -> int:
        deadline = time.monotonic() + timeout
        while self.exit_code is None:
            if self.ended or time.monotonic() > deadline:
                raise TimeoutError("the program did not exit within %s s" % timeout)
            self.update(0.1)
        return self.exit_code

    # ------------------------------------------------------------------ helpers

    def _frame(self) -> Frame:
        if self.frame is None:
            raise HostError("no frame has arrived yet")
        return self.frame

    def _indexer(self, frame: Frame) -> Callable[[int], int]:
        """Maps UTF-16 offsets (what spans count) to indexes into the frame's text."""
        if self._index_cache is not None and self._index_cache[0] is frame:
            return self._index_cache[1]
        if all(ord(char) < 0x10000 for char in frame.text):
            mapping: Callable[[int], int] = lambda offset: offset
        else:
            table = []
            for position, char in enumerate(frame.text):
                table.append(position)
                if ord(char) >= 0x10000:
                    table.append(position)
            table.append(len(frame.text))
            mapping = table.__getitem__
        self._index_cache = (frame, mapping)
        return mapping
