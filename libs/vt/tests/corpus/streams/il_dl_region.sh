# IL and DL act only inside the scroll region (nothing with the cursor outside it) and leave the
# cursor in the left column.
. "$(dirname "$0")/stream.sh"
for i in 1 2 3 4 5 6 7 8; do p "row $i abcdefghijklmn"; done
p '\033[3;6r\033[1;5H\033[2L\033[8;5H\033[M'
mark
p '\033[4;9H\033[L|\033[5;12H\033[2M|'
mark
p '\033[3;20H\033[5L\033[6;1H\033[9M'
mark
# with a wrap pending, inside and outside the region
p '\033[4;20Hx\033[Ly\033[7;20Hx\033[Lz\033[2;20Hx\033[Mw'
mark
p '\033[r\033[1;1H\033[L\033[8;3H\033[M'
mark
