# Double-width and double-height lines (ESC # 3/4/6, back to single width with ESC # 5): such a
# line holds half the columns; the cursor stops and wraps there. Later text shows which lines are
# still double width: on those it wraps after 10 columns.
. "$(dirname "$0")/stream.sh"
p 'single line here\r\n\033#6double width wraps\r\n\033#3top half\r\n\033#4bottom half\r\n'
mark
# a line made double width with text beyond the half; cursor moves past the half
p '\033[1;1H\033#6\033[1;15HX\033[2;9H\033[5CY'
mark
# wide characters: four fit, a fifth at the half wraps; a pending wrap at the half
p '\033[6;1H\033#6中文字符\033[7;1H\033#6abcdefghij'
mark
p '\033[6;9H中\033[7;1H\033#5K'
mark
# erasing a line: EL 2, EL 0, EL 1 on double-width lines, then text to show their width
p '\033[3;1H\033#6\033[2K0123456789abc\033[4;5H\033[K0123456789\033[5;1H\033#6\033[5;3H\033[1K0123456789'
mark
p '\033[8;1H\033#6\033[?7lno-wrap-on-this-line\033[?7h'
mark
# DECALN and ED reset the line widths
p '\033[1;1H\033#8\033[1;5H0123456789abcdefghij'
mark
p '\033[2;1H\033#6\033[2J\033[2;15Hafter erase'
mark
