# REP repeats the preceding graphic character only right after it: any control function in
# between (another REP included) ends the chance.
. "$(dirname "$0")/stream.sh"
p '+\033[b\033[3b'
mark
p '\033[2;1HA\033[3bB\033[1m\033[2b\033[m'
mark
p '\033[3;1H中\033[2b|e\314\201\033[2b|'
mark
p '\033[4;1Hx\r\033[2b|\033[5;1HQ\0337\033[2b|\033(0q\033[4b\033(B'
mark
p '\033[6;1H\tZ\033[2b|\033[6;17Habc\033[3b'
mark
p '\033[8;1HY\033[999b'
mark
