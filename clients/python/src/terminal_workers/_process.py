"""What the two worker classes share: ending a worker process."""

from __future__ import annotations

import subprocess


def wait_or_kill(process: subprocess.Popen[bytes], timeout: float) -> int | None:
    """Waits for the process to end, kills it after `timeout` seconds; returns its status."""
    try:
        return process.wait(max(0.0, timeout))
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()
    finally:
        process.stdout.close()
