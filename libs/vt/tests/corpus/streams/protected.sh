# Protected cells. DECSCA 1 protects against DECSED and DECSEL only; the ISO guarded area
# (ESC V ... ESC W) protects against ED, EL and ECH as well. The kind used last decides how every
# protected cell is treated.
. "$(dirname "$0")/stream.sh"
for i in 1 2 3 4 5 6 7; do p "${i}xxxx\033[1\"qPROT\033[0\"qyyyy\033[2\"qzz\033[0\"q\r\n"; done
p '8\033[1"q中文\033[0"q'
p '\033[1;1H\033[?2K\033[2;1H\033[?K\033[3;12H\033[?1K\033[5;1H\033[?J\033[8;4H\033[?1K'
mark
p '\033[2;1H\033[K\033[3;1H\033[20X\033[7;3H\033[J'
mark
p '\033[2J\033[1;1Haaaaa\033VGUARD\033Wbbbbb\r\n'
p 'ccccc\033VISO\033Wddddd\r\n'
p 'ee\033V中文\033Wff\r\n'
p 'gggg\033VG\033Whhhh\r\n'
p 'iiiiiiii\033VJ\033Wjjjjjjj\r\n'
mark
p '\033[1;1H\033[2K\033[2;1H\033[20X\033[3;4H\033[X\033[4;1H\033[?2K\033[5;6H\033[1J'
mark
p '\033[6;1H\033VL\033Wkk\033[J\033[1;8H\033[0J'
mark
# DECSCA after the guarded area: every protected cell now follows the DEC rules
p '\033[8;1H\033[0"q\033[1;1H\033[K\033[2;3H\033[?K\033[3;1H\033[?2K'
mark
