"""TerminalHost: runs terminal-host, sends it commands and hands out its events in order."""

from __future__ import annotations

import base64
import json
import queue
import subprocess
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from typing import Any

from ._process import wait_or_kill
from .protocol import Error, Event, Ready, parse_event

_END = object()


class HostError(Exception):
    """The worker answered with an error event, or could not be run."""


class TerminalHost:
    """One terminal-host process.

    A reader thread turns the worker's lines into events and queues them; the queue holds at
    most `max_queued` events, and while it is full the thread stops reading, so the worker (and
    through it the program) waits until the caller catches up. Nothing is dropped.
    """

    def __init__(self, binary: str = "terminal-host", *, env: dict[str, str] | None = None,
                 max_queued: int = 64):
        try:
            self._process = subprocess.Popen([binary], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, env=env)
        except OSError as error:
            raise HostError("cannot start %s: %s" % (binary, error)) from error
        self._events: queue.Queue[Any] = queue.Queue(maxsize=max(1, max_queued))
        self._ended = False
        self.features: list[str] | None = None
        self._reader = threading.Thread(target=self._read, name="terminal-host reader", daemon=True)
        self._reader.start()

    # ------------------------------------------------------------------ commands

    def send(self, command: dict[str, Any]) -> None:
        """Writes one command as it is."""
        line = json.dumps(command, ensure_ascii=False, separators=(",", ":")) + "\n"
        try:
            self._process.stdin.write(line.encode("utf-8"))
            self._process.stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise HostError("terminal-host is no longer running") from error

    def start(self, program: str, args: Sequence[str] = (), *, cwd: str = "/", columns: int = 80,
              lines: int = 24, features: Sequence[str] | None = None,
              timeout: float | None = 10) -> Ready:
        """Starts the program and waits for the ready event; an error event raises HostError."""
        command: dict[str, Any] = {"type": "start", "cwd": cwd, "program": program,
                                   "args": list(args), "columns": columns, "lines": lines}
        if features is not None:
            command["features"] = list(features)
        self.send(command)
        event = self.wait_for(lambda e: isinstance(e, (Ready, Error)), timeout)
        if isinstance(event, Error):
            raise HostError(event.message)
        return event

    def input(self, data: bytes | str) -> None:
        """Bytes for the program as they are (text goes as UTF-8)."""
        raw = data.encode("utf-8") if isinstance(data, str) else bytes(data)
        self.send({"type": "input", "data": base64.b64encode(raw).decode("ascii")})

    def resize(self, columns: int, lines: int) -> None:
        self.send({"type": "resize", "columns": columns, "lines": lines})

    def scroll(self, delta: int) -> None:
        """Moves the view through the history; a positive delta shows older lines."""
        self.send({"type": "scroll", "delta": delta})

    def scroll_to_bottom(self) -> None:
        self.send({"type": "scroll", "to_bottom": True})

    def key(self, key: str, modifiers: Sequence[str] = ()) -> None:
        """A key by its DOM KeyboardEvent.key name ("a", "Enter", "ArrowUp", "F5", ...)."""
        command: dict[str, Any] = {"type": "key", "key": key}
        if modifiers:
            command["modifiers"] = list(modifiers)
        self.send(command)

    def paste(self, text: str) -> None:
        self.send({"type": "paste", "text": text})

    def mouse(self, action: str, button: str, row: int, column: int,
              modifiers: Sequence[str] = ()) -> None:
        """action: press, release, move or wheel; button: left, middle, right, none, up or down."""
        self.send({"type": "mouse", "action": action, "button": button, "row": row,
                   "column": column, "modifiers": list(modifiers)})

    def focus(self, focused: bool) -> None:
        self.send({"type": "focus", "focused": focused})

    def shutdown(self) -> None:
        self.send({"type": "shutdown"})

    def close(self, timeout: float = 5) -> int | None:
        """Shuts the worker down and returns its exit status (killing it after `timeout`)."""
        self._ended = True
        if self._process.poll() is None:
            try:
                self.shutdown()
            except HostError:
                pass
        try:
            self._process.stdin.close()
        except OSError:
            pass
        # The reader may be waiting for room in the queue: make room until it has finished.
        deadline = time.monotonic() + timeout
        while self._reader.is_alive() and time.monotonic() < deadline:
            self._drain()
            self._reader.join(0.01)
        return wait_or_kill(self._process, deadline - time.monotonic())

    def __enter__(self) -> TerminalHost:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # ------------------------------------------------------------------ events

    def next_event(self, timeout: float | None = None) -> Event | None:
        """The next event; None once the worker has ended. Raises TimeoutError."""
        if self._ended:
            return None
        try:
            item = self._events.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no event within %s s" % timeout) from None
        if item is _END:
            self._ended = True
            return None
        if isinstance(item, Ready):
            self.features = item.features
        return item

    def __iter__(self) -> Iterator[Event]:
        while (event := self.next_event()) is not None:
            yield event

    def wait_for(self, predicate: Callable[[Event], bool] | type,
                 timeout: float | None = 10) -> Event:
        """Takes events until one satisfies `predicate` (or is of that class) and returns it."""
        test = (lambda e: isinstance(e, predicate)) if isinstance(predicate, type) else predicate
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            remaining = None if deadline is None else max(0.0, deadline - time.monotonic())
            event = self.next_event(remaining)
            if event is None:
                raise HostError("terminal-host ended before the awaited event")
            if test(event):
                return event

    @property
    def queued(self) -> int:
        """Events read from the worker and not yet taken."""
        return self._events.qsize()

    @property
    def process(self) -> subprocess.Popen[bytes]:
        return self._process

    def _read(self) -> None:
        try:
            # Lines are cut at LF bytes and decoded whole, so no character is ever split.
            for line in self._process.stdout:
                self._events.put(parse_event(line))
        except (OSError, ValueError):
            pass
        finally:
            self._events.put(_END)

    def _drain(self) -> None:
        try:
            while True:
                self._events.get_nowait()
        except queue.Empty:
            pass

