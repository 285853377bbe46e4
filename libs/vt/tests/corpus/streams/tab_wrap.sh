# HT, CHT and CBT while a wrap is pending (10 columns): a tab keeps the wrap pending and leaves
# the cursor in the last column; the next character goes to the next line.
. "$(dirname "$0")/stream.sh"
p '0123456789\tX'
mark
p '\033[3;1H0123456789\033[2IY'
mark
p '\033[4;1Habcdefghij\033[ZZ'
mark
# a wide character that ends in the last column, then a tab
p '\033[5;1H12345678中\tW'
mark
# cursor put on the last column (no wrap pending): the tab stays there, the character overwrites
p '\033[6;10H\tQ'
mark
# no tab stops left, wrap pending, then HT and CHT; and with autowrap off
p '\033[3g\033[7;1Hklmnopqrst\t\033[IR\033[?7l\033[8;1Huvwxyz0123\tS\033[?7h'
mark
