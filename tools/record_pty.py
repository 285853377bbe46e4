#!/usr/bin/env python3
"""Records a program's terminal output: runs it on a pseudo-terminal of a fixed size, types a
scripted list of keystrokes with pauses, and saves every byte the program printed.

Usage: record_pty.py --cols C --lines L --out NAME.bin [--script FILE] [--cwd DIR]
                     [--env KEY=VALUE ...] [--timeout S] -- PROGRAM [ARGS...]

The script holds one step per line ('#' starts a comment line):
  send TEXT     type TEXT (Python string escapes: \\r, \\x1b, \\x01 ...), then wait until the
                program has been quiet for the settle time
  wait SECONDS  keep reading for that long
  settle MS     change the quiet time that ends a send (default 200)
  mark          note the number of bytes recorded so far in NAME.marks: a point at which the
                reference screen is captured (the end of the recording always is one)
  eof           stop typing; the recorder then waits for the program to end

Queries the program sends (device attributes, cursor position) are deliberately left
unanswered: the recording must not depend on the terminal that answered them.
"""
import argparse
import ast
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time


def script_steps(path):
    """Yields (line number, step word, rest of the line) for every step of a script file;
    blank lines and lines starting with '#' are skipped."""
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            yield number, word, rest


def decode_text(rest):
    """Decodes escapes the way a Python string literal would, keeping non-ASCII text."""
    return ast.literal_eval('"' + rest.replace('"', '\\"') + '"')


def parse_script(path):
    steps = []
    if not path:
        return steps
    for number, word, rest in script_steps(path):
        if word == "send":
            steps.append(("send", decode_text(rest).encode("utf-8")))
        elif word == "wait":
            steps.append(("wait", float(rest)))
        elif word == "settle":
            steps.append(("settle", float(rest) / 1000.0))
        elif word == "eof":
            steps.append(("eof", None))
        elif word == "mark":
            steps.append(("mark", None))
        else:
            sys.exit(f"{path}:{number}: unknown step {word!r}")
    return steps


def spawn(argv, cols, lines, cwd, env):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", lines, cols, 0, 0))
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            if cwd:
                os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        except Exception as e:  # only reached when exec fails
            os.write(2, f"record_pty: cannot run {argv[0]}: {e}\n".encode())
        os._exit(127)
    os.close(slave)
    return pid, master


class Recorder:
    def __init__(self, master):
        self.master = master
        self.data = bytearray()
        self.closed = False

    def pump(self, timeout):
        """Reads whatever arrives within `timeout` seconds; returns True if anything came."""
        if self.closed:
            time.sleep(timeout)
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO once the child side is gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        return True

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.pump(left)

    def read_until_quiet(self, quiet, limit=5.0):
        end = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < end and not self.closed:
            if self.pump(0.02):
                last = time.monotonic()
            elif time.monotonic() - last >= quiet:
                return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cols", type=int, required=True)
    ap.add_argument("--lines", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--script")
    ap.add_argument("--cwd")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("argv", nargs="+")
    args = ap.parse_args()

    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    env["COLUMNS"] = str(args.cols)
    env["LINES"] = str(args.lines)
    for setting in args.env:
        key, _, value = setting.partition("=")
        env[key] = value

    steps = parse_script(args.script)
    pid, master = spawn(args.argv, args.cols, args.lines, args.cwd, env)
    rec = Recorder(master)
    settle = 0.2
    marks = []
    rec.read_until_quiet(0.5)  # let the program draw its first screen
    for kind, value in steps:
        if kind == "send":
            os.write(master, value)
            rec.read_until_quiet(settle)
        elif kind == "wait":
            rec.read_for(value)
        elif kind == "settle":
            settle = value
        elif kind == "mark":
            marks.append(len(rec.data))
        elif kind == "eof":
            break

    deadline = time.monotonic() + args.timeout
    status = None
    while time.monotonic() < deadline:
        rec.pump(0.05)
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            rec.read_until_quiet(0.1, limit=1.0)
            break
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print(f"record_pty: {args.argv[0]} did not end within {args.timeout} s; killed", file=sys.stderr)
    os.close(master)

    with open(args.out, "wb") as f:
        f.write(rec.data)
    marks.append(len(rec.data))
    marks_path = os.path.splitext(args.out)[0] + ".marks"
    with open(marks_path, "w") as f:
        f.write("".join(f"{m}\n" for m in sorted(set(marks))))
    print(f"{args.out}: {len(rec.data)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
