# DECCOLM on an 80-column screen: ignored until mode 40 allows it; then resetting it clears the
# screen, resets the scroll margins and homes the cursor (the width stays 80).
. "$(dirname "$0")/stream.sh"
for i in 1 2 3 4 5 6 7 8; do p "line $i\r\n"; done
p '\033[2;6r\033[4;70H\033[?3lignored'
mark
p '\033[?40h\033[?6h\033[1;3H\033[?3lhome'
mark
p '\033[8;1Hbottom\n\nscrolled'
mark
p '\033[?40l\033[?3lstill here\033[?40h\033[2;5H中文\033[3;8r\033[?3l'
mark
p '\033[8;79Hxy\033[?3lz'
mark
