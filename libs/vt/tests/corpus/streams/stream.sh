# Sourced by the stream scripts, which write their bytes straight into the recording (no
# program, no pseudo-terminal): `p` appends printf output to $1.bin, `mark` makes the bytes so
# far a checkpoint in $1.marks. The end of the recording is a checkpoint too (record_all.sh).
out=$1
: > "$out.bin"
: > "$out.marks"
p() { printf "$@" >> "$out.bin"; }
mark() { stat -c %s "$out.bin" >> "$out.marks"; }
# letter_rows N COLUMNS: N full rows, each its number and then the alphabet from a letter of its
# own on, so that moved parts of rows show where they came from.
letter_rows() {
  local abc=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz i
  for i in $(seq 1 "$1"); do p "$i${abc:$((i * 3)):$(($2 - 1))}"; done
}
