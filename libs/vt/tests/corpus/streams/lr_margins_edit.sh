# Left and right margins for the editing functions: ICH, DCH, ECH, IL, DL act inside the margins
# and do nothing with the cursor outside them; IL and DL put the cursor on the left margin.
. "$(dirname "$0")/stream.sh"
letter_rows 8 20
p '\033[?69h\033[6;15s\033[2;6r\033[1;8H\033[3@'
mark
p '\033[2;8H\033[3P\033[3;3H\033[2@\033[3;17H\033[2P'
mark
p '\033[4;10H\033[2L\033[5;9H\033[1M|'
mark
p '\033[4;2H\033[2L\033[4;18H\033[M\033[7;8H\033[L\033[1;8H\033[M'
mark
p '\033[8;5H\033[20X\033[?69l\033[7;1H\033[2Lnomargins'
mark
