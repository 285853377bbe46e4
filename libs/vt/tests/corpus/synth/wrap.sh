# Autowrap at the right margin, pending wrap cancelled by movement, DECAWM off, tabs and tab stops.
p() { printf "$@"; }
# Fill with E (DECALN), then wipe rows 1..22; rows 23 and 24 keep the pattern.
p '\033#8\033[22;80H\033[1J\033[H'
p '%s' "$(printf 'abcdefghij%.0s' 1 2 3 4 5 6 7 8 9)"; p '\r\n'
p '\033[3;75H0123456789wrapped'
p '\033[5;80HX\rY\r\n'
p '\033[6;80HZ\033[1CW\r\n'
p '\033[?7l\033[8;70Hno-autowrap-here-so-the-end-is-overwritten\033[?7h\r\n'
p '\033[10;1Ha\tb\tc\td\te\r\n'
p '\033[3g\033[11;5H\033H\033[11;20H\033H\033[11;1H1\t2\t3\t4\r\n'
p '\033[12;1H\033[2Itwo-tabs\033[12;40H\033[1Zback\r\n'
p '\033[13;1H\033[?7l\033[13;75Hnowrap\033[?7h'
p '\033[14;1H\033[77Ctail\033[15;1H\033[Ghome-column'
p '\033[17;3H\033[5Dleft-clamped\033[18;1H\033[200Cright-clamped'
p '\033[20;1H\033[4;10fHVP\033[21d\033[30`col30\033[22;1Hdone'
p '\033[23;1H\033[Kafter DECALN'
