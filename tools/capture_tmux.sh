#!/usr/bin/env bash
# Regenerates the reference screens of the replay corpus: every NAME.bin of
# libs/vt/tests/corpus/MANIFEST is played, byte for byte, into a tmux pane of the recorded size
# (status line off, output post-processing off). At every checkpoint of NAME.marks (byte offsets
# written by the recorder; the last one is the whole file) the pane is saved into NAME.screen as
#   screen OFFSET COLUMNS LINES
#   cursor ROW COLUMN        (0-based, as tmux reports it)
#   alt 0|1                  (alternate screen active)
#   then exactly LINES rows of text, trailing blanks trimmed (wide characters once, no spacer),
#   "styles", and LINES rows of style runs: "N:FG:BG:FLAGS" per run of N characters (code points,
#   trailing blanks included), FG and BG "d" (default), "nK" (named), "iK" (indexed) or "rR,G,B",
#   FLAGS the terminal core's attribute bits (inverse 1, bold 2, italic 4, underline 8, dim 128,
#   hidden 256, strikeout 512, underline styles 2048 to 16384).
# Each checkpoint is a fresh pane fed the first OFFSET bytes.
# Usage: capture_tmux.sh [CASE...]   (default: every case)
set -euo pipefail
corpus=$(cd "$(dirname "$0")/../libs/vt/tests/corpus" && pwd)
sock=vtcap-$$
scratch=$(mktemp -d)
conf=$scratch/tmux.conf
printf 'set -g status off\nset -g default-terminal xterm-256color\nset -g history-limit 10000\n' > "$conf"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
t() { tmux -L "$sock" -f "$conf" "$@" < /dev/null; }

capture_one() {  # capture_one NAME COLS LINES OFFSET: prints one checkpoint block
  local name=$1 cols=$2 lines=$3 offset=$4 pane=cap$RANDOM
  local done_flag=$scratch/$pane.done
  # The pane's program switches the tty to raw mode before any byte is shown, so tmux sees
  # exactly the recorded bytes; tmux's own replies to queries go to the unread input side.
  t new-session -d -x "$cols" -y "$lines" -s "$pane" \
    "stty raw -echo; head -c $offset '$corpus/$name.bin'; touch '$done_flag'; exec sleep 100000"
  local size
  size=$(t display -p -t "$pane" '#{pane_width}x#{pane_height}')
  if [ "$size" != "${cols}x${lines}" ]; then
    echo "capture_tmux.sh: $name: pane is $size, wanted ${cols}x${lines}" >&2; exit 1
  fi
  for _ in $(seq 1 200); do [ -e "$done_flag" ] && break; sleep 0.05; done
  [ -e "$done_flag" ] || { echo "capture_tmux.sh: $name: the bytes were not written" >&2; exit 1; }
  # Everything is written; wait until tmux has drawn it (two equal captures in a row).
  local prev= cur
  for _ in $(seq 1 50); do
    sleep 0.2
    cur=$(t capture-pane -p -t "$pane"; t display -p -t "$pane" '#{cursor_x} #{cursor_y} #{alternate_on}')
    [ "$cur" = "$prev" ] && break
    prev=$cur
  done
  local cx cy alt rows=$scratch/$pane.rows
  read -r cx cy alt < <(t display -p -t "$pane" '#{cursor_x} #{cursor_y} #{alternate_on}')
  t capture-pane -p -t "$pane" | sed 's/[ ]*$//' > "$rows"
  if [ "$(wc -l < "$rows")" != "$lines" ]; then
    echo "capture_tmux.sh: $name: captured the wrong number of rows" >&2; exit 1
  fi
  t capture-pane -p -e -N -t "$pane" > "$rows.sgr"
  t kill-session -t "$pane"
  printf 'screen %s %s %s\ncursor %s %s\nalt %s\n' "$offset" "$cols" "$lines" "$cy" "$cx" "$alt"
  cat "$rows"
  echo styles
  python3 "$styles_py" < "$rows.sgr"
}

# Turns capture-pane -e output (SGR changes between characters, the state carried from row to
# row) into per-row style runs.
styles_py=$scratch/styles.py
cat > "$styles_py" <<'PY'
import re, sys
UNDERLINES = {1: 8, 2: 2048, 3: 4096, 4: 8192, 5: 16384}
ALL_UNDERLINES = 8 | 2048 | 4096 | 8192 | 16384
SIMPLE = {1: 2, 2: 128, 3: 4, 7: 1, 8: 256, 9: 512}
fg, bg, flags = "d", "d", 0
def colour(params, i):
    # 38/48 forms: ;5;N or ;2;R;G;B (tmux writes the ';' form)
    if params[i + 1] == "5":
        return "i" + params[i + 2], i + 3
    return "r%s,%s,%s" % tuple(params[i + 2:i + 5]), i + 5
def sgr(body):
    global fg, bg, flags
    params = body.split(";") if body else ["0"]
    i = 0
    while i < len(params):
        p = params[i]
        if ":" in p:  # underline style 4:N
            main, sub = p.split(":")[:2]
            if main == "4":
                flags &= ~ALL_UNDERLINES
                flags |= UNDERLINES.get(int(sub or 0), 0)
            i += 1
            continue
        n = int(p or 0)
        if n == 0: fg, bg, flags = "d", "d", 0
        elif n in SIMPLE: flags |= SIMPLE[n]
        elif n == 4: flags = (flags & ~ALL_UNDERLINES) | 8
        elif 30 <= n <= 37: fg = "n%d" % (n - 30)
        elif 90 <= n <= 97: fg = "n%d" % (n - 82)
        elif 40 <= n <= 47: bg = "n%d" % (n - 40)
        elif 100 <= n <= 107: bg = "n%d" % (n - 92)
        elif n == 39: fg = "d"
        elif n == 49: bg = "d"
        elif n in (38, 48, 58):
            value, i = colour(params, i)
            if n == 38: fg = value
            elif n == 48: bg = value
            continue
        # 5 (blink), 53 (overline) and the like are not kept by the terminal core
        i += 1
for line in sys.stdin.read().split("\n")[:-1]:
    runs = []
    for m in re.finditer(r"\x1b\[([0-9;:]*)m|(.)", line, re.S):
        if m.group(1) is not None:
            sgr(m.group(1))
            continue
        style = "%s:%s:%d" % (fg, bg, flags)
        if runs and runs[-1][1] == style: runs[-1][0] += 1
        else: runs.append([1, style])
    print(" ".join("%d:%s" % (n, st) for n, st in runs))
PY


wanted=" ${*:-all} "
while read -r name cols lines _; do
  case $name in ''|'#'*) continue ;; esac
  [[ $wanted == " all " || $wanted == *" $name "* ]] || continue
  out=$scratch/$name.screen
  : > "$out"
  marks=$(cat "$corpus/$name.marks" 2>/dev/null || wc -c < "$corpus/$name.bin")
  for offset in $marks; do
    capture_one "$name" "$cols" "$lines" "$offset" >> "$out"
  done
  mv "$out" "$corpus/$name.screen"
  echo "$name.screen" >&2
done < "$corpus/MANIFEST"
