#!/usr/bin/env python3
"""Interactive demo host for terminal-host: runs your shell inside it and draws its frames here.

Keys: Shift-PageUp / Shift-PageDown scroll the history by half a screen, Ctrl-] quits.
Everything else is sent to the shell. The mouse wheel scrolls the history, or goes to the program
when it asked for the mouse. Python 3 standard library only.

Every feature of terminal-host is on: the cursor and its shape and the input modes come with each
frame, the title and the bell as events; pastes, mouse events and focus changes of this terminal
go to terminal-host as paste, mouse and focus commands, which encode them for the program.
"""

import base64
import bisect
import fcntl
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import tty
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# TW_TERMINAL_HOST picks another build of the worker, e.g. a sanitizer build.
HOST_BINARY = os.environ.get("TW_TERMINAL_HOST") or os.path.join(ROOT, "build", "bin", "terminal-host")

FEATURES = ["cursor", "modes", "title", "bell", "cwd", "links", "clipboard", "coalesce"]

KEY_QUIT = b"\x1d"  # Ctrl-]
KEY_SCROLL_UP = b"\x1b[5;2~"  # Shift-PageUp
KEY_SCROLL_DOWN = b"\x1b[6;2~"  # Shift-PageDown
PASTE_START = b"\x1b[200~"
PASTE_END = b"\x1b[201~"
# What this terminal sends that the demo handles itself: the keys above, the start of a
# bracketed paste, focus in and out, and mouse reports in the SGR form.
SPECIAL_INPUT = re.compile(
    re.escape(KEY_QUIT) + b"|" + re.escape(KEY_SCROLL_UP) + b"|" + re.escape(KEY_SCROLL_DOWN) + b"|" +
    re.escape(PASTE_START) + b"|\x1b\\[([IO])|\x1b\\[<([0-9]+);([0-9]+);([0-9]+)([Mm])")
WHEEL_LINES = 3

FLAG_INVERSE = 1
FLAG_BOLD = 2
FLAG_ITALIC = 4
FLAG_UNDERLINE = 8
FLAG_WIDE = 32
FLAG_WIDE_SPACER = 64
FLAG_DIM = 128
FLAG_HIDDEN = 256
FLAG_STRIKEOUT = 512
FLAG_LEADING_WIDE_SPACER = 1024
# Flag bit -> SGR parameter. The underline styles use the colon form that modern terminals read.
FLAG_SGR = (
    (FLAG_BOLD, "1"),
    (FLAG_DIM, "2"),
    (FLAG_ITALIC, "3"),
    (FLAG_UNDERLINE, "4"),
    (2048, "4:2"),
    (4096, "4:3"),
    (8192, "4:4"),
    (16384, "4:5"),
    (FLAG_INVERSE, "7"),
    (FLAG_HIDDEN, "8"),
    (FLAG_STRIKEOUT, "9"),
)

# Modes set on this terminal. Cursor keys and the keypad follow the program's modes (frames
# report them), so that keys arrive in the form it expects and go on as they are. Bracketed
# paste, focus events and SGR mouse reports are always on: the demo reads them and sends
# paste, focus and mouse commands. Mouse tracking is 1000 (presses and the wheel) unless the
# program wants moves as well.
FIXED_MODES = (2004, 1004, 1006)
TRACKING_MODE = {"none": 1000, "x10": 1000, "normal": 1000, "button": 1002, "any": 1003}
MOUSE_BUTTONS = {0: "left", 1: "middle", 2: "right", 3: "none"}
# DECSCUSR parameter for a cursor shape, blinking and steady.
CURSOR_SHAPES = {"block": (1, 2), "underline": (3, 4), "bar": (5, 6)}

# Events are written with "type" first and no spaces, so the two frequent kinds are known by
# their first bytes; anything else goes through the JSON reader.
OUTPUT_PREFIX = b'{"type":"output","data":"'
FRAME_PREFIX = b'{"type":"frame",'

READ_BLOCK = 1 << 20
# Upper bound of event bytes taken in one go before drawing, so keys stay responsive.
DRAIN_LIMIT = 16 << 20


class Quit(Exception):
    """Raised to leave the main loop; carries the text to print once the terminal is restored."""

    def __init__(self, message="", status=0):
        super().__init__(message)
        self.message = message
        self.status = status


def write_all(fd, data):
    view = memoryview(data)
    while view:
        try:
            written = os.write(fd, view)
        except BlockingIOError:
            select.select([], [fd], [])
            continue
        view = view[written:]


def color_sgr(color, foreground):
    kind = color["kind"]
    value = color["value"]
    if kind == "named":
        if value < 8:
            return str((30 if foreground else 40) + value)
        if value < 16:
            return str((90 if foreground else 100) + value - 8)
        return "39" if foreground else "49"
    if kind == "indexed":
        return ("38;5;" if foreground else "48;5;") + str(value)
    return ("38;2;" if foreground else "48;2;") + ";".join(str(c) for c in value)


def style_key(span):
    fg = span["foreground"]
    bg = span["background"]
    fg_value = fg["value"]
    bg_value = bg["value"]
    return (
        fg["kind"], tuple(fg_value) if isinstance(fg_value, list) else fg_value,
        bg["kind"], tuple(bg_value) if isinstance(bg_value, list) else bg_value,
        span["flags"],
    )


class Styles:
    """Turns span styles into SGR sequences, each computed once."""

    def __init__(self):
        self.cache = {None: "\x1b[0m"}

    def sgr(self, key, span):
        text = self.cache.get(key)
        if text is None:
            params = ["0", color_sgr(span["foreground"], True), color_sgr(span["background"], False)]
            flags = span["flags"]
            params.extend(code for bit, code in FLAG_SGR if flags & bit)
            text = "\x1b[" + ";".join(params) + "m"
            self.cache[key] = text
        return text


def is_zero_width(ch):
    """Whether a character rides on the previous cell (combining marks, joiners, selectors)."""
    if ch == "\u200d" or "\ufe00" <= ch <= "\ufe0f" or "\U0001f3fb" <= ch <= "\U0001f3ff":
        return True
    return unicodedata.category(ch) in ("Mn", "Me", "Cf") or unicodedata.combining(ch) != 0


def cell_starts(row, columns):
    """Which characters of a row begin a cell, or None when every character does.

    The frame gives a row as its cells' strings run together, so the zero-width characters
    have to be told apart again. When that guess does not add up to the row's width, every
    character counts as a cell and the row is drawn without column fixes (see draw_row)."""
    if len(row) == columns:
        return None
    starts = [not is_zero_width(ch) for ch in row]
    if starts:
        starts[0] = True
    if sum(starts) != columns:
        return False
    return starts


class Frame:
    """One decoded frame: rows of text and, per row, its styled runs in character indices."""

    def __init__(self, data):
        self.columns = data["columns"]
        self.lines = data["lines"]
        self.cursor_row = data["cursor_row"]
        self.cursor_column = data["cursor_column"]
        self.display_offset = data["display_offset"]
        self.alt_screen = data["alt_screen"]
        self.cursor = data["cursor"]
        self.modes = data["modes"]
        text = data["text"]
        self.rows = text.split("\n") if self.lines else []
        # Span positions count UTF-16 units; they differ from Python's character indices only
        # after characters beyond U+FFFF, which count two.
        astral = [] if text.isascii() else [i for i, ch in enumerate(text) if ord(ch) > 0xFFFF]
        astral_units = [i + n for n, i in enumerate(astral)]  # UTF-16 offset of each

        def to_index(unit):
            return unit - bisect.bisect_left(astral_units, unit)

        row_starts = []
        at = 0
        for row in self.rows:
            row_starts.append(at)
            at += len(row) + 1
        self.row_spans = [[] for _ in self.rows]
        row = 0
        for span in data["spans"]:
            start = to_index(span["start"])
            end = to_index(span["start"] + span["length"])
            while row + 1 < len(row_starts) and row_starts[row + 1] <= start:
                row += 1
            if row >= len(self.rows):
                break
            base = row_starts[row]
            self.row_spans[row].append((start - base, end - base, style_key(span), span))

    def row_key(self, r):
        return (self.rows[r], tuple((s, e, k) for s, e, k, _ in self.row_spans[r]))


class Screen:
    """Draws frames on the real terminal, one write per frame, touching only changed rows."""

    def __init__(self, fd):
        self.fd = fd
        self.styles = Styles()
        self.drawn_rows = []  # row keys as last drawn
        self.drawn_size = None
        self.size = os.get_terminal_size(fd)
        self.set_cursor_keys = False  # what has been sent to the real terminal
        self.set_keypad = False
        self.set_tracking = None
        self.set_shape = None

    def mode_changes(self, frame):
        """Sequences that bring this terminal's modes and cursor shape in line with the frame's."""
        out = []
        modes = frame.modes
        if modes["application_cursor"] != self.set_cursor_keys:
            self.set_cursor_keys = modes["application_cursor"]
            out.append("\x1b[?1h" if self.set_cursor_keys else "\x1b[?1l")
        if modes["application_keypad"] != self.set_keypad:
            self.set_keypad = modes["application_keypad"]
            out.append("\x1b=" if self.set_keypad else "\x1b>")
        tracking = TRACKING_MODE[modes["mouse_tracking"]]
        if tracking != self.set_tracking:
            if self.set_tracking is not None:
                out.append("\x1b[?%dl" % self.set_tracking)
            out.append("\x1b[?%dh" % tracking)
            self.set_tracking = tracking
        shape = CURSOR_SHAPES[frame.cursor["shape"]][0 if frame.cursor["blinking"] else 1]
        if shape != self.set_shape:
            out.append("\x1b[%d q" % shape)
            self.set_shape = shape
        return "".join(out)

    def invalidate(self):
        self.size = os.get_terminal_size(self.fd)
        self.drawn_rows = []
        self.drawn_size = None

    def draw(self, frame):
        out = ["\x1b[?2026h\x1b[?25l", self.mode_changes(frame)]
        if self.drawn_size != (frame.columns, frame.lines):
            out.append("\x1b[0m\x1b[2J")
            self.drawn_rows = []
            self.drawn_size = (frame.columns, frame.lines)
        # A frame from before a resize may be larger than the window; clip it so nothing wraps.
        width = min(frame.columns, self.size.columns)
        height = min(frame.lines, self.size.lines, len(frame.rows))
        drawn = self.drawn_rows
        for r in range(height):
            key = frame.row_key(r)
            if r < len(drawn) and drawn[r] == key:
                continue
            out.append("\x1b[%dH" % (r + 1))
            self.draw_row(out, frame, r, width)
            if r < len(drawn):
                drawn[r] = key
            else:
                drawn.append(key)
        out.append("\x1b[0m")
        if frame.cursor["visible"] and frame.cursor_row < height and width > 0:
            column = min(frame.cursor_column, width - 1)
            out.append("\x1b[%d;%dH\x1b[?25h" % (frame.cursor_row + 1, column + 1))
        out.append("\x1b[?2026l")
        write_all(self.fd, "".join(out).encode("utf-8", "surrogatepass"))

    def draw_row(self, out, frame, r, width):
        row = frame.rows[r]
        starts = cell_starts(row, frame.columns)
        # Cut the row into runs: the spans, and default-style gaps between them.
        runs = []
        at = 0
        for start, end, key, span in frame.row_spans[r]:
            if start > at:
                runs.append((at, start, None, None))
            runs.append((start, end, key, span))
            at = end
        if at < len(row):
            runs.append((at, len(row), None, None))

        column = 0
        # False once the real terminal's cursor may stand elsewhere than `column`, after a
        # character whose width it might judge differently from the terminal core.
        known = True
        current = ()  # matches no style, so every row begins with its own SGR
        for start, end, key, span in runs:
            if column >= width:
                break
            flags = span["flags"] if span is not None else 0
            if flags & FLAG_WIDE_SPACER:
                # The wide character before it already covers this cell.
                column += end - start
                known = False
                continue
            if key != current:
                out.append(self.styles.sgr(key, span))
                current = key
            piece = row[start:end]
            if piece.isascii() and starts is None:
                piece = piece[: width - column].replace("\t", " ")
                if not known:
                    out.append("\x1b[%dG" % (column + 1))
                    known = True
                out.append(piece)
                column += len(piece)
                continue
            for i in range(start, end):
                ch = row[i]
                begins = starts is None or starts is False or starts[i]
                if begins:
                    if column >= width:
                        break
                    if not known and starts is not False:
                        out.append("\x1b[%dG" % (column + 1))
                    wide = flags & FLAG_WIDE
                    if wide and column + 1 >= width:
                        ch = " "  # half of it would not fit: it would wrap the row
                    column += 1
                    known = ch.isascii()
                    out.append(" " if ch == "\t" else ch)
                else:
                    out.append(ch)


class Demo:
    def __init__(self, tty_fd):
        self.tty_fd = tty_fd
        self.screen = Screen(tty_fd)
        self.host = None
        self.host_stderr = None
        self.pending = b""
        self.keys = b""  # what may be the start of a paste's end mark, kept for the next read
        self.paste = None  # the text of a bracketed paste still arriving
        self.frame = None
        self.started = False
        self.errors = []
        self.wake_read, self.wake_write = os.pipe()
        for fd in (self.wake_read, self.wake_write):
            fl = fcntl.fcntl(fd, fcntl.F_GETFL)
            fcntl.fcntl(fd, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.resized = False

    def send(self, command):
        line = json.dumps(command, separators=(",", ":")) + "\n"
        try:
            write_all(self.host.stdin.fileno(), line.encode())
        except BrokenPipeError:
            pass  # the host has gone; its end shows up on its standard output

    def start(self):
        self.host_stderr = tempfile.TemporaryFile()
        self.host = subprocess.Popen(
            [HOST_BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.host_stderr, bufsize=0
        )
        out_fd = self.host.stdout.fileno()
        fcntl.fcntl(out_fd, fcntl.F_SETFL, fcntl.fcntl(out_fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        shell = os.environ.get("SHELL") or "/bin/sh"
        size = self.screen.size
        self.send({"type": "start", "cwd": os.getcwd(), "program": shell, "args": [],
                   "columns": size.columns, "lines": size.lines, "features": FEATURES})

    def on_winch(self, signum, frame):
        self.resized = True

    def run(self):
        signal.set_wakeup_fd(self.wake_write)
        signal.signal(signal.SIGWINCH, self.on_winch)
        self.start()
        out_fd = self.host.stdout.fileno()
        while True:
            try:
                ready, _, _ = select.select([self.tty_fd, out_fd, self.wake_read], [], [])
            except InterruptedError:
                ready = []
            if self.wake_read in ready:
                try:
                    os.read(self.wake_read, 512)
                except BlockingIOError:
                    pass
            if self.resized:
                self.resized = False
                self.screen.invalidate()
                size = self.screen.size
                self.send({"type": "resize", "columns": size.columns, "lines": size.lines})
            if out_fd in ready:
                self.read_events(out_fd)
            if self.tty_fd in ready:
                self.read_keys()

    def read_keys(self):
        data = os.read(self.tty_fd, 4096)
        if not data:
            self.quit_host()
        data = self.keys + data
        self.keys = b""
        while data:
            if self.paste is not None:
                end = data.find(PASTE_END)
                if end < 0:
                    # Keep what may be the start of the end mark for the next read.
                    keep = next((n for n in range(len(PASTE_END) - 1, 0, -1)
                                 if data.endswith(PASTE_END[:n])), 0)
                    self.paste += data[:len(data) - keep]
                    self.keys = data[len(data) - keep:]
                    return
                self.paste += data[:end]
                self.send({"type": "paste", "text": self.paste.decode("utf-8", "replace")})
                self.paste = None
                data = data[end + len(PASTE_END):]
                continue
            # A terminal writes each of its sequences in one piece, so they are not looked for
            # across reads (holding back a trailing ESC would delay the Escape key).
            match = SPECIAL_INPUT.search(data)
            if match is None:
                self.forward(data)
                return
            self.forward(data[:match.start()])
            data = data[match.end():]
            self.special(match)

    def special(self, match):
        """Acts on one sequence of SPECIAL_INPUT."""
        key = match.group(0)
        if key == KEY_QUIT:
            self.quit_host()
        elif key in (KEY_SCROLL_UP, KEY_SCROLL_DOWN):
            half = max(1, (self.frame.lines if self.frame else self.screen.size.lines) // 2)
            self.send({"type": "scroll", "delta": half if key == KEY_SCROLL_UP else -half})
        elif key == PASTE_START:
            self.paste = b""
        elif match.group(1) is not None:
            self.send({"type": "focus", "focused": match.group(1) == b"I"})
        else:
            self.mouse(int(match.group(2)), int(match.group(3)) - 1, int(match.group(4)) - 1,
                       match.group(5) == b"m")

    def mouse(self, code, column, row, release):
        """A mouse report of this terminal (SGR form): to the program when it asked for the
        mouse, otherwise the wheel scrolls the history."""
        modifiers = [name for bit, name in ((4, "shift"), (8, "alt"), (16, "ctrl")) if code & bit]
        wheel = code & 64
        if wheel:
            command = {"action": "wheel", "button": "down" if code & 1 else "up"}
        elif code & 32:
            command = {"action": "move", "button": MOUSE_BUTTONS[code & 3]}
        else:
            button = MOUSE_BUTTONS[code & 3]
            if button == "none":
                return
            command = {"action": "release" if release else "press", "button": button}
        frame = self.frame
        if frame is None:
            return
        if frame.modes["mouse_tracking"] != "none" or (wheel and frame.alt_screen):
            # On the alternate screen terminal-host turns the wheel into cursor keys when the
            # program asked for alternate scroll.
            command.update({"type": "mouse", "row": row, "column": column, "modifiers": modifiers})
            self.send(command)
        elif wheel:
            self.send({"type": "scroll", "delta": WHEEL_LINES if command["button"] == "up" else -WHEEL_LINES})

    def forward(self, data):
        if not data:
            return
        if self.frame is not None and self.frame.display_offset > 0:
            # Typing returns the view to the live screen, as terminals do.
            self.send({"type": "scroll", "to_bottom": True})
        self.send({"type": "input", "data": base64.b64encode(data).decode("ascii")})

    def quit_host(self):
        self.send({"type": "shutdown"})
        raise Quit()

    def read_events(self, out_fd):
        chunks = []
        total = 0
        while total < DRAIN_LIMIT:
            try:
                block = os.read(out_fd, READ_BLOCK)
            except BlockingIOError:
                break
            if not block:
                if not chunks:
                    self.host_gone()
                break
            chunks.append(block)
            total += len(block)
        data = self.pending + b"".join(chunks)
        lines = data.split(b"\n")
        self.pending = lines.pop()
        latest = None
        for line in lines:
            if line.startswith(OUTPUT_PREFIX):
                continue  # the frames show everything the output did
            if line.startswith(FRAME_PREFIX):
                # Only the newest frame of a batch is drawn; the others need no decoding.
                latest = line
                continue
            if not line:
                continue
            event = json.loads(line)
            kind = event["type"]
            if kind == "frame":
                latest = line
            elif kind == "title":
                # Control characters would end the sequence early; they have no place in a title.
                title = "".join(ch for ch in event["title"] if ch >= " " and ch != "\x7f")
                write_all(self.tty_fd, ("\x1b]2;" + title + "\x07").encode("utf-8", "replace"))
            elif kind == "bell":
                write_all(self.tty_fd, b"\x07")
            elif kind == "ready":
                self.started = True
            elif kind == "error":
                if not self.started:
                    raise Quit("terminal-host: " + event["message"], 1)
                self.errors.append(event["message"])
            elif kind == "exit":
                if latest is not None:
                    self.show(latest)
                raise Quit("[exited with code %d]" % event["code"])
        if latest is not None:
            self.show(latest)

    def show(self, line):
        self.frame = Frame(json.loads(line)["frame"])
        self.screen.draw(self.frame)

    def host_gone(self):
        code = self.host.wait()
        raise Quit("[terminal-host ended with status %d]" % code, 1)

    def close(self):
        signal.set_wakeup_fd(-1)
        if self.host is not None:
            try:
                self.host.stdin.close()
            except OSError:
                pass
            try:
                self.host.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.host.kill()
                self.host.wait()
        for fd in (self.wake_read, self.wake_write):
            os.close(fd)

    def host_messages(self):
        if self.host_stderr is None:
            return ""
        self.host_stderr.seek(0)
        return self.host_stderr.read().decode("utf-8", "replace")


def setup_sequence():
    """The alternate screen, the window title saved, and the modes the demo always reads."""
    modes = "".join("\x1b[?%dh" % mode for mode in FIXED_MODES)
    return ("\x1b[?1049h\x1b[22;0t\x1b[H\x1b[2J" + modes).encode()


def restore_sequence():
    modes = "".join("\x1b[?%dl" % mode for mode in FIXED_MODES + (1000, 1002, 1003, 1))
    return ("\x1b[?2026l\x1b[0m" + modes + "\x1b>\x1b[0 q\x1b[?25h\x1b[?1049l\x1b[23;0t").encode()


def main():
    if not os.isatty(sys.stdin.fileno()) or not os.isatty(sys.stdout.fileno()):
        print("demo_host: standard input and output must be a terminal", file=sys.stderr)
        return 1
    if not os.access(HOST_BINARY, os.X_OK):
        print("demo_host: %s not found; run `make` first" % HOST_BINARY, file=sys.stderr)
        return 1
    tty_fd = sys.stdin.fileno()
    out_fd = sys.stdout.fileno()
    saved = termios.tcgetattr(tty_fd)

    def on_term(signum, frame):
        raise Quit("[stopped by signal %d]" % signum, 1)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_term)
    demo = Demo(tty_fd)
    message, status = "", 0
    try:
        tty.setraw(tty_fd)
        write_all(out_fd, setup_sequence())
        demo.run()
    except Quit as end:
        message, status = end.message, end.status
    finally:
        try:
            write_all(out_fd, restore_sequence())
        finally:
            termios.tcsetattr(tty_fd, termios.TCSADRAIN, saved)
            demo.close()
    for error in demo.errors:
        print("terminal-host: " + error, file=sys.stderr)
    stderr_text = demo.host_messages()
    if stderr_text:
        sys.stderr.write(stderr_text)
    if message:
        print(message)
    return status


if __name__ == "__main__":
    sys.exit(main())
