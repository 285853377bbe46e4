# DECRST 1049 restores the cursor saved by DECSET 1049 or DECSC, also when the alternate screen
# is left twice or was never entered; the saved charset comes back with it.
. "$(dirname "$0")/stream.sh"
p 'primary\033[2;3H\0337\033[4;5H\033[?1049lA'
mark
p '\033[3;4H\033[?1049h\033[5;6Halt\033[?1049lB'
mark
p '\033[1;10H\033[?1049lC'
mark
p '\033[6;1H\033(0\0337\033(B\033[1;1H\033[?1049lqqq'
mark
p '\033(B\033[?1049h\033[2;2H\0337\033[?1049l\033[5;15HD\0338E'
mark
p '\033[?1049h\033[6;6H\033[?1047l\033[?1048lF\033[1;18H\033[?1048h\033[?1049h\033[?1049lG'
mark
