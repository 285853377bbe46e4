#!/usr/bin/env python3
"""Records xterm's own screen after a byte stream: the reference screens of the replay corpus.

Each checkpoint runs a fresh xterm (Debian's, under a private Xvfb) at the case's size. The
program xterm runs is this script in its --child role: it puts the tty in raw mode, writes the
first OFFSET bytes of the recording, then asks xterm to report the cursor (DECCIR: absolute row
and column, pending-wrap flag) and the alternate-screen state (DECRQM 1049), to print its screen
(media copy, CSI ? 10 i) to a printer command, and to report its size (a CPR after moving to the
far corner). Completion is known from the replies, never from a timer: xterm answers in order, so
the last reply (DA1) arrives after the print was handed to the printer, and the printed file is
read only once the printer command has renamed it into place.

Usage:
  record_xterm.py CASE...            every checkpoint of NAME.marks (or the whole recording) of
                                     these MANIFEST cases into libs/vt/tests/corpus/NAME.xterm
  record_xterm.py --all              every case of MANIFEST
  record_xterm.py --existing         every case that already has a NAME.xterm
  record_xterm.py --bin FILE --size COLSxLINES [--offset N ...]
                                     print the blocks to standard output (for trying things out)

NAME.xterm holds one block per checkpoint:
  screen OFFSET COLUMNS LINES
  cursor ROW COLUMN      0-based, absolute (origin mode and margins do not shift it)
  wrap 0|1               a wrap is pending (the next character goes to the next line)
  alt 0|1                the alternate screen is shown
  then exactly LINES rows of text as xterm printed them: trailing blanks trimmed, a wide
  character once (xterm's filler cell after it is dropped), combining characters after their
  base character, DEC line drawing as the Unicode box characters, a cell whose value is no
  character (xterm keeps overlong UTF-8 that way) as one U+FFFD, hidden (SGR 8) text as blanks.
  No colours or attributes: the printer gets plain text (printAttributes 0).

xterm settings: UTF-8 (-u8), TERM xterm-256color, combining characters kept apart (precompose
off, as the terminal core keeps them), window operations left at xterm's default (off), so a
recording cannot resize the window, and xterm's default bitmap font (with a TrueType font, -fa,
xterm 379 crashes on a wide character on a double-width line). A case that makes xterm change
its size itself (DECCOLM after mode 40) is reported and not stored (record_vttest.py leaves
such checkpoints out).
Needs: xterm, Xvfb (Debian packages xterm and xvfb).
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

CORPUS = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "libs", "vt", "tests", "corpus"))

PRINT_MARK = b"=====xterm-screen-print====="
# After the recording: DECCIR and DECRQM 1049 first, then the print of the screen. xterm prints
# only the rows inside the top and bottom margins, so DECSTBM resets them first (that changes no
# cell, and the cursor has been read). The print is framed by a marker sent through printer
# controller mode, so anything the recording itself printed is told apart. Then a size probe
# (origin mode and left/right margins off, cursor to the far corner of a single-width line, CPR)
# and DA1 last.
QUERIES = (b"\x1b[1$w" + b"\x1b[?1049$p" + b"\x1b[r"
           + b"\x1b[4i\x1b[5i\n" + PRINT_MARK + b"\n\x1b[4i" + b"\x1b[?10i"
           + b"\x1b[?6l\x1b[?69l\x1b[9999;9999H\x1b#5\x1b[9999G\x1b[6n" + b"\x1b[c")
REPLY_RE = re.compile(rb"\x1bP1\$u([ -~]*?)\x1b\\\x1b\[\?1049;([0-4])\$y\x1b\[([0-9]+);([0-9]+)R"
                      rb"\x1b\[\?[0-9;]*c$")


class RecordError(Exception):
    pass


class SizeChanged(RecordError):
    pass


# ---- the program inside xterm ------------------------------------------------------------------

def child_main(data_path, offset, reply_path):
    """Runs inside xterm: feeds the bytes, asks for the print and reports, saves the replies."""
    with open(data_path, "rb") as f:
        data = f.read()[:offset] + QUERIES
    tty.setraw(0)
    replies = bytearray()
    deadline = time.monotonic() + 60
    written = 0
    os.set_blocking(1, False)
    while time.monotonic() < deadline:
        want_write = [1] if written < len(data) else []
        readable, writable, _ = select.select([0], want_write, [], 0.5)
        if readable:
            replies += os.read(0, 65536)
            if REPLY_RE.search(replies):
                break
        if writable:
            try:
                written += os.write(1, data[written:written + 4096])
            except BlockingIOError:
                pass
    with open(reply_path + ".part", "wb") as f:
        f.write(replies)
    os.rename(reply_path + ".part", reply_path)


# ---- the recorder ------------------------------------------------------------------------------

class Xvfb:
    """A private X server on a free display number (Xvfb picks it and tells us)."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "3840x2400x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RecordError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def decode_cells(data):
    """Decodes xterm's print. xterm writes each cell's value in the UTF-8 pattern even when the
    value is not a character (it keeps overlong and out-of-range forms as values above U+10FFFF,
    up to six bytes): such a cell becomes one U+FFFD, so a row keeps one character per cell."""
    out = []
    i = 0
    while i < len(data):
        lead = data[i]
        size = next((n for n, top in ((1, 0x80), (2, 0xE0), (3, 0xF0), (4, 0xF8), (5, 0xFC),
                                      (6, 0xFE)) if lead < top and (n == 1 or lead >= 0xC0)), 0)
        tail = data[i + 1:i + size]
        if size == 0 or len(tail) != size - 1 or any(b & 0xC0 != 0x80 for b in tail):
            out.append("\ufffd")
            i += 1
            continue
        value = lead & (0x7F >> size if size > 1 else 0x7F)
        for b in tail:
            value = value << 6 | (b & 0x3F)
        valid = value <= 0x10FFFF and not 0xD800 <= value <= 0xDFFF
        out.append(chr(value) if valid else "\ufffd")
        i += size
    return "".join(out)


def parse_print(printed, lines):
    """The rows of the last screen print: trailing blanks trimmed, the filler cell after a wide
    character dropped."""
    at = printed.rfind(PRINT_MARK + b"\n")
    if at < 0:
        raise RecordError("the screen print never reached the printer")
    rows = decode_cells(printed[at + len(PRINT_MARK) + 1:]).split("\n")
    if rows and rows[-1] == "":
        rows.pop()
    if len(rows) != lines:
        raise RecordError(f"xterm printed {len(rows)} rows, wanted {lines}")
    return [row.replace("\uffff", "").rstrip(" ") for row in rows]


def run_xterm(display, cols, lines, child_argv, printer=None, timeout=90):
    """Runs xterm with the recording settings and `child_argv` as its program; waits for it.
    Returns xterm's standard error."""
    resources = {
        "printerCommand": printer or "",
        "printAttributes": "0",
        "printerNewLine": "true",
        "printerFormFeed": "false",
        "precompose": "false",
        "allowWindowOps": "false",
        "waitForMap": "true",
    }
    argv = ["xterm", "-display", display, "-geometry", f"{cols}x{lines}+0+0", "-u8",
            "-tn", "xterm-256color"]
    for key, value in resources.items():
        argv += ["-xrm", f"XTerm*{key}: {value}"]
    argv += ["-e", sys.executable] + child_argv
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    proc = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise RecordError("xterm did not finish")
    return err.decode(errors="replace").strip()


def capture(display, data_path, offset, cols, lines):
    """Runs one xterm on the first `offset` bytes of `data_path`; returns the block text."""
    scratch = tempfile.mkdtemp(prefix="xtrec-")
    try:
        printed = os.path.join(scratch, "print.txt")
        replies_path = os.path.join(scratch, "replies")
        err = run_xterm(display, cols, lines,
                        [os.path.abspath(__file__), "--child", data_path, str(offset),
                         replies_path],
                        printer=f"cat > {printed}.part && mv {printed}.part {printed}")
        if not os.path.exists(replies_path):
            raise RecordError("no replies from xterm: " + err)
        with open(replies_path, "rb") as f:
            replies = f.read()
        m = REPLY_RE.search(replies)
        if not m:
            raise RecordError(f"xterm's replies were incomplete: {replies[-200:]!r}")
        # xterm closes the printer pipe when it exits; the rename says the file is complete.
        deadline = time.monotonic() + 30
        while not os.path.exists(printed):
            if time.monotonic() > deadline:
                raise RecordError("the printer command did not finish")
            time.sleep(0.02)
        with open(printed, "rb") as f:
            rows = parse_print(f.read(), lines)
        # DECCIR: Pr;Pc;Pp;Srend;Satt;Sflag;... (Sflag bit 8: autowrap pending).
        cir = m.group(1).split(b";")
        row, column, sflag = int(cir[0]), int(cir[1]), cir[5][0]
        alt = m.group(2) in (b"1", b"3")
        size = (int(m.group(4)), int(m.group(3)))
        if size != (cols, lines):
            raise SizeChanged(f"xterm's size became {size[0]}x{size[1]}")
        head = (f"screen {offset} {cols} {lines}\ncursor {row - 1} {column - 1}\n"
                f"wrap {int(bool(sflag & 8))}\nalt {int(alt)}\n")
        return head + "".join(r + "\n" for r in rows)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def manifest():
    cases = {}
    with open(os.path.join(CORPUS, "MANIFEST"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                cases[fields[0]] = (int(fields[1]), int(fields[2]))
    return cases


def checkpoints(name):
    """The byte offsets of the case's checkpoints (NAME.marks), or None when it has none."""
    marks_path = os.path.join(CORPUS, name + ".marks")
    if not os.path.exists(marks_path):
        return None
    with open(marks_path, encoding="utf-8") as f:
        return [int(x) for x in f.read().split()]


def record_case(display, name, cols, lines, drop_resized=False):
    """Records every checkpoint of the case into NAME.xterm. With `drop_resized`, checkpoints at
    which xterm had changed its own size are left out (NAME.marks is rewritten without them and
    the recording ends at the last one kept)."""
    data_path = os.path.join(CORPUS, name + ".bin")
    marks_path = os.path.join(CORPUS, name + ".marks")
    offsets = checkpoints(name)
    if offsets is None:
        offsets = [os.path.getsize(data_path)]
    blocks = []
    kept = []
    for offset in offsets:
        try:
            blocks.append(capture(display, data_path, offset, cols, lines))
            kept.append(offset)
        except SizeChanged as e:
            if not drop_resized:
                raise RecordError(f"{name} at {offset}: {e}")
            print(f"{name}: checkpoint {offset} left out: {e}", file=sys.stderr)
        except RecordError as e:
            raise RecordError(f"{name} at {offset}: {e}")
    if not kept:
        raise RecordError(f"{name}: no checkpoint left")
    if kept != offsets:
        with open(data_path, "rb") as f:
            data = f.read()[:kept[-1]]
        with open(data_path, "wb") as f:
            f.write(data)
        with open(marks_path, "w", encoding="ascii") as f:
            f.write("".join(f"{m}\n" for m in kept))
    out = os.path.join(CORPUS, name + ".xterm")
    with open(out + ".part", "w", encoding="utf-8") as f:
        f.write("".join(blocks))
    os.rename(out + ".part", out)
    print(f"{name}.xterm: {len(blocks)} screens", file=sys.stderr)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child_main(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return 0
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("cases", nargs="*")
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--existing", action="store_true")
    ap.add_argument("--bin")
    ap.add_argument("--size")
    ap.add_argument("--offset", type=int, action="append")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with Xvfb() as x:
            if args.bin:
                cols, lines = (int(v) for v in args.size.split("x"))
                for offset in args.offset or [os.path.getsize(args.bin)]:
                    sys.stdout.write(capture(x.display, os.path.abspath(args.bin), offset, cols,
                                             lines))
                return 0
            cases = manifest()
            names = args.cases
            if args.all:
                names = list(cases)
            elif args.existing:
                names = [n for n in cases if os.path.exists(os.path.join(CORPUS, n + ".xterm"))]
            for name in names:
                if name not in cases:
                    raise RecordError(f"{name} is not in MANIFEST")
                record_case(x.display, name, *cases[name])
    except RecordError as e:
        print(f"record_xterm.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
