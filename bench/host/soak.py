#!/usr/bin/env python3
"""terminal-host against hostile hosts and over a long mixed run.

First a few probes of the bounds (a burst of resizes while a child floods, input for a child
that never reads, a flood of bad lines nobody reads, a line without end), then the soak: one
terminal-host runs a shell for --seconds (10 minutes by default) while the host starts floods,
types, resizes and scrolls, and other terminal-hosts are started and run to their exit one
after another. Reports peak memory, descriptors and the latency of each kind of command, and
whether any of them grew over the run. Exits non-zero only when a step could not run."""

import argparse
import base64
import contextlib
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import threading
import time

from host_bench import READ_BLOCK, BenchError, Host, percentile, proc_status
from report import Report  # bench/report.py, on the path through host_bench

MIB = 1024 * 1024


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def input_command(data):
    return {"type": "input", "data": base64.b64encode(data).decode()}


class Events:
    """Reads a host's event lines without blocking it, keeping only what the caller asks for."""

    def __init__(self, host):
        self.host = host
        self.pending = b""

    def lines(self, timeout):
        """Every complete line that arrives within `timeout` seconds (at least one read)."""
        ready = select.select([self.host.out], [], [], timeout)[0]
        if not ready:
            return []
        block = os.read(self.host.out, READ_BLOCK)
        if not block:
            raise BenchError("terminal-host ended: " + self.host.stderr_text())
        self.pending += block
        lines = self.pending.split(b"\n")
        self.pending = lines.pop()
        return lines

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines(min(0.5, max(0.0, deadline - time.monotonic()))):
                if predicate(line):
                    return line
        raise BenchError("no %s within %.0f s" % (what, timeout))


def is_frame_of_size(columns, lines):
    mark = b'"columns":%d,"lines":%d,' % (columns, lines)
    return lambda line: line.startswith(b'{"type":"frame"') and mark in line


def marker(n):
    return b"mark%d" % n


def is_marker(n):
    needle = b"`" + marker(n) + b"`"
    return lambda line: line.startswith(b'{"type":"error"') and needle in line


# ---------------------------------------------------------------- probes

def abandon(host):
    """Ends a host whose pipes may be full both ways (a shutdown command could not get
    through), and its child."""
    children = host.child_pids()
    host.proc.kill()
    host.close()
    for pid in children:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


@contextlib.contextmanager
def hosted(binary):
    """A terminal-host, shut down at the end, or abandoned when the step failed."""
    host = Host(binary)
    try:
        yield host
    except BaseException:
        abandon(host)
        raise
    host.close()


def probe_resize_burst(table, binary, count, sizes, what, program=("/usr/bin/yes",),
                       child="yes floods"):
    """Milliseconds from a burst of resizes (one write) to the frame of the last one, while
    `program` runs at 80x24 (by default `yes`, flooding). `sizes(i)` gives the size of the i-th
    resize."""
    with hosted(binary) as host:
        host.start(program[0], list(program[1:]), 80, 24)
        events = Events(host)
        events.wait_for(lambda line: line.startswith(b'{"type":"output"'), 10, "output")
        time.sleep(1.0)  # the scrollback fills
        burst = b"".join((json.dumps({"type": "resize", "columns": sizes(i)[0], "lines": sizes(i)[1]})
                          + "\n").encode() for i in range(count))
        # A last resize of a size no other frame has, so that its frame is known.
        burst += b'{"type":"resize","columns":90,"lines":24}\n'
        began = time.perf_counter()
        os.write(host.inp, burst)
        events.wait_for(is_frame_of_size(90, 24), 300, "frame of the last resize")
        elapsed = time.perf_counter() - began
    table.figure("%d resizes (%s) while %s 80x24: last frame" % (count + 1, what, child),
              "%.0f ms" % (elapsed * 1e3), "< 1000 ms", elapsed < 1.0)


def probe_unread_input(table, binary):
    """A child that never reads: 40 inputs of 64 KiB, then a resize must still be answered;
    peak memory and how many inputs were refused."""
    with hosted(binary) as host:
        host.start("/bin/sleep", ["1000"], 80, 24)
        host.wait_ready()
        events = Events(host)
        block = (json.dumps(input_command(b"\n" * 65536)) + "\n").encode()
        began = time.perf_counter()
        os.write(host.inp, block * 40)
        host.send({"type": "resize", "columns": 100, "lines": 30})
        refused = 0

        def watch(line):
            nonlocal refused
            if line.startswith(b'{"type":"error"') and b"input buffer full" in line:
                refused += 1
            return is_frame_of_size(100, 30)(line)

        events.wait_for(watch, 30, "frame of the resize")
        elapsed = time.perf_counter() - began
        peak = proc_status(host.proc.pid)["VmHWM"]
    table.figure("child never reads, 40 x 64 KiB input: resize answered", "%.0f ms" % (elapsed * 1e3),
              "answered", True)
    table.figure("  inputs refused / peak memory", "%d / %.1f MiB" % (refused, peak / MIB),
              "some refused, < 64 MiB", refused > 0 and peak < 64 * MIB)


def feed(host, chunk, total, give_up_rss):
    """Writes `chunk` repeatedly into the host's input without reading its output, until
    `total` bytes are in or the pipe refuses more for a second. Returns (bytes fed, peak)."""
    fl = os.get_blocking(host.inp)
    os.set_blocking(host.inp, False)
    fed = 0
    peak = 0
    last = time.monotonic()
    view = memoryview(chunk)
    offset = 0
    try:
        while fed < total:
            peak = max(peak, proc_status(host.proc.pid)["VmHWM"])
            if peak > give_up_rss:
                break
            try:
                n = os.write(host.inp, view[offset:])
            except BlockingIOError:
                n = 0
            if n:
                fed += n
                offset = (offset + n) % len(chunk)
                last = time.monotonic()
            elif time.monotonic() - last > 1.0:
                break
            else:
                time.sleep(0.005)
    finally:
        os.set_blocking(host.inp, fl)
    return fed, max(peak, proc_status(host.proc.pid)["VmHWM"])


def probe_bad_lines(table, binary):
    """16 MB of lines that are no command while the host reads nothing: peak memory."""
    host = Host(binary)
    try:
        fed, peak = feed(host, b"x\n" * 32768, 16 * MIB, 1024 * MIB)
    finally:
        abandon(host)
    table.figure("16 MB of bad lines, host not reading: taken / peak",
              "%.1f MB / %.1f MiB" % (fed / 1e6, peak / MIB), "< 64 MiB", peak < 64 * MIB)


def probe_endless_line(table, binary):
    """1 GiB without a line feed: peak memory."""
    host = Host(binary)
    try:
        began = time.perf_counter()
        fed, peak = feed(host, b"A" * MIB, 1024 * MIB, 3072 * MIB)
        elapsed = time.perf_counter() - began
    finally:
        abandon(host)
    table.figure("1 GiB line without a line feed: taken / peak",
              "%.0f MiB in %.1f s / %.1f MiB" % (fed / MIB, elapsed, peak / MIB), "< 64 MiB",
              peak < 64 * MIB)


# ---------------------------------------------------------------- soak

class Latencies:
    def __init__(self):
        self.samples = {}  # kind -> list of (time into the run, seconds)

    def add(self, kind, at, seconds):
        self.samples.setdefault(kind, []).append((at, seconds))


def cycles(binary, stop, latencies, results, began):
    """Start/exit cycles on fresh terminal-hosts until `stop` is set."""
    while not stop.is_set():
        host = Host(binary)
        try:
            t0 = time.perf_counter()
            host.start("/bin/sh", ["-c", "printf hi; exit 3"], 80, 24)
            out = b""
            ready = None
            code = None
            while code is None:
                line = host.next_line(30)
                if line.startswith(b'{"type":"ready"'):
                    ready = time.perf_counter()
                elif line.startswith(b'{"type":"output"'):
                    out += base64.b64decode(json.loads(line)["data"])
                elif line.startswith(b'{"type":"exit"'):
                    code = json.loads(line)["code"]
            host.proc.wait(timeout=30)
            ended = time.perf_counter()
            at = time.monotonic() - began
            latencies.add("start (to ready)", at, ready - t0)
            latencies.add("exit (ready to process end)", at, ended - ready)
            results["cycles"] += 1
            if out != b"hi" or code != 3:
                results["wrong"] += 1
        except (BenchError, subprocess.TimeoutExpired):
            results["wrong"] += 1
        finally:
            host.close()
        stop.wait(0.2)


def soak(table, binary, seconds):
    host = Host(binary)
    events = Events(host)
    latencies = Latencies()
    samples = []  # (time into the run, rss, fds, threads)
    results = {"cycles": 0, "wrong": 0}
    stop = threading.Event()
    began = time.monotonic()
    cycler = threading.Thread(target=cycles, args=(binary, stop, latencies, results, began))
    floods = 0
    output_bytes = 0
    try:
        host.start("/bin/sh", [], 80, 24)
        host.wait_ready()
        cycler.start()
        sizes = [(80, 24), (120, 40), (100, 30), (132, 43)]
        # One action every tenth of a second, each followed by a marker line whose error event
        # tells when everything before it was handled.
        actions = ["flood", "type", "resize", "scroll up", "type", "scroll to bottom", "resize",
                   "type", "scroll down", "type"]
        step = 0
        next_sample = 0.0
        while time.monotonic() - began < seconds:
            now = time.monotonic() - began
            if now >= next_sample:
                status = proc_status(host.proc.pid)
                samples.append((now, status["VmRSS"], fd_count(host.proc.pid),
                                thread_count(host.proc.pid)))
                next_sample = now + 1.0
            kind = actions[step % len(actions)]
            if kind == "flood":
                floods += 1
                command = input_command(b"yes soak | head -n 100000; # flood\n")
            elif kind == "type":
                command = input_command(b"#typed %d\n" % step)
            elif kind == "resize":
                columns, lines = sizes[step % len(sizes)]
                command = {"type": "resize", "columns": columns, "lines": lines}
            elif kind == "scroll up":
                command = {"type": "scroll", "delta": 10}
            elif kind == "scroll down":
                command = {"type": "scroll", "delta": -5}
            else:
                command = {"type": "scroll", "to_bottom": True}
            sent = time.perf_counter()
            os.write(host.inp, (json.dumps(command) + "\n" + '{"type":"%s"}\n' % marker(step).decode())
                     .encode())
            done = is_marker(step)

            def watch(line):
                nonlocal output_bytes
                if line.startswith(b'{"type":"output"'):
                    output_bytes += len(line) * 3 // 4
                return done(line)

            events.wait_for(watch, 60, "answer to %s" % kind)
            latencies.add(kind if not kind.startswith("scroll") else "scroll", now,
                          time.perf_counter() - sent)
            step += 1
            pause = 0.1 - (time.perf_counter() - sent)
            if pause > 0:
                # Output keeps coming meanwhile; read it so the host never waits on us.
                end = time.monotonic() + pause
                while time.monotonic() < end:
                    for line in events.lines(max(0.0, end - time.monotonic())):
                        if line.startswith(b'{"type":"output"'):
                            output_bytes += len(line) * 3 // 4
        peak = proc_status(host.proc.pid)["VmHWM"]
    finally:
        stop.set()
        if cycler.is_alive():
            cycler.join()
        host.close()

    duration = time.monotonic() - began
    table.figure("soak: duration, floods, output", "%.0f s, %d floods, %.0f MB" % (duration, floods, output_bytes / 1e6),
              "", None)
    table.figure("soak: peak memory (VmHWM)", "%.1f MiB" % (peak / MIB), "< 64 MiB", peak < 64 * MIB)

    # Growth: the last tenth of the run against the first tenth (after the first 10 seconds,
    # when the scrollback has filled).
    window = max(1, len(samples) // 10)
    settled = [s for s in samples if s[0] >= min(10.0, duration / 4)] or samples
    first = settled[:window]
    last = settled[-window:]
    rss_first = max(s[1] for s in first)
    rss_last = max(s[1] for s in last)
    table.figure("soak: resident memory, first vs last tenth", "%.1f -> %.1f MiB" % (rss_first / MIB, rss_last / MIB),
              "no growth (+1 MiB)", rss_last <= rss_first + MIB)
    fds = sorted({s[2] for s in samples})
    threads = sorted({s[3] for s in samples})
    table.figure("soak: descriptors / threads seen", "%s / %s" % (fds, threads), "constant",
              len(fds) == 1 and len(threads) == 1)
    for kind in sorted(latencies.samples):
        values = latencies.samples[kind]
        half = duration / 2
        early = sorted(v for at, v in values if at < half)
        late = sorted(v for at, v in values if at >= half)
        if not early or not late:
            continue
        grows = percentile(late, 0.99) > 2 * percentile(early, 0.99) + 0.005
        table.figure("soak latency %s: median / p99 / max (n)" % kind,
                  "%.1f / %.1f / %.1f ms (%d); later half p99 %.1f ms"
                  % (statistics.median(early + late) * 1e3, percentile(sorted(early + late), 0.99) * 1e3,
                     max(early + late) * 1e3, len(values), percentile(late, 0.99) * 1e3),
                  "p99 not growing", not grows)
    table.figure("soak: start/exit cycles, wrong output or code", "%d, %d" % (results["cycles"], results["wrong"]),
              "0 wrong", results["wrong"] == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
    parser.add_argument("--seconds", type=float, default=600.0, help="length of the soak")
    parser.add_argument("--quick", action="store_true", help="a one-minute soak")
    parser.add_argument("--only", choices=["probes", "soak"])
    args = parser.parse_args()
    seconds = 60.0 if args.quick else args.seconds

    binary = os.path.join(args.build, "bin", "terminal-host")
    if not os.access(binary, os.X_OK):
        print("soak: %s is not built" % binary, file=sys.stderr)
        return 1
    table = Report("terminal-host under hostile hosts and a %.0f-second soak" % seconds)
    steps = []
    if args.only != "soak":
        steps += [("resize burst", lambda: probe_resize_burst(
                      table, binary, 200, lambda i: (80, 24), "200 to the same size")),
                  ("resize burst", lambda: probe_resize_burst(
                      table, binary, 200, lambda i: (81 + i % 2, 24), "200 alternating 81/82 columns")),
                  # The same burst without a flood: what the terminal's own resizes of a full
                  # scrollback cost when every one of them changes the width.
                  ("resize burst", lambda: probe_resize_burst(
                      table, binary, 200, lambda i: (81 + i % 2, 24), "200 alternating 81/82 columns",
                      ("/bin/sh", "-c", "seq 20000; exec cat"), "cat idles after 20,000 lines at")),
                  ("unread input", lambda: probe_unread_input(table, binary)),
                  ("bad lines", lambda: probe_bad_lines(table, binary)),
                  ("endless line", lambda: probe_endless_line(table, binary))]
    if args.only != "probes":
        steps.append(("soak", lambda: soak(table, binary, seconds)))
    for name, step in steps:
        try:
            step()
        except (BenchError, OSError, subprocess.SubprocessError) as error:
            table.error(name, str(error))
    return table.show()


if __name__ == "__main__":
    sys.exit(main())
