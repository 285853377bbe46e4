"""FileFinder: runs file-finder over a workspace and answers fuzzy queries, one at a time."""

from __future__ import annotations

import base64
import queue
import subprocess
import threading
from collections.abc import Sequence
from dataclasses import dataclass

from ._process import wait_or_kill


class FinderError(Exception):
    """The worker answered with an error line, ended, or could not be run."""


@dataclass(frozen=True)
class Hit:
    score: int
    path: str  # relative to the workspace root
    name: str
    positions: list[int]  # matched characters (code points) of the lower-cased name, ascending


def _decode(field: str) -> str:
    return base64.b64decode(field).decode("utf-8")


class FileFinder:
    """One file-finder process. Queries from several threads are answered one after another."""

    def __init__(self, root: str, *, excluded: Sequence[str] = (), binary: str = "file-finder",
                 env: dict[str, str] | None = None):
        for name in excluded:
            if "," in name:
                raise ValueError("an excluded name cannot hold a comma: %r" % name)
        args = [binary, root] + ([",".join(excluded)] if excluded else [])
        try:
            self._process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             env=env)
        except OSError as error:
            raise FinderError("cannot start %s: %s" % (binary, error)) from error
        self._lines: queue.Queue[str | None] = queue.Queue()
        self._lock = threading.Lock()
        self._count: int | None = None
        self._owed = 0  # replies not yet read, including those of queries that timed out
        threading.Thread(target=self._read, name="file-finder reader", daemon=True).start()

    def wait_ready(self, timeout: float | None = 30) -> int:
        """Waits for the scan and returns the number of indexed files."""
        with self._lock:
            return self._ready(timeout)

    def query(self, text: str, limit: int | None = None, timeout: float | None = 30) -> list[Hit]:
        """The best hits for `text`, best first, at most `limit` of them (the worker's default 80)."""
        if limit is not None and (not isinstance(limit, int) or limit < 0):
            raise ValueError("limit must be a whole number >= 0, not %r" % (limit,))
        line = "Q\t" + base64.b64encode(text.encode("utf-8")).decode("ascii")
        if limit is not None:
            line += "\t%d" % limit
        with self._lock:
            self._ready(timeout)
            # Replies that an earlier caller gave up waiting for come first: skip them.
            while self._owed > 0:
                self._reply(timeout)
            self._write(line)
            self._owed += 1
            return self._reply(timeout)

    def close(self, timeout: float = 5) -> int | None:
        """Ends the worker and returns its exit status (killing it after `timeout`)."""
        try:
            self._write("X")
            self._process.stdin.close()
        except FinderError:
            pass
        return wait_or_kill(self._process, timeout)

    def __enter__(self) -> FileFinder:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def _ready(self, timeout: float | None) -> int:
        if self._count is None:
            fields = self._line(timeout).split("\t")
            if fields[0] == "E":
                raise FinderError(_decode(fields[1]))
            if fields[0] != "READY":
                raise FinderError("unexpected first line from file-finder: %r" % fields[0])
            self._count = int(fields[1])
        return self._count

    def _reply(self, timeout: float | None) -> list[Hit]:
        """Reads the reply to the oldest query written."""
        hits = []
        while True:
            fields = self._line(timeout).split("\t")
            if fields[0] == "D":
                self._owed -= 1
                return hits
            if fields[0] == "E":
                self._owed -= 1
                raise FinderError(_decode(fields[1]))
            if fields[0] == "M":
                positions = [int(p) for p in fields[4].split(",")] if fields[4] else []
                hits.append(Hit(int(fields[1]), _decode(fields[2]), _decode(fields[3]), positions))

    def _write(self, line: str) -> None:
        try:
            self._process.stdin.write(line.encode("ascii") + b"\n")
            self._process.stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise FinderError("file-finder is no longer running") from error

    def _line(self, timeout: float | None) -> str:
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("file-finder gave no answer within %s s" % timeout) from None
        if line is None:
            self._lines.put(None)  # every later call sees the end too
            raise FinderError("file-finder has ended")
        return line

    def _read(self) -> None:
        try:
            for raw in self._process.stdout:
                self._lines.put(raw.decode("utf-8").rstrip("\n"))
        except (OSError, ValueError):
            pass
        finally:
            self._lines.put(None)
