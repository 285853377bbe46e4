"""The events of terminal-host as Python values, and the frame they carry."""

from __future__ import annotations

import base64
import json
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

# Opt-in additions to what terminal-host reports, in the order it lists them.
FEATURES = ("cursor", "modes", "title", "bell", "cwd", "links", "clipboard", "coalesce")

# Bits of Span.flags.
INVERSE = 1
BOLD = 2
ITALIC = 4
UNDERLINE = 8
WRAPPED = 16
WIDE = 32
WIDE_SPACER = 64
DIM = 128
HIDDEN = 256
STRIKEOUT = 512
LEADING_WIDE_SPACER = 1024
DOUBLE_UNDERLINE = 2048
CURLY_UNDERLINE = 4096
DOTTED_UNDERLINE = 8192
DASHED_UNDERLINE = 16384

# The flags that describe how text looks, by name (the others are layout: wrap and wide cells).
ATTRIBUTES = {
    "inverse": INVERSE,
    "bold": BOLD,
    "italic": ITALIC,
    "underline": UNDERLINE,
    "dim": DIM,
    "hidden": HIDDEN,
    "strikeout": STRIKEOUT,
    "double_underline": DOUBLE_UNDERLINE,
    "curly_underline": CURLY_UNDERLINE,
    "dotted_underline": DOTTED_UNDERLINE,
    "dashed_underline": DASHED_UNDERLINE,
}

DEFAULT_FOREGROUND = 256
DEFAULT_BACKGROUND = 257


@dataclass(frozen=True)
class Color:
    kind: str  # "named", "indexed" or "rgb"
    value: int | tuple[int, int, int]

    @staticmethod
    def from_json(value: dict[str, Any]) -> Color:
        raw = value["value"]
        return Color(value["kind"], tuple(raw) if isinstance(raw, list) else raw)


@dataclass(frozen=True)
class Span:
    start: int  # in UTF-16 code units of Frame.text
    length: int
    foreground: Color
    background: Color
    flags: int
    link: str | None = None


@dataclass(frozen=True)
class Cursor:
    visible: bool
    shape: str  # "block", "underline" or "bar"
    blinking: bool


@dataclass(frozen=True)
class Modes:
    application_cursor: bool
    application_keypad: bool
    bracketed_paste: bool
    mouse_tracking: str
    mouse_encoding: str
    focus_events: bool
    alternate_scroll: bool


@dataclass(frozen=True)
class Frame:
    columns: int
    lines: int
    text: str
    spans: list[Span]
    cursor_row: int
    cursor_column: int
    display_offset: int
    history_size: int
    alt_screen: bool
    cursor: Cursor | None = None
    modes: Modes | None = None

    @staticmethod
    def from_json(value: dict[str, Any]) -> Frame:
        spans = [
            Span(s["start"], s["length"], Color.from_json(s["foreground"]),
                 Color.from_json(s["background"]), s["flags"], s.get("link"))
            for s in value["spans"]
        ]
        cursor = value.get("cursor")
        modes = value.get("modes")
        return Frame(value["columns"], value["lines"], value["text"], spans, value["cursor_row"],
                     value["cursor_column"], value["display_offset"], value["history_size"],
                     value["alt_screen"], Cursor(**cursor) if cursor else None,
                     Modes(**modes) if modes else None)


@dataclass(frozen=True)
class Ready:
    features: list[str] | None = None  # None when the worker reports none


@dataclass(frozen=True)
class Output:
    data: bytes


@dataclass(frozen=True)
class FrameEvent:
    frame: Frame


@dataclass(frozen=True)
class Exit:
    code: int


@dataclass(frozen=True)
class Error:
    message: str


@dataclass(frozen=True)
class Title:
    title: str


@dataclass(frozen=True)
class Bell:
    pass


@dataclass(frozen=True)
class Cwd:
    uri: str


@dataclass(frozen=True)
class Clipboard:
    data: bytes


@dataclass(frozen=True)
class Unknown:
    """An event of a kind this client does not know, kept whole."""
    type: str
    members: dict[str, Any] = field(default_factory=dict)


Event = Ready | Output | FrameEvent | Exit | Error | Title | Bell | Cwd | Clipboard | Unknown


# How each kind of event is made from its JSON object.
_PARSERS: dict[str, Callable[[dict[str, Any]], Event]] = {
    "output": lambda value: Output(base64.b64decode(value["data"])),
    "frame": lambda value: FrameEvent(Frame.from_json(value["frame"])),
    "ready": lambda value: Ready(value.get("features")),
    "exit": lambda value: Exit(value["code"]),
    "error": lambda value: Error(value["message"]),
    "title": lambda value: Title(value["title"]),
    "bell": lambda value: Bell(),
    "cwd": lambda value: Cwd(value["uri"]),
    "clipboard": lambda value: Clipboard(base64.b64decode(value["data"])),
}


def parse_event(line: bytes | str) -> Event:
    value = json.loads(line)
    kind = value.get("type")
    parse = _PARSERS.get(kind) if isinstance(kind, str) else None
    if parse is None:
        return Unknown(str(kind), {k: v for k, v in value.items() if k != "type"})
    return parse(value)
