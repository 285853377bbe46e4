# Wide, zero-width and astral characters: CJK, emoji, combining marks, and wide characters that
# meet the right margin or get half overwritten.
p() { printf "$@"; }
p 'CJK: 日本語のテキスト 中文 한국어\r\n'
p 'Emoji: \360\237\230\200 \360\237\221\215 \360\237\232\200 end\r\n'
p 'Combining: e\314\201 a\314\200 o\314\210\314\201 n\314\203|\r\n'
p 'Mixed: a中b文c\360\237\230\200d\r\n'
# wide character written at the last column: it cannot fit and wraps
p '\033[6;79H中X\r\n'
p '\033[8;1H漢字漢字漢字\033[8;2HZ\033[8;5HQ\r\n'
# overwrite the right half, then the left half
p '\033[10;1H寿司\033[10;4H-\033[10;1H+\r\n'
# insert and delete characters inside wide text
p '\033[11;1H一二三四\033[11;3H\033[2@\033[12;1H一二三四\033[12;3H\033[1P\r\n'
# zero-width joiner and variation selector after simple characters
p '\033[13;1H\342\235\244\357\270\217 heart, \342\230\272 smile\r\n'
p '\033[14;1HFullwidth: ＡＢＣ１２３\r\n'
p '\033[15;1HTab then wide:\t中\tend\r\n'
# a wide character that arrives with the cursor on the last column, with and without autowrap
p '\033[17;80H中\033[19;80H\033[?7l文\033[?7h'
p '\033[20;79H字字\033[22;1H'
