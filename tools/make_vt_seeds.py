#!/usr/bin/env python3
"""Cuts the replay corpus (libs/vt/tests/corpus) into seeds for the terminal core's fuzz target,
so the fuzzer starts from real programs' output: fuzz/corpus/vt_fuzz/rec_CASE_N.

Each seed is a piece of a recording at the case's size, in the target's input format (see
fuzz/vt_fuzz.cpp): two size codes, then the bytes with 0xFF doubled, cut into chunks at a few
places (FF 00); the second piece of a case also floods a few lines in its middle, scrolls the view
back and forth and resizes to about half the width. Pieces start at the beginning and at a checkpoint of the
recording. The choices are seeded by the case's name, so a re-run writes the same files.

Usage: make_vt_seeds.py   (replaces every rec_* seed)
"""
import glob
import os
import random

import record_xterm
from record_xterm import CORPUS

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SEEDS = os.path.join(ROOT, "fuzz", "corpus", "vt_fuzz")
PIECE = 3000
LARGE_COLUMNS = [1000, 1024, 2000, 4000, 8192, 16384, 65536, 131072]
LARGE_LINES = [1000, 2000, 4000, 8000, 10000, 10001, 20000, 65535]


def nearest(values, want):
    return min(range(len(values)), key=lambda i: abs(values[i] - want))


def columns_code(columns):
    """The byte whose columns_from() is `columns`, or the nearest one."""
    if columns < 200:
        return columns
    if columns <= 200 + 47 * 16:
        return 200 + round((columns - 200) / 16)
    return 248 + nearest(LARGE_COLUMNS, columns)


def lines_code(lines):
    """The byte whose lines_from() is `lines`, or the nearest one."""
    if lines < 64:
        return lines * 3
    if lines <= 64 + 55 * 8:
        return 192 + round((lines - 64) / 8)
    return 248 + nearest(LARGE_LINES, lines)


def escape(data):
    return data.replace(b"\xff", b"\xff\xff")


def piece(data, rng, columns, lines, extras):
    out = bytearray([columns_code(columns), lines_code(lines)])
    cuts = sorted(rng.sample(range(1, len(data)), min(4, len(data) - 1))) if len(data) > 1 else []
    at = 0
    for n, cut in enumerate(cuts + [len(data)]):
        out += escape(data[at:cut])
        at = cut
        if cut == len(data):
            break
        if extras and n == 1:
            # FF 3 flood, FF 2 scroll up and down, FF 1 resize to another size
            out += bytes([0xFF, 3, 2, 0xFF, 2, 3, 0xFF, 2, 0])
            out += bytes([0xFF, 1, columns_code(max(1, columns // 2 + 3)),
                          lines_code(max(1, lines - 5))])
        else:
            out += b"\xff\x00"
    return bytes(out)


def main():
    for old in glob.glob(os.path.join(SEEDS, "rec_*")):
        os.remove(old)
    count = 0
    for name, (columns, lines) in record_xterm.manifest().items():
        with open(os.path.join(CORPUS, name + ".bin"), "rb") as f:
            data = f.read()
        starts = [0]
        marks = record_xterm.checkpoints(name)
        if marks:
            # the checkpoint nearest the middle, if it leaves a piece of some length
            middle = [m for m in marks if PIECE // 4 < m < len(data) - PIECE // 4]
            if middle:
                starts.append(min(middle, key=lambda m: abs(m - len(data) // 2)))
        rng = random.Random(name)
        for n, start in enumerate(starts):
            seed = piece(data[start:start + PIECE], rng, columns, lines, extras=n == 1)
            with open(os.path.join(SEEDS, f"rec_{name}_{n}"), "wb") as f:
                f.write(seed)
            count += 1
    print(f"{count} seeds in {os.path.relpath(SEEDS, ROOT)}")


if __name__ == "__main__":
    main()
