"""Shared by the tests: where the worker binaries are, and the one switch that decides whether
the embedding features can be tested."""

import functools
import os

import pytest

from terminal_workers import FEATURES, TerminalHost

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# Folder of the worker binaries: TW_BIN_DIR, or the release build of this repository.
BIN_DIR = os.environ.get("TW_BIN_DIR") or os.path.join(ROOT, "build", "bin")
TERMINAL_HOST = os.path.join(BIN_DIR, "terminal-host")
FILE_FINDER = os.path.join(BIN_DIR, "file-finder")

SKIP_MESSAGE = "terminal-host does not report features yet"


@functools.cache
def worker_reports_features() -> bool:
    """True when a start that asks for every feature gets them all listed in ready."""
    with TerminalHost(TERMINAL_HOST) as host:
        ready = host.start("/bin/sh", ["-c", "exit 0"], columns=10, lines=2, features=FEATURES)
        return all(feature in (ready.features or []) for feature in FEATURES)


# The gate of every test that needs the opt-in features or the key, paste, mouse and focus commands.
needs_features = pytest.mark.skipif(not worker_reports_features(), reason=SKIP_MESSAGE)
