"""Shared by the tests: where the worker binaries are."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# Folder of the worker binaries: TW_BIN_DIR, or the release build of this repository.
BIN_DIR = os.environ.get("TW_BIN_DIR") or os.path.join(ROOT, "build", "bin")
TERMINAL_HOST = os.path.join(BIN_DIR, "terminal-host")
FILE_FINDER = os.path.join(BIN_DIR, "file-finder")

