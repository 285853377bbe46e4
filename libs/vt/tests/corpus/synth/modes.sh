# Modes and less common controls: insert mode, new-line mode, REP, relative moves, CNL/CPL,
# saved cursor with attributes and origin mode, strings that must not print, malformed UTF-8,
# sequences cut by controls, huge parameters.
p() { printf "$@"; }
p 'garbage before reset\033c'
p '\033[1;1Hinsert: abcdef\033[1;9H\033[4hXY\033[4l'
p '\033[2;1Hrep: a\033[5b|\033[3;1H\033[20h'
p 'lnm-line\nnext\033[20l'
p '\033[5;1Hhpr\033[5ahere\033[2evpr'
p '\033[9;10Hcnl\033[2Ecpl-target\033[1Fabove'
p '\033[12;1H\033[1;31mred\0337\033[0m plain\033[14;1Hmoved\0338 restored-red\033[m'
p '\033[15;1Htitle:\033]0;window title\007\033]2;other\033\\ok'
p '\033[16;1Hstrings:\033P1$rjunk\033\\\033_apc text\033\\\033^pm text\033\\\033Xsos text\033\\end'
p '\033[17;1Hutf8: [\300\257] [\200] [\342\202] [\355\240\200] [\364\220\200\200] [\xff] ok'
p '\033[18;1Hcut: \033[3\0302;1HX\033[\033[19;5HY'
p '\033[20;1Hcontrol inside: \033[2\r;6HZ'
p '\033[21;1Hhuge: \033[99999999999999999999CR'
p '\033[22;1H\033[?1;12;25;1000;1002;1003;1004;1006;2004h'
p 'modes set\033[?1;1000;1002;1003;1006;2004l'
p '\033[23;5r\033[?6h\033[2;3Horigin\033[?6l\033[r\033[24;1Hbottom\033[?25l'
