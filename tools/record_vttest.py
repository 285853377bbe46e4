#!/usr/bin/env python3
"""Records vttest (Debian's) for the replay corpus: vttest runs inside a real xterm, so its
questions to the terminal get xterm's answers, while every byte vttest writes is saved; a
script picks the menus and marks the screens. Then each marked screen is recorded from xterm
with record_xterm.py (a fresh xterm fed the bytes up to the mark).

Usage: record_vttest.py [CASE...]   (default: every vttest_* case of MANIFEST)

For a case NAME the script is libs/vt/tests/corpus/vttest/NAME.keys, one step per line ('#'
starts a comment). Each step waits until vttest is waiting for the keyboard: blocked reading
its terminal, every byte it wrote read, and xterm's answers to everything it asked delivered
(a status request of our own, answered after them, shows that). Steps:
  expect TEXT   vttest's output since the previous step must contain TEXT, or the run fails
  send TEXT     type TEXT (Python string escapes: \\r, \\x1b ...)
  mark          the bytes so far are a checkpoint
  screens       at every "Push <RETURN>" prompt that follows: a checkpoint, then RETURN; ends
                when vttest shows a menu again
The recording ends at the last mark: NAME.bin, NAME.marks, then NAME.xterm. vttest switches to
132 columns in some screens even when told the terminal has 80 at most (and xterm follows once
vttest has set mode 40); those screens are left out, as the core keeps the host's width.
vttest runs as `vttest LINESxCOLUMNS.COLUMNS` (told that no wider mode exists) on a
pseudo-terminal of the case's size, with TERM xterm-256color.
"""
import argparse
import fcntl
import os
import re
import select
import signal
import struct
import sys
import termios
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_pty  # noqa: E402
import record_xterm  # noqa: E402

# A request vttest's menus never make, so its answer is ours: DECRQSS for DECSNLS.
SYNC_QUERY = b"\x1bP$q*|\x1b\\"
SYNC_REPLY = re.compile(rb"\x1bP1\$r[0-9]*\*\|\x1b\\")
# System calls vttest waits for the keyboard in (x86-64): read, poll, select, pselect6, ppoll.
WAITING_CALLS = {0, 7, 23, 270, 271}
STEP_TIMEOUT = 30.0


def parse_keys(path):
    steps = []
    for number, word, rest in record_pty.script_steps(path):
        if word == "send":
            steps.append(("send", record_pty.decode_text(rest)))
        elif word in ("expect", "mark", "screens"):
            steps.append((word, rest))
        else:
            sys.exit(f"{path}:{number}: unknown step {word!r}")
    return steps


class Relay:
    """Inside xterm: vttest on a pseudo-terminal of our own, its output copied to xterm and
    saved, xterm's answers copied back to it."""

    def __init__(self, cols, lines):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", lines, cols, 0, 0))
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.master)
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(self.slave, fd)
            os.environ["TERM"] = "xterm-256color"
            # LINESxCOLUMNS.MAX: no wider mode than the case's width
            os.execvp("vttest", ["vttest", f"{lines}x{cols}.{cols}"])
        # The slave stays open here too: its input queue shows whether vttest has read
        # everything passed to it.
        os.set_blocking(self.master, False)
        self.log = bytearray()
        self.answers = bytearray()  # xterm's input not yet passed on
        self.passed = 0  # bytes of xterm's answers passed on to vttest

    def pump(self, timeout):
        """Copies what arrives within `timeout` seconds; returns True when it held the answer
        to our sync request (which vttest does not get)."""
        readable, _, _ = select.select([0, self.master], [], [], timeout)
        if self.master in readable:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                chunk = b""
            if chunk:
                self.log += chunk
                os.write(1, chunk)
        synced = False
        if 0 in readable:
            self.answers += os.read(0, 65536)
            m = SYNC_REPLY.search(self.answers)
            if m:
                del self.answers[m.start():m.end()]
                synced = True
            # A device control string still open may be our answer's beginning: hold it back.
            start = self.answers.rfind(b"\x1bP")
            keep = len(self.answers) if start < 0 or b"\x1b\\" in self.answers[start:] else start
            os.write(self.master, bytes(self.answers[:keep]))
            self.passed += keep
            del self.answers[:keep]
        return synced

    def waiting(self):
        """vttest is blocked reading its terminal and has read all input passed to it."""
        pending = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]
        if pending or self.answers:
            return False
        try:
            with open(f"/proc/{self.pid}/syscall", encoding="ascii") as f:
                fields = f.read().split()
            with open(f"/proc/{self.pid}/stat", encoding="ascii") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        return state == "S" and fields[0].isdigit() and int(fields[0]) in WAITING_CALLS

    def settle(self):
        """Waits until vttest waits for the keyboard with nothing in flight: it waits before and
        after a round trip through xterm (which answers in order, so any answer still owed to
        vttest arrives first) and nothing was written or answered meanwhile."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            self.pump(0.01)
            if not self.waiting():
                continue
            seen, passed = len(self.log), self.passed
            os.write(1, SYNC_QUERY)
            synced = False
            while not synced and time.monotonic() < deadline:
                synced = self.pump(0.5)
            self.pump(0)
            if synced and (len(self.log), self.passed) == (seen, passed) and self.waiting():
                return
        raise record_xterm.RecordError("vttest did not come to wait for the keyboard")


def relay_main(keys_path, out_prefix, cols, lines):
    tty.setraw(0)
    relay = Relay(cols, lines)
    marks = []
    since = 0
    error = ""
    try:
        for kind, value in parse_keys(keys_path):
            relay.settle()
            if kind == "expect":
                if value.encode() not in relay.log[since:]:
                    raise record_xterm.RecordError(
                        f"expected {value!r} after byte {since}, got "
                        f"{bytes(relay.log[since:])[-300:]!r}")
            elif kind == "mark":
                marks.append(len(relay.log))
            elif kind == "screens":
                while b"Enter choice number" not in relay.log[since:]:
                    if b"Push <RETURN>" not in relay.log[since:]:
                        raise record_xterm.RecordError(
                            f"neither a prompt nor a menu after byte {since}")
                    marks.append(len(relay.log))
                    since = len(relay.log)
                    os.write(relay.master, b"\r")
                    relay.settle()
            else:
                since = len(relay.log)
                os.write(relay.master, value.encode())
    except record_xterm.RecordError as e:
        error = str(e)
    os.kill(relay.pid, signal.SIGKILL)
    os.waitpid(relay.pid, 0)
    if not error and not marks:
        error = "the script marks no screen"
    if error:
        with open(out_prefix + ".error", "w", encoding="utf-8") as f:
            f.write(error)
        return
    with open(out_prefix + ".bin", "wb") as f:
        f.write(relay.log[:marks[-1]])
    with open(out_prefix + ".marks", "w", encoding="ascii") as f:
        f.write("".join(f"{m}\n" for m in sorted(set(marks))))


def record(display, name, cols, lines):
    keys = os.path.join(record_xterm.CORPUS, "vttest", name + ".keys")
    scratch = tempfile.mkdtemp(prefix="vttest-")
    prefix = os.path.join(scratch, name)
    err = record_xterm.run_xterm(
        display, cols, lines,
        [os.path.abspath(__file__), "--relay", keys, prefix, str(cols), str(lines)], timeout=600)
    if os.path.exists(prefix + ".error"):
        with open(prefix + ".error", encoding="utf-8") as f:
            raise record_xterm.RecordError(f"{name}: {f.read()}")
    if not os.path.exists(prefix + ".marks"):
        raise record_xterm.RecordError(f"{name}: the relay left no recording: {err}")
    for ext in (".bin", ".marks"):
        os.replace(prefix + ext, os.path.join(record_xterm.CORPUS, name + ext))
    os.rmdir(scratch)
    record_xterm.record_case(display, name, cols, lines, drop_resized=True)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--relay":
        relay_main(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return 0
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    cases = record_xterm.manifest()
    names = args.cases or [n for n in cases if n.startswith("vttest_")]
    try:
        with record_xterm.Xvfb() as x:
            for name in names:
                if name not in cases:
                    raise record_xterm.RecordError(f"{name} is not in MANIFEST")
                record(x.display, name, *cases[name])
    except record_xterm.RecordError as e:
        print(f"record_vttest.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
