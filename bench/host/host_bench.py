#!/usr/bin/env python3
"""Whole-program benchmarks of terminal-host: throughput beside a bare pseudo-terminal, echo
latency, the cost of one frame event and peak memory under a flood. Prints one table."""

import argparse
import base64
import fcntl
import json
import math
import os
import random
import resource
import select
import signal
import statistics
import subprocess
import sys
import termios
import struct
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from report import Report  # noqa: E402  (bench/report.py: the reporting convention)

DATA_PATH = "/tmp/tw-host-bench-100MiB.txt"
DATA_SIZE = 100 * 1024 * 1024
F_SETPIPE_SZ = 1031
READ_BLOCK = 1 << 20
BARE_READ = 8192
EXIT_MARK = b'{"type":"exit"'
ERROR_MARK = b'{"type":"error"'

ECHO_COUNT = 1000
FLOOD_SECONDS = 20.0
FLOOD_READ_RATE = 1024 * 1024  # bytes per second the slow host takes
# The flood is stopped early past this much resident memory, to keep a runaway off the machine.
FLOOD_RSS_GUARD = 1024 * 1024 * 1024


class BenchError(Exception):
    pass


# ---------------------------------------------------------------- test data

def make_data(path, size):
    """A text file of 80-column lines, one line in three with a coloured word, made once."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rng = random.Random(1234)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
             "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"]
    lines = []
    for n in range(4096):
        text = ""
        while len(text) < 80:
            text += rng.choice(words) + " "
        text = text[:80]
        if n % 3 == 0:
            # Colour one word; the escape sequences take no columns, so the line stays 80 wide.
            cut = text.index(" ")
            colour = 31 + n % 7
            line = "\x1b[1;%dm%s\x1b[0m%s\n" % (colour, text[:cut], text[cut:])
        else:
            line = text + "\n"
        lines.append(line.encode())
    block = b"".join(lines)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        written = 0
        while written < size:
            piece = block[: size - written]
            f.write(piece)
            written += len(piece)
    os.replace(tmp, path)


def warm_cache(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


# ---------------------------------------------------------------- terminal-host driving

class Host:
    """One terminal-host process driven through pipes, as an editor would."""

    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, bufsize=0)
        self.out = self.proc.stdout.fileno()
        self.inp = self.proc.stdin.fileno()
        try:
            fcntl.fcntl(self.out, F_SETPIPE_SZ, READ_BLOCK)
        except OSError:
            pass  # a smaller pipe only means more reads
        self.buffer = b""

    def send(self, command):
        os.write(self.inp, (json.dumps(command, separators=(",", ":")) + "\n").encode())

    def start(self, program, args, columns, lines, features=None):
        command = {"type": "start", "cwd": "/tmp", "program": program, "args": args,
                   "columns": columns, "lines": lines}
        if features is not None:
            command["features"] = features
        self.send(command)

    def next_line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.out], [], [], left)[0]:
                raise BenchError("no event from terminal-host within %.0f s" % timeout)
            block = os.read(self.out, READ_BLOCK)
            if not block:
                raise BenchError("terminal-host ended early: " + self.stderr_text())
            self.buffer += block
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def wait_ready(self):
        line = self.next_line()
        if not line.startswith(b'{"type":"ready"'):
            raise BenchError("expected the ready event, got " + line[:200].decode(errors="replace"))

    def stderr_text(self):
        try:
            self.proc.wait(timeout=2)
            return self.proc.stderr.read().decode(errors="replace").strip()
        except subprocess.TimeoutExpired:
            return "(still running)"

    def child_pids(self):
        pids = []
        try:
            for task in os.listdir("/proc/%d/task" % self.proc.pid):
                with open("/proc/%d/task/%s/children" % (self.proc.pid, task)) as f:
                    pids.extend(int(p) for p in f.read().split())
        except OSError:
            pass
        return pids

    def close(self):
        children = self.child_pids()
        if self.proc.poll() is None:
            try:
                self.send({"type": "shutdown"})
            except OSError:
                pass
            # Drain what it still writes so a blocked writer can reach the shutdown command.
            deadline = time.monotonic() + 5
            fl = fcntl.fcntl(self.out, fcntl.F_GETFL)
            fcntl.fcntl(self.out, fcntl.F_SETFL, fl | os.O_NONBLOCK)
            while self.proc.poll() is None and time.monotonic() < deadline:
                if select.select([self.out], [], [], 0.05)[0]:
                    try:
                        if not os.read(self.out, READ_BLOCK):
                            break
                    except BlockingIOError:
                        pass
            if self.proc.poll() is None:
                self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass
        # The child loses its terminal with terminal-host; make sure none is left behind.
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------- throughput

def host_throughput(binary, path, columns, lines, features=None):
    """Seconds for `cat path` through terminal-host, the host discarding every event; the
    start switches on `features` when given."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    before_self = resource.getrusage(resource.RUSAGE_SELF)
    host = Host(binary)
    # One buffer for every read: a fresh megabyte per read would cost this reader more than
    # the copy itself (allocation, page faults, unmapping) and take CPU from terminal-host.
    buffer = bytearray(READ_BLOCK)
    keep = len(ERROR_MARK)
    try:
        out = host.out
        event_bytes = 0
        tail = b""
        began = time.perf_counter()
        host.start("/bin/cat", [path], columns, lines, features)
        while True:
            n = os.readv(out, [buffer])
            if not n:
                raise BenchError("terminal-host ended before the exit event: " + host.stderr_text())
            event_bytes += n
            # A mark split between two reads is found in the seam of the two.
            seam = tail + bytes(buffer[:min(n, keep)])
            if buffer.find(ERROR_MARK, 0, n) >= 0 or ERROR_MARK in seam:
                at = max(buffer.find(ERROR_MARK, 0, n), 0)
                raise BenchError("error event: " + bytes(buffer[at:at + 200]).decode(errors="replace"))
            if buffer.find(EXIT_MARK, 0, n) >= 0 or EXIT_MARK in seam:
                break
            tail = bytes(buffer[max(0, n - keep):n])
        elapsed = time.perf_counter() - began
        reader_cpu = cpu_seconds(before_self, resource.getrusage(resource.RUSAGE_SELF))
    finally:
        host.close()
    cpu = cpu_seconds(before, resource.getrusage(resource.RUSAGE_CHILDREN))
    # Every byte of output travels as Base64 in an output event, so fewer event bytes than
    # that means output was lost on the way.
    if event_bytes < os.path.getsize(path) * 4 // 3:
        raise BenchError("only %d event bytes for a %d-byte file" % (event_bytes, os.path.getsize(path)))
    return elapsed, cpu, reader_cpu


def cpu_seconds(before, after):
    """User and system time between two resource snapshots."""
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def set_winsize(fd, columns, lines):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))


def bare_throughput(path, columns, lines):
    """Seconds for `cat path` through a bare pseudo-terminal read in 8 KiB reads."""
    master, slave = os.openpty()
    set_winsize(master, columns, lines)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    began = time.perf_counter()
    child = subprocess.Popen(["/bin/cat", path], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True, cwd="/tmp")
    os.close(slave)
    total = 0
    buffer = bytearray(BARE_READ)
    try:
        while True:
            try:
                n = os.readv(master, [buffer])
            except OSError:  # EIO once the child side has closed
                break
            if not n:
                break
            total += n
        elapsed = time.perf_counter() - began
    finally:
        os.close(master)
        child.wait()
    if total < os.path.getsize(path):
        raise BenchError("bare pseudo-terminal gave only %d bytes" % total)
    return elapsed, cpu_seconds(before, resource.getrusage(resource.RUSAGE_CHILDREN))


# ---------------------------------------------------------------- latency

def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an ascending list."""
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def host_echo_latency(binary, count):
    """Seconds from writing each one-byte input command to reading the output event echoing it."""
    host = Host(binary)
    samples = []
    try:
        host.start("/bin/cat", [], 80, 24)
        host.wait_ready()
        letters = b"abcdefghijklmnopqrstuvwxyz"
        commands = [
            (('{"type":"input","data":"%s"}\n' % base64.b64encode(bytes([c])).decode()).encode(), bytes([c]))
            for c in letters
        ]
        pending = b""
        # Cooked mode keeps at most 4095 bytes of an unfinished line; stay below that.
        for i in range(count):
            command, byte = commands[i % len(commands)]
            began = time.perf_counter()
            os.write(host.inp, command)
            found = False
            while not found:
                block = os.read(host.out, READ_BLOCK)
                if not block:
                    raise BenchError("terminal-host ended during the echo test")
                pending += block
                lines = pending.split(b"\n")
                pending = lines.pop()
                for line in lines:
                    if line.startswith(b'{"type":"output"') and byte in base64.b64decode(json.loads(line)["data"]):
                        found = True
            samples.append(time.perf_counter() - began)
    finally:
        host.close()
    return samples


def bare_echo_latency(count):
    """The same loop against a bare pseudo-terminal with cat: the floor of this reader."""
    master, slave = os.openpty()
    child = subprocess.Popen(["/bin/cat"], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True, cwd="/tmp")
    os.close(slave)
    samples = []
    try:
        letters = b"abcdefghijklmnopqrstuvwxyz"
        for i in range(count):
            byte = letters[i % len(letters):][:1]
            began = time.perf_counter()
            os.write(master, byte)
            got = b""
            while byte not in got:
                got += os.read(master, BARE_READ)
            samples.append(time.perf_counter() - began)
    finally:
        child.kill()
        child.wait()
        os.close(master)
    return samples


# ---------------------------------------------------------------- memory

def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                fields[name] = int(value.split()[0]) * 1024
    return fields


def flood_memory(binary, seconds, rate):
    """Peak resident memory of terminal-host while `yes` floods and the host reads slowly."""
    host = Host(binary)
    try:
        host.start("/usr/bin/yes", [], 80, 24)
        host.wait_ready()
        fl = fcntl.fcntl(host.out, fcntl.F_GETFL)
        fcntl.fcntl(host.out, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        began = time.monotonic()
        taken = 0
        peak = 0
        stopped = None
        while True:
            now = time.monotonic() - began
            if now >= seconds:
                break
            # Take only what the rate allows so far, in slices of a twentieth of a second.
            allowed = int(rate * now) - taken
            while allowed > 0:
                try:
                    block = os.read(host.out, min(allowed, 65536))
                except BlockingIOError:
                    break
                if not block:
                    raise BenchError("terminal-host ended during the flood: " + host.stderr_text())
                taken += len(block)
                allowed -= len(block)
            status = proc_status(host.proc.pid)
            peak = max(peak, status.get("VmHWM", 0))
            if status.get("VmRSS", 0) > FLOOD_RSS_GUARD:
                stopped = now
                break
            time.sleep(0.05)
        peak = max(peak, proc_status(host.proc.pid).get("VmHWM", 0))
    finally:
        host.close()
    return peak, taken, stopped


# ---------------------------------------------------------------- frame cost

def frame_cost(bench_binary):
    """Microseconds of one frame event from the Google Benchmark binary, as (cpu, wall) per
    benchmark. CPU time is the cost of the code itself; wall time also holds whatever else
    the machine was doing meanwhile."""
    result = subprocess.run(
        [bench_binary, "--benchmark_format=json", "--benchmark_min_time=1"],
        capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise BenchError("frame benchmark failed: " + result.stderr.strip()[-300:])
    report = json.loads(result.stdout)
    figures = {}
    for entry in report["benchmarks"]:
        if entry.get("error_occurred"):
            raise BenchError("frame benchmark: " + entry.get("error_message", "error"))
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[entry["time_unit"]]
        figures[entry["name"]] = (entry["cpu_time"] * scale, entry["real_time"] * scale)
    return figures


# ---------------------------------------------------------------- report

def mb_per_s(size, seconds):
    return size / seconds / 1e6


def median_round(rounds):
    """The round of median elapsed time (the upper one of an even count), whole."""
    ordered = sorted(rounds)
    return ordered[len(ordered) // 2]


def run_throughput(table, binary, rounds):
    make_data(DATA_PATH, DATA_SIZE)
    warm_cache(DATA_PATH)
    size = os.path.getsize(DATA_PATH)
    # Each size without features, and 240 x 70 also with coalesced frames (one per turn of the
    # loop), which a host that redraws once per display refresh switches on.
    sides = (
        (80, 24, [(None, "", 0.8)]),
        (240, 70, [(None, "", 0.6), (["coalesce"], " coalesce", 1.0)]),
    )
    for columns, lines, variants in sides:
        # The rounds alternate between the sides, so a busy moment of the machine falls on both
        # alike, and each side is reported by its median round (the best round would reward
        # whichever side happened to meet the quietest moment).
        bare = []
        hosted = [[] for _ in variants]
        for _ in range(rounds):
            bare.append(bare_throughput(DATA_PATH, columns, lines))
            for runs, (features, _, _) in zip(hosted, variants):
                runs.append(host_throughput(binary, DATA_PATH, columns, lines, features))
        bare_time, bare_cpu = median_round(bare)
        bare_rate = mb_per_s(size, bare_time)
        table.figure("bare pty cat %dx%d" % (columns, lines),
                  "%.0f MB/s (cat %.2f s CPU)" % (bare_rate, bare_cpu), "", None)
        for runs, (features, label, target) in zip(hosted, variants):
            host_time, host_cpu, reader_cpu = median_round(runs)
            host_rate = mb_per_s(size, host_time)
            ratio = host_rate / bare_rate
            # CPU seconds of the child side (cat alone, or terminal-host with cat) tell where
            # the time goes even when other work on the machine distorts the rates.
            table.figure("terminal-host cat %dx%d%s" % (columns, lines, label),
                      "%.0f MB/s (host+cat %.2f s CPU, reader %.2f s)" % (host_rate, host_cpu, reader_cpu),
                      "", None)
            table.figure("throughput ratio %dx%d%s (median of %d)" % (columns, lines, label, rounds),
                      "%.2f" % ratio, ">= %.1f" % target, ratio >= target)


def run_latency(table, binary):
    floor = sorted(bare_echo_latency(ECHO_COUNT))
    samples = sorted(host_echo_latency(binary, ECHO_COUNT))
    median = statistics.median(samples)
    p99 = percentile(samples, 0.99)
    table.figure("bare pty echo median (reader floor)", "%.3f ms" % (statistics.median(floor) * 1e3), "", None)
    table.figure("echo latency median", "%.3f ms" % (median * 1e3), "< 1 ms", median < 1e-3)
    table.figure("echo latency p99", "%.3f ms" % (p99 * 1e3), "< 5 ms", p99 < 5e-3)
    table.figure("echo latency max", "%.3f ms" % (samples[-1] * 1e3), "", None)


def run_frame(table, bench_binary):
    if not os.access(bench_binary, os.X_OK):
        table.error("frame event 240x70", "%s is not built" % bench_binary)
        return
    figures = frame_cost(bench_binary)
    fresh = figures.get("BM_FrameEventFresh")
    reused = figures.get("BM_FrameEventReused")
    features = figures.get("BM_FrameEventFeatures")
    if fresh is None:
        raise BenchError("frame benchmark reported no BM_FrameEventFresh")
    table.figure("frame event 240x70 (fresh), CPU", "%.1f us (wall %.1f us)" % fresh, "< 200 us", fresh[0] < 200)
    if reused is not None:
        table.figure("frame event 240x70 (reused buffers), CPU", "%.1f us (wall %.1f us)" % reused, "", None)
    if features is None:
        raise BenchError("frame benchmark reported no BM_FrameEventFeatures")
    table.figure("frame event 240x70 with cursor, modes, links, CPU", "%.1f us (wall %.1f us)" % features,
                 "< 100 us", features[0] < 100)


def run_memory(table, binary, seconds):
    peak, taken, stopped = flood_memory(binary, seconds, FLOOD_READ_RATE)
    measured = "%.1f MiB" % (peak / 1048576)
    if stopped is not None:
        measured += " (stopped at %.1f s: over %d MiB resident)" % (stopped, FLOOD_RSS_GUARD >> 20)
    table.figure("peak memory, yes flood, host at 1 MB/s, %.0f s" % seconds, measured, "< 64 MiB",
              stopped is None and peak < 64 * 1048576)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    parser.add_argument("--rounds", type=int, default=5, help="throughput runs per side")
    parser.add_argument("--flood-seconds", type=float, default=FLOOD_SECONDS)
    parser.add_argument("--only", choices=["throughput", "latency", "frame", "memory"])
    args = parser.parse_args()

    binary = os.path.join(args.build, "bin", "terminal-host")
    bench_binary = next((path for path in (os.path.join(args.build, "bin", "host_frame_bench"),
                                           os.path.join(args.build, "bench", "host", "host_frame_bench"))
                         if os.access(path, os.X_OK)), os.path.join(args.build, "bin", "host_frame_bench"))
    if not os.access(binary, os.X_OK):
        print("host bench: %s is not built" % binary, file=sys.stderr)
        return 1

    table = Report("terminal-host whole-program benchmarks")
    steps = [
        ("throughput", lambda: run_throughput(table, binary, args.rounds)),
        ("latency", lambda: run_latency(table, binary)),
        ("frame", lambda: run_frame(table, bench_binary)),
        ("memory", lambda: run_memory(table, binary, args.flood_seconds)),
    ]
    for name, step in steps:
        if args.only and name != args.only:
            continue
        try:
            step()
        except BenchError as error:
            table.error(name, str(error))
    return table.show()


if __name__ == "__main__":
    sys.exit(main())
