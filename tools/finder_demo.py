#!/usr/bin/env python3
"""Demo host for file-finder: starts it on a workspace, waits for READY, sends one query and
prints the hits readably (score, path, and the name with its matched characters in brackets),
then sends X.

Usage: tools/finder_demo.py BINARY ROOT [QUERY] [LIMIT]
"""
import base64
import subprocess
import sys
import time


def mark(name, positions):
    """The name with the characters at `positions` in brackets. Positions count code points of
    the lower-cased name; for almost every name that is the name as written."""
    chars = list(name)
    if len(name.lower()) != len(chars):
        return name + "  (matched at " + ",".join(map(str, positions)) + ")"
    wanted = set(positions)
    return "".join("[%s]" % c if i in wanted else c for i, c in enumerate(chars))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary, root = sys.argv[1], sys.argv[2]
    query = sys.argv[3] if len(sys.argv) > 3 else "main"
    limit = sys.argv[4] if len(sys.argv) > 4 else "15"

    started = time.perf_counter()
    proc = subprocess.Popen([binary, root], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready = proc.stdout.readline().decode()
    if not ready.startswith("READY\t"):
        sys.exit("unexpected first line: %r" % ready)
    print("indexed %s files under %s in %.0f ms" % (
        ready.split("\t")[1].strip(), root, (time.perf_counter() - started) * 1000))

    request = "Q\t%s\t%s\n" % (base64.b64encode(query.encode()).decode(), limit)
    print("> %s" % request.replace("\t", "\\t").rstrip("\n"))
    print("  (query %r in Base64, at most %s hits)" % (query, limit))
    sent = time.perf_counter()
    proc.stdin.write(request.encode())
    proc.stdin.flush()
    hits = []
    while True:
        line = proc.stdout.readline().decode()
        if line == "D\n" or not line:
            break
        _, score, path, name, positions = line.rstrip("\n").split("\t")
        hits.append((int(score),
                     base64.b64decode(path).decode("utf-8"),
                     base64.b64decode(name).decode("utf-8"),
                     [int(p) for p in positions.split(",")] if positions else []))
    elapsed = (time.perf_counter() - sent) * 1000
    print("%d hits in %.1f ms\n" % (len(hits), elapsed))
    print("%6s  %-60s  %s" % ("score", "path", "name (matched characters in brackets)"))
    for score, path, name, positions in hits:
        print("%6d  %-60s  %s" % (score, path, mark(name, positions)))

    proc.stdin.write(b"X\n")
    proc.stdin.close()
    proc.wait()


if __name__ == "__main__":
    main()
