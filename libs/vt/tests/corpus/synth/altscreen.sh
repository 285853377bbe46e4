# Alternate screen: 1049 saves the cursor and clears; 47 and 1047 switch without clearing; the
# primary screen comes back unchanged. DECSC/DECRC and charsets (line drawing) on the way.
p() { printf "$@"; }
for i in $(seq 1 30); do p "primary %02d\r\n" "$i"; done
p 'cursor here'
p '\033[?1049h\033[5;5Hon the alternate screen\033[10;1H'
p '\033(0lqqqqk\r\nx    x\r\nmqqqqj\033(B'
p '\033[?1049lback'
p '\0337\033[1;1Hsaved\0338 restored'
p '\033[?47h\033[2;2Halt47\033[?47l'
p '\033[?1047h\033[3;3Halt1047\033[?1047l'
p '\r\n\016ab\017cd \033)0\016lqk\017\r\n'
sleep 1
p '\033[?1049h\033[Hleft open on alt'
