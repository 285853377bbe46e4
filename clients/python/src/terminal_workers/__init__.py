"""Python client for the terminal-host and file-finder workers (standard library only)."""

from .finder import FileFinder, FinderError, Hit
from .host import HostError, TerminalHost
from .protocol import (FEATURES, Bell, Clipboard, Color, Cursor, Cwd, Error, Event, Exit, Frame,
                       FrameEvent, Modes, Output, Ready, Span, Title, Unknown, parse_event)
from .screen import Screen, StyledRun

__all__ = [
    "FEATURES", "Bell", "Clipboard", "Color", "Cursor", "Cwd", "Error", "Event", "Exit",
    "FileFinder", "FinderError", "Frame", "FrameEvent", "Hit", "HostError", "Modes", "Output",
    "Ready", "Screen", "Span", "StyledRun", "TerminalHost", "Title", "Unknown", "parse_event",
]
