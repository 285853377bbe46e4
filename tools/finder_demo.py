#!/usr/bin/env python3
"""Interactive demo of file-finder: indexes a tree (this repository by default, without its
build folders) and shows the ranked hits of the query as you type it, matched characters
highlighted.

Keys: type to search, Backspace / Ctrl-W / Ctrl-U to delete a character / a word / the query,
Up / Down (Ctrl-P / Ctrl-N) to choose a hit, Enter to print its path and leave, Esc or Ctrl-C
to leave without one.

Usage: tools/finder_demo.py [--binary FILE_FINDER] [--query TEXT [--limit N]] [ROOT]
With --query it runs that one query and prints the hits (no terminal needed), for scripts.
Python 3 standard library only.
"""

import argparse
import base64
import codecs
import os
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# TW_FILE_FINDER picks another build of the worker, e.g. a sanitizer build.
FINDER_BINARY = os.environ.get("TW_FILE_FINDER") or os.path.join(ROOT, "build", "bin", "file-finder")

MATCH_ON = "\x1b[1;33m"  # bold yellow
SELECTED_ON = "\x1b[7m"  # inverse
DIM_ON = "\x1b[2m"
RESET = "\x1b[m"
# Key bytes a terminal in raw mode sends.
KEYS = {
    b"\r": "enter", b"\n": "enter",
    b"\x1b": "quit", b"\x03": "quit",  # Esc, Ctrl-C
    b"\x7f": "backspace", b"\x08": "backspace",
    b"\x17": "delete-word", b"\x15": "clear",  # Ctrl-W, Ctrl-U
    b"\x1b[A": "up", b"\x1bOA": "up", b"\x10": "up",  # Ctrl-P
    b"\x1b[B": "down", b"\x1bOB": "down", b"\x0e": "down",  # Ctrl-N
}


class Hit:
    def __init__(self, score, path, name, positions):
        self.score, self.path, self.name, self.positions = score, path, name, positions

    def marked_offsets(self, query):
        """Offsets in `path` of the characters to highlight. The finder reports the matched
        characters of the name (code points of the lower-cased name); for a hit found in the
        folders it reports none, and the query's first case-blind occurrence in the path, or else
        its characters taken in order from the left, are marked here instead."""
        start = len(self.path) - len(self.name)
        if self.positions:
            if len(self.name.lower()) != len(self.name):
                return set()  # lower-casing changed the length: positions do not map back
            return {start + p for p in self.positions if p < len(self.name)}
        path, text = self.path.lower(), query.lower()
        if len(path) != len(self.path) or not text:
            return set()
        at = path.find(text)
        if at >= 0:
            return set(range(at, at + len(text)))
        marked, i = set(), 0
        for ch in text:
            i = path.find(ch, i)
            if i < 0:
                return set()
            marked.add(i)
            i += 1
        return marked


class Finder:
    """One file-finder process driven through its line protocol."""

    def __init__(self, binary, root, excluded):
        started = time.perf_counter()
        args = [binary, root] + ([",".join(excluded)] if excluded else [])
        try:
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except OSError as error:
            sys.exit("cannot start %s: %s (run make first)" % (binary, error.strerror))
        ready = self.proc.stdout.readline().decode("utf-8", "replace")
        if not ready.startswith("READY\t"):
            self.close()
            sys.exit("file-finder did not start: %r" % ready)
        self.count = int(ready.split("\t")[1])
        self.index_ms = (time.perf_counter() - started) * 1000

    def query(self, text, limit):
        request = "Q\t%s\t%d\n" % (base64.b64encode(text.encode()).decode(), limit)
        self.proc.stdin.write(request.encode())
        self.proc.stdin.flush()
        hits = []
        while True:
            line = self.proc.stdout.readline().decode()
            if not line:
                raise RuntimeError("file-finder ended during a query")
            if line == "D\n":
                return hits
            fields = line.rstrip("\n").split("\t")
            if fields[0] != "M":
                raise RuntimeError("file-finder answered %r" % line)
            hits.append(Hit(int(fields[1]),
                            base64.b64decode(fields[2]).decode("utf-8", "replace"),
                            base64.b64decode(fields[3]).decode("utf-8", "replace"),
                            [int(p) for p in fields[4].split(",")] if fields[4] else []))

    def close(self):
        try:
            self.proc.stdin.write(b"X\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=2)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def highlighted(text, marked, width, base=""):
    """`text` cut to `width` characters, marked offsets highlighted, `base` as its plain style."""
    out = [base]
    for i, ch in enumerate(text[:width]):
        if not ch.isprintable():
            ch = "?"
        out.append(MATCH_ON + ch + RESET + base if i in marked else ch)
    return "".join(out) + RESET


class Screen:
    """The query line, a status line and the hits, drawn in the alternate screen."""

    def __init__(self, finder, root):
        self.finder, self.root = finder, root
        self.query, self.hits, self.selected = "", [], 0
        self.elapsed_ms = 0.0
        self.size = shutil.get_terminal_size()

    def rows(self):
        return max(self.size.lines - 2, 1)

    def search(self):
        started = time.perf_counter()
        self.hits = self.finder.query(self.query, self.rows())
        self.elapsed_ms = (time.perf_counter() - started) * 1000
        self.selected = min(self.selected, max(len(self.hits) - 1, 0))

    def draw(self):
        # One column short of the width: a line that fills the last column would leave the
        # cursor waiting to wrap, and the erase after it would take that column's character.
        width = max(self.size.columns - 1, 1)
        out = ["\x1b[H"]
        status = "%d files under %s, indexed in %.0f ms; %d hits in %.1f ms" % (
            self.finder.count, self.root, self.finder.index_ms, len(self.hits), self.elapsed_ms)
        out.append("\r\n" + DIM_ON + status[:width] + RESET + "\x1b[K")
        for i, hit in enumerate(self.hits):
            style = SELECTED_ON if i == self.selected else ""
            score = "%6d  " % hit.score
            marked = {len(score) + offset for offset in hit.marked_offsets(self.query)}
            out.append("\r\n" + highlighted(score + hit.path, marked, width, style) + "\x1b[K")
        prompt = "> " + self.query
        out.append("\x1b[J\x1b[H" + prompt[-width:] + "\x1b[K")
        return "".join(out).encode()

    def handle(self, key, text):
        """Applies one key; returns the chosen path on Enter, or raises KeyboardInterrupt."""
        if key == "quit":
            raise KeyboardInterrupt
        if key == "enter":
            return self.hits[self.selected].path if self.hits else None
        if key == "up":
            self.selected = max(self.selected - 1, 0)
            return None
        if key == "down":
            self.selected = min(self.selected + 1, max(len(self.hits) - 1, 0))
            return None
        if key == "backspace":
            self.query = self.query[:-1]
        elif key == "delete-word":
            self.query = self.query.rstrip(" /")
            self.query = self.query[: max(self.query.rfind(" "), self.query.rfind("/")) + 1]
        elif key == "clear":
            self.query = ""
        else:
            self.query += "".join(ch for ch in text if ch.isprintable())
        self.selected = 0
        self.search()
        return None


def split_keys(data, decoder):
    """(key, text) pairs from a chunk of terminal input: named keys, or typed text. Esc is an
    escape byte that ends the chunk; one followed by more bytes starts a sequence (an arrow key,
    or another key, skipped whole)."""
    keys = []
    i = 0
    while i < len(data):
        if data[i] == 0x1b and i + 1 < len(data):
            name = KEYS.get(data[i:i + 3])
            end = i + 2
            if data[i + 1] in b"[O":  # CSI or SS3: up to the final byte
                while end < len(data) and not 0x40 <= data[end] <= 0x7e:
                    end += 1
                end += 1
            if name:
                keys.append((name, ""))
            i = end
            continue
        name = KEYS.get(data[i:i + 1])
        if name:
            keys.append((name, ""))
        else:
            text = decoder.decode(data[i:i + 1])  # "" until a UTF-8 sequence is whole
            if text:
                keys.append(("text", text))
        i += 1
    return keys


def interactive(finder, root):
    tty_fd = sys.stdin.fileno()
    saved = termios.tcgetattr(tty_fd)
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write)
    signal.signal(signal.SIGWINCH, lambda *_: None)  # the wake-up pipe tells the loop

    def leave(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGHUP, leave)
    screen = Screen(finder, root)
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    chosen = None
    out = sys.stdout.fileno()
    try:
        tty.setraw(tty_fd, termios.TCSANOW)  # keeps keys typed before the demo was up
        os.write(out, b"\x1b[?1049h")
        screen.search()
        os.write(out, screen.draw())
        while chosen is None:
            ready, _, _ = select.select([tty_fd, wake_read], [], [])
            if wake_read in ready:
                os.read(wake_read, 512)
                screen.size = shutil.get_terminal_size()
                screen.search()
            if tty_fd in ready:
                data = os.read(tty_fd, 4096)
                if not data:
                    break
                for key, text in split_keys(data, decoder):
                    chosen = screen.handle(key, text)
                    if chosen is not None:
                        break
            os.write(out, screen.draw())
    except KeyboardInterrupt:
        pass
    finally:
        os.write(out, b"\x1b[?1049l")
        termios.tcsetattr(tty_fd, termios.TCSADRAIN, saved)
        signal.set_wakeup_fd(-1)
    if chosen is not None:
        print(chosen)


def one_query(finder, root, query, limit):
    """Prints the hits of one query, readable in a log: score, path, name with the matched
    characters in brackets."""
    started = time.perf_counter()
    hits = finder.query(query, limit)
    elapsed = (time.perf_counter() - started) * 1000
    print("indexed %d files under %s in %.0f ms" % (finder.count, root, finder.index_ms))
    print("query %r: %d hits in %.1f ms" % (query, len(hits), elapsed))
    for hit in hits:
        marked = hit.marked_offsets(query)
        shown = "".join("[%s]" % ch if i in marked else ch for i, ch in enumerate(hit.path))
        print("%6d  %s" % (hit.score, shown))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?", default=ROOT, help="tree to index (default: this repository)")
    parser.add_argument("--binary", default=FINDER_BINARY, help="file-finder program")
    parser.add_argument("--query", help="run this one query, print its hits and leave")
    parser.add_argument("--limit", type=int, default=15, help="hits of --query (default 15)")
    args = parser.parse_args()
    if args.query is None and not (sys.stdin.isatty() and sys.stdout.isatty()):
        parser.error("the interactive demo needs a terminal; give --query for one query")

    root = os.path.abspath(args.root)
    # The build folders hold generated files and objects: left out, as an editor would.
    excluded = ["build"] + sorted(name for name in os.listdir(root) if name.startswith("build-"))
    finder = Finder(args.binary, root, excluded)
    try:
        if args.query is None:
            interactive(finder, root)
        else:
            one_query(finder, root, args.query, args.limit)
    except RuntimeError as error:
        sys.exit(str(error))
    finally:
        finder.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:  # Ctrl-C before the terminal was in raw mode
        sys.exit(130)
