"""How every benchmark script under bench/ reports its figures (bench/<unit>/run, bench/run-all).

The convention:
- Each figure is one row: what was measured, the value, the target, and a verdict word:
  "ok" when the target is met, "MISSED" when it is not, "-" when the figure has no target
  (shown for information or as the reference beside ours).
- A miss is a result, not a failure: the script still exits 0. Figures are timings on a
  machine that may be busy, and a reader needs the whole table, not a red exit status.
- A benchmark that could not run (program not built, crashed, wrote no figures) is a row with
  the verdict "ERROR", or a message on standard error, and the script exits non-zero.
- bench/run-all repeats every MISSED and ERROR row at the end, so the verdict words must stand
  alone as words on their row.

Python scripts use Report below (put bench/ on sys.path or PYTHONPATH); others print the same
words.
"""

MET = "ok"
MISSED = "MISSED"
NO_TARGET = "-"
ERROR = "ERROR"


class Report:
    """Rows of figures, printed as one aligned table."""

    def __init__(self, title):
        self.title = title
        self.rows = []
        self.errors = 0

    def figure(self, name, measured, target="", met=None):
        """One figure; `met` is None for a figure without a target."""
        verdict = NO_TARGET if met is None else (MET if met else MISSED)
        self.rows.append((name, measured, target, verdict))

    def error(self, name, message):
        """A benchmark that could not run; the script will exit non-zero."""
        self.rows.append((name, "error: %s" % message, "", ERROR))
        self.errors += 1

    def show(self):
        """Prints the table and returns the script's exit status."""
        header = ("figure", "measured", "target", "result")
        widths = [max(len(row[i]) for row in self.rows + [header]) for i in range(4)]
        print(self.title)
        for row in [header] + self.rows:
            print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        return 1 if self.errors else 0
