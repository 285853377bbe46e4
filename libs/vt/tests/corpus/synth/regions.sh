# Scroll regions, index and reverse index, insert/delete lines and characters, origin mode.
p() { printf "$@"; }
for i in $(seq 1 24); do p "line %02d the quick brown fox\r\n" "$i"; done
p '\033[5;15r'             # region rows 5..15
p '\033[15;1H\n\n\nscrolled-in'
p '\033[5;1H\033MRI at top of region'
p '\033[8;1H\033[2Linserted-two'
p '\033[10;1H\033[3M'
p '\033[12;5H\033[4@<ins>'
p '\033[13;5H\033[6P'
p '\033[14;10H\033[3X'
p '\033[2S\033[1T'
p '\033[?6h\033[1;1Horigin-home\033[20;1Hclamped-bottom'
p '\033[?6l\033[r'
p '\033[1;1H\033[2Kfirst row rewritten'
p '\033[3;20H\033[1K<'
p '\033[20;30H\033[0J'
p '\033[22;1Hend\033[24;80H'
