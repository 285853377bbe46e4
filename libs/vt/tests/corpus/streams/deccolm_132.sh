# DECCOLM set on a 132-column screen: with mode 40 it clears, resets the margins and homes.
. "$(dirname "$0")/stream.sh"
for i in 1 2 3 4 5 6; do p "line $i\r\n"; done
p '\033[2;5r\033[3;120H\033[?3hignored'
mark
p '\033[?40h\033[?3hhome'
mark
p '\033[6;1H\nafter'
mark
