# Left and right margins (DECLRMM, DECSLRM) for printing and cursor addressing: text wraps at the
# right margin back to the left one, origin mode addresses inside the margins, CUP and the
# relative moves stop at them; CSI s is SCOSC while DECLRMM is off.
. "$(dirname "$0")/stream.sh"
p '\033#8\033[?69h\033[5;12s\033[1;1Habcdefghijklmnop'
mark
p '\033[3;5Hwrapping at the right margin'
mark
p '\033[?6h\033[1;1HO\033[2;30HR\033[99;1HB\033[?6l'
mark
p '\033[7;8H\033[20CX\033[7;8H\033[20DY\033[8;3H\033[20DZ\033[8;15H\033[20CW'
mark
# wide characters meeting the right margin, and a pending wrap at it
p '\033[2J\033[1;5H中文字符\033[2;11H中\033[3;5Habcdefg\033[4;12Hx'
mark
p '\033[?69l\033[5;5H\033[s\033[6;6H\033[uS\033[?69h\033[9s\033[6;1Hfrom nine'
mark
