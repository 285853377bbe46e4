#!/usr/bin/env bash
# Re-records the replay corpus: builds the fixtures (files, a directory of file types, a small git
# repository) under a scratch directory, then runs every case of MANIFEST through tools/record_pty.py.
# Usage: record_all.sh [CASE...]   (default: every case). Then run tools/record_xterm.py and
# tools/capture_tmux.sh on the same cases (the vttest cases get their xterm screens here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
work=${VT_RECORD_DIR:-/tmp/vt-record}
rm -rf "$work" && mkdir -p "$work/home"

# Fixed environment so re-runs give the same bytes where the programs allow it.
export HOME=$work/home LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC PS1='\$ ' HISTFILE=/dev/null
export LESSHISTFILE=- PAGER=less MANPAGER=less GIT_PAGER=cat PYTHONSTARTUP= SHELL=/bin/bash
unset LS_COLORS LESS MANWIDTH PROMPT_COMMAND VIMINIT EDITOR || true

# A text file for vim: numbered lines.
for i in one two three four five six seven eight nine ten eleven twelve; do
  echo "line $i: the quick brown fox jumps over the lazy dog"
done > "$work/edit.txt"
printf '中文字符和 English mixed\n日本語のテキストです\nwith accents: café naïve über\n한국어 문장 하나\nplain ascii line\n' > "$work/wide.txt"
# A long file for less.
for i in $(seq 1 150); do printf 'line %04d %s\n' "$i" "$(printf 'x%.0s' $(seq 1 $((i % 60))))"; done > "$work/long.txt"
printf 'set nocompatible number ruler laststatus=2 noswapfile viminfo=\nsyntax on\n' > "$work/vimrc"

# A directory with several file types for ls.
d=$work/ls
mkdir -p "$d/subdir" "$d/other dir" "$d/sticky" && chmod 1777 "$d/sticky"
touch "$d/plain.txt" "$d/archive.tar.gz" "$d/picture.jpg" "$d/song.mp3" "$d/notes.md"
printf '#!/bin/sh\n' > "$d/run.sh" && chmod +x "$d/run.sh"
ln -s plain.txt "$d/link" && ln -s missing "$d/broken"
mkfifo "$d/pipe"
find "$d" -exec touch -h -d '2024-01-02 03:04:05' {} +

# A git repository with a branch and a merge, fixed identities and dates.
g=$work/repo
export GIT_AUTHOR_NAME=Dev GIT_AUTHOR_EMAIL=dev@example.org GIT_COMMITTER_NAME=Dev GIT_COMMITTER_EMAIL=dev@example.org
git init -q -b main "$g"
n=0
commit() { n=$((n + 1)); echo "$n" >> "$g/file$2"; git -C "$g" add -A
  GIT_AUTHOR_DATE="2024-01-0$1T12:00:00Z" GIT_COMMITTER_DATE="2024-01-0$1T12:00:00Z" git -C "$g" commit -q -m "$3"; }
commit 1 a "Initial commit"
commit 2 a "Add the first feature"
git -C "$g" checkout -q -b topic
commit 3 b "Topic work"
commit 4 b "More topic work"
git -C "$g" checkout -q main
commit 5 c "Fix on main"
GIT_AUTHOR_DATE=2024-01-06T12:00:00Z GIT_COMMITTER_DATE=2024-01-06T12:00:00Z git -C "$g" merge -q --no-ff -m "Merge topic" topic
commit 7 a "After the merge"
git -C "$g" tag v1.0

rec() {  # rec NAME COLS LINES KEYS -- PROGRAM...
  local name=$1 cols=$2 lines=$3 keys=$4; shift 5
  local script=()
  [ "$keys" != - ] && script=(--script "$here/keys/$keys.keys")
  /usr/bin/python3 "$root/tools/record_pty.py" --cols "$cols" --lines "$lines" --out "$here/$name.bin" \
    "${script[@]}" --cwd "$work" -- "$@"
}

wanted=" ${*:-all} "
while read -r name cols lines _; do
  case $name in ''|'#'*) continue ;; esac
  [[ $wanted == " all " || $wanted == *" $name "* ]] || continue
  case $name in
    bash_readline) rec "$name" "$cols" "$lines" bash_readline -- bash --norc --noprofile -i ;;
    vim_edit) rec "$name" "$cols" "$lines" vim_edit -- vim -u "$work/vimrc" -N edit.txt ;;
    vim_wide) rec "$name" "$cols" "$lines" vim_wide -- vim -u NONE -N wide.txt ;;
    less_page) rec "$name" "$cols" "$lines" less_page -- less long.txt ;;
    man_ls) rec "$name" "$cols" "$lines" man_ls -- man ls ;;
    top) rec "$name" "$cols" "$lines" top -- top -d 0.5 ;;
    htop) rec "$name" "$cols" "$lines" htop -- bash -c 'exec htop -d 5 -p $$' ;;
    python_repl) rec "$name" "$cols" "$lines" python_repl -- /usr/bin/python3 -q ;;
    ls_color) rec "$name" "$cols" "$lines" - -- bash -c \
      'cd ls && ls --color=always && ls -l --color=always --time-style=long-iso && ls -F --color=always' ;;
    git_log) rec "$name" "$cols" "$lines" - -- bash -c \
      'cd repo && git log --graph --color=always --decorate --all --date=iso && git log --graph --oneline --color=always --all' ;;
    vttest_*) /usr/bin/python3 "$root/tools/record_vttest.py" "$name" ;;
    synth_*) rec "$name" "$cols" "$lines" "$([ -e "$here/keys/$name.keys" ] && echo "$name" || echo -)" -- bash "$here/synth/${name#synth_}.sh" ;;
    *) if [ -f "$here/streams/$name.sh" ]; then
         bash "$here/streams/$name.sh" "$here/$name"
         size=$(stat -c %s "$here/$name.bin")
         [ "$(tail -n 1 "$here/$name.marks")" = "$size" ] || echo "$size" >> "$here/$name.marks"
       else
         echo "record_all.sh: no recipe for $name" >&2; exit 1
       fi ;;
  esac
done < "$here/MANIFEST"
