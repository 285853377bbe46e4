#!/usr/bin/env python3
"""Builds a deterministic synthetic workspace of N files for the finder benchmark.

The tree looks like a large mono-repository: top-level areas, packages with nested modules,
source files beside their tests, asset folders, documentation, vendored code, a hidden .git
folder and a few very deep trees. Its shape does not depend on N: more files means more
packages of the same kinds, so folder depths, name lengths and extensions keep their
distribution from 300,000 files to millions. The same seed and N always give the same tree.
An existing tree with a matching stamp is reused, so repeated benchmark runs do not pay for
the generation. --stats prints the shape of a tree (made or reused).
"""
import argparse
import os
import random
import sys

kVersion = "ff-bench-ws 1"

kWords = (
    "account action adapter agent alert api app archive asset audit auth backend batch billing "
    "blob board buffer build bundle cache calendar canvas card cart catalog channel chart chat "
    "checkout client cluster codec color command common compiler config connection console "
    "context controller core cursor dashboard data database debug decoder delivery device diff "
    "dispatch document domain draft driver editor email encoder engine entity event export "
    "factory feature feed fetch field file filter form format frame gateway graph grid handler "
    "hash header helper history hook http image import index input inventory invoice item job "
    "kernel key label layout ledger lexer library link list loader locale lock log mailer main "
    "manager map market media memory menu merge message metric middleware migration model "
    "module monitor network node notification order package page panel parser payment pipeline "
    "player plugin policy pool preview printer process profile project provider proxy query "
    "queue reader record registry render report repository request resolver resource response "
    "route router runtime scheduler schema search server service session settings shader shell "
    "signal socket source spec state storage store stream style sync table task template tenant "
    "test theme thread token tool tracker transform tree type upload user util validator value "
    "vector view viewer widget window worker writer").split()

kSourceExt = [".ts", ".tsx", ".js", ".py", ".go", ".rs", ".c", ".h", ".cpp", ".hpp", ".java", ".kt"]
kAssetExt = [".png", ".svg", ".jpg", ".woff2", ".json", ".gif"]
kDocExt = [".md", ".rst", ".txt"]


def word(rng):
    return rng.choice(kWords)


def ident(rng, style):
    parts = [word(rng) for _ in range(rng.choice((1, 2, 2, 3)))]
    if style == "camel":
        return parts[0] + "".join(p.capitalize() for p in parts[1:])
    if style == "pascal":
        return "".join(p.capitalize() for p in parts)
    if style == "kebab":
        return "-".join(parts)
    return "_".join(parts)


class Builder:
    def __init__(self, root, target, rng):
        self.root = root
        self.target = target
        self.rng = rng
        self.files = 0

    def touch(self, path):
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o644))
        self.files += 1

    def source_dir(self, path, depth):
        """A module folder: source files, their tests, sometimes sub-modules."""
        rng = self.rng
        os.makedirs(path, exist_ok=True)
        ext = rng.choice(kSourceExt)
        style = {".py": "snake", ".rs": "snake", ".go": "snake", ".c": "snake", ".h": "snake",
                 ".java": "pascal", ".kt": "pascal", ".tsx": "pascal"}.get(ext, "camel")
        names = set()
        for _ in range(rng.randint(4, 18)):
            names.add(ident(rng, style))
        for n in sorted(names):
            if self.files >= self.target:
                return
            self.touch(os.path.join(path, n + ext))
            if rng.random() < 0.35:
                if ext == ".py":
                    t = "test_" + n + ext
                elif ext == ".go":
                    t = n + "_test" + ext
                elif ext in (".ts", ".tsx", ".js"):
                    t = n + ".test" + ext
                else:
                    t = n + "Test" + ext
                self.touch(os.path.join(path, t))
        if rng.random() < 0.2:
            self.touch(os.path.join(path, "README.md"))
        if depth < 6:
            for _ in range(rng.choice((0, 0, 1, 1, 2, 3, 4))):
                if self.files >= self.target:
                    return
                self.source_dir(os.path.join(path, ident(self.rng, "snake")), depth + 1)

    def asset_dir(self, path):
        rng = self.rng
        os.makedirs(path, exist_ok=True)
        for _ in range(rng.randint(10, 60)):
            if self.files >= self.target:
                return
            n = ident(rng, "kebab") + rng.choice(("", "@2x", "-dark", "-small"))
            self.touch(os.path.join(path, n + rng.choice(kAssetExt)))

    def docs_dir(self, path, depth):
        rng = self.rng
        os.makedirs(path, exist_ok=True)
        for _ in range(rng.randint(3, 12)):
            self.touch(os.path.join(path, ident(rng, "kebab") + rng.choice(kDocExt)))
        if depth < 3:
            for _ in range(rng.randint(0, 3)):
                self.docs_dir(os.path.join(path, ident(rng, "kebab")), depth + 1)

    def deep_tree(self, path, depth):
        """A chain of nested folders with a file or two at every level."""
        rng = self.rng
        for level in range(depth):
            path = os.path.join(path, word(rng) + str(level))
            os.makedirs(path, exist_ok=True)
            self.touch(os.path.join(path, ident(rng, "snake") + rng.choice(kSourceExt)))

    def hidden(self):
        git = os.path.join(self.root, ".git", "objects")
        for i in range(40):
            d = os.path.join(git, "%02x" % i)
            os.makedirs(d, exist_ok=True)
            for k in range(25):
                with open(os.path.join(d, "%038x" % (i * 1000 + k)), "wb"):
                    pass
        os.makedirs(os.path.join(self.root, ".cache"), exist_ok=True)
        with open(os.path.join(self.root, ".env"), "wb"):
            pass

    def build(self):
        rng = self.rng
        self.hidden()
        for n in ("README.md", "LICENSE", "Makefile", "package.json", "CMakeLists.txt"):
            self.touch(os.path.join(self.root, n))
        for i in range(4):
            self.deep_tree(os.path.join(self.root, "third_party", "deep%d" % i), 40 + 10 * i)
        areas = ["apps", "packages", "services", "libs", "tools", "vendor", "tests", "src"]
        while self.files < self.target:
            area = rng.choice(areas)
            pkg = os.path.join(self.root, area, ident(rng, rng.choice(("kebab", "snake"))))
            self.source_dir(os.path.join(pkg, "src"), 1)
            if rng.random() < 0.5:
                self.source_dir(os.path.join(pkg, "tests"), 3)
            if rng.random() < 0.3:
                self.asset_dir(os.path.join(pkg, "assets", rng.choice(("icons", "images", "fonts"))))
            if rng.random() < 0.2:
                self.docs_dir(os.path.join(pkg, "docs"), 1)
            if rng.random() < 0.5:
                for n in ("package.json", "README.md", "CHANGELOG.md"):
                    self.touch(os.path.join(pkg, n))


def shape(root):
    """Files, folders, depths, lengths and extensions of the indexed part of a tree."""
    files = folders = 0
    depths = {}
    path_bytes = name_bytes = 0
    exts = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        rel = os.path.relpath(dirpath, root)
        depth = 0 if rel == "." else rel.count(os.sep) + 1
        folders += 1
        for n in filenames:
            if n.startswith("."):
                continue
            files += 1
            depths[depth] = depths.get(depth, 0) + 1
            name_bytes += len(n.encode())
            path_bytes += len(n.encode()) + (0 if rel == "." else len(rel.encode()) + 1)
            ext = os.path.splitext(n)[1] or "(none)"
            exts[ext] = exts.get(ext, 0) + 1
    top = sorted(exts.items(), key=lambda kv: -kv[1])[:8]
    print("%d files in %d folders; mean path %.1f bytes, mean name %.1f bytes" % (
        files, folders, path_bytes / max(files, 1), name_bytes / max(files, 1)))
    print("files by depth: " + ", ".join("%d: %.1f%%" % (d, 100 * c / files)
                                         for d, c in sorted(depths.items()) if c / files >= 0.01))
    print("extensions: " + ", ".join("%s %.1f%%" % (e, 100 * c / files) for e, c in top))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("root", nargs="?", default="/tmp/ff-bench-ws")
    ap.add_argument("--files", type=int, default=300000)
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--stats", action="store_true", help="print the shape of the tree")
    args = ap.parse_args()
    stamp = os.path.join(args.root, ".ff-bench-stamp")
    want = "%s files=%d seed=%d\n" % (kVersion, args.files, args.seed)
    try:
        with open(stamp) as f:
            if f.read() == want:
                print("reusing %s" % args.root, file=sys.stderr)
                if args.stats:
                    shape(args.root)
                return
    except OSError:
        pass
    if os.path.exists(args.root):
        sys.exit("%s exists but was not made by this generator with these settings; remove it" % args.root)
    os.makedirs(args.root)
    b = Builder(args.root, args.files, random.Random(args.seed))
    b.build()
    with open(stamp, "w") as f:
        f.write(want)
    print("built %s with %d files" % (args.root, b.files), file=sys.stderr)
    if args.stats:
        shape(args.root)


if __name__ == "__main__":
    main()
