#!/usr/bin/env bash
# Regenerates the reference screens of the replay corpus: every NAME.bin of
# libs/vt/tests/corpus/MANIFEST is played, byte for byte, into a tmux pane of the recorded size
# (status line off, output post-processing off). At every checkpoint of NAME.marks (byte offsets
# written by the recorder; the last one is the whole file) the pane is saved into NAME.screen as
#   screen OFFSET COLUMNS LINES
#   cursor ROW COLUMN        (0-based, as tmux reports it)
#   alt 0|1                  (alternate screen active)
#   then exactly LINES rows of text, trailing blanks trimmed (wide characters once, no spacer).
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
  t kill-session -t "$pane"
  printf 'screen %s %s %s\ncursor %s %s\nalt %s\n' "$offset" "$cols" "$lines" "$cy" "$cx" "$alt"
  cat "$rows"
}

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
