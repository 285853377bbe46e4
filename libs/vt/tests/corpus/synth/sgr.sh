# Colour and attribute changes: 16, 256 and truecolor in both ';' and ':' forms, erases in colour.
p() { printf "$@"; }
for i in 0 1 2 3 4 5 6 7; do p "\033[3${i}m f$i \033[4${i}m b$i \033[0m"; done; p '\r\n'
for i in 0 1 2 3 4 5 6 7; do p "\033[9${i}m F$i \033[10${i}m B$i \033[0m"; done; p '\r\n'
for i in $(seq 0 15 255); do p "\033[38;5;${i}m#\033[48;5;${i}m \033[m"; done; p '\r\n'
for i in $(seq 0 16 255); do p "\033[38;2;${i};100;200mX\033[48:2::${i}:0:0mY\033[m"; done; p '\r\n'
p '\033[1mbold\033[22m \033[2mdim\033[22m \033[3mitalic\033[23m \033[4munder\033[24m \033[4:3mcurly\033[4:0m '
p '\033[7minverse\033[27m \033[8mhidden\033[28m \033[9mstrike\033[29m \033[5mblink\033[25m\r\n'
p '\033[41mred background erase to end:\033[K\033[m\r\n'
p '\033[44m\033[J\033[mafter blue erase below\r\n'
p '\033[42mgreen ECH\033[5X\033[m|\r\n'
p '\033[38;5;208;48;5;19mindexed\033[m \033[1;31;42mmulti\033[0m \033[58;2;1;2;3munderline colour\033[59m\r\n'
p '\033[45m\033[3L\033[m\033[12;1Hbelow inserted lines\r\n'
