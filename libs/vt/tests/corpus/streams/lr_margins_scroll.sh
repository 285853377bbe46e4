# Left and right margins for scrolling: SU, SD, IND, RI and the line feed at the bottom margin
# move only the columns inside the margins.
. "$(dirname "$0")/stream.sh"
letter_rows 8 20
p '\033[?69h\033[5;10s\033[2;7r\033[S'
mark
p '\033[2T'
mark
p '\033[7;6H\033D\033D\n'
mark
p '\033[2;6H\033M\033[2;2H\033M\033[7;16H\n'
mark
p '\033[7;10Hwrapped at the margin'
mark
p '\033[?6h\033[1;1H\033[5Srel\033[s\033[r\033[?6l\033[8;1H\n\nfull'
mark
