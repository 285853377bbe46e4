# A small screen: long lines wrap several times and scroll off the top, then a scroll region.
p() { printf "$@"; }
for i in 1 2 3 4 5 6; do p "row $i: %s\r\n" "$(printf '%s' 0123456789abcdefghijklmnopqrstuvwxyz | head -c $((i * 12)))"; done
p '宽字符在窄屏幕上换行宽字符在窄屏幕上换行宽字符\r\n'
p '\033[3;8r\033[8;1H\n\nregion\033[r\033[10;40H!'
