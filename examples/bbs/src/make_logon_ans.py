# Makes the sample home's Logon.Ans (CP437) and prints, line by line, how
# wide it is and where its macros start, to check that the labels end where
# the show blinks its values (rows 9 to 15 at column 26, row 17 at 31, the
# prompt on row 24).
#
#   python3 examples/bbs/src/make_logon_ans.py examples/bbs/Logon.Ans
import re, sys
ESC = '\x1b'
def P(n): return '|%02d' % n          # pipe code: colour n on black
def X(code): return '@X' + code        # @X code: attribute in hex
def at(row, col): return ESC + '[%d;%dH' % (row, col)

FONT = {
 'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
 'O': [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
 'G': [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
 'N': ["#...#", "##..#", "##..#", "#.#.#", "#..##", "#..##", "#...#"],
}
def logo_rows(word):
    rows = []
    for r in range(0, 8, 2):
        line = ''
        for i, ch in enumerate(word):
            bm = FONT[ch] + ["....."]
            for c in range(5):
                top, bot = bm[r][c] == '#', bm[r + 1][c] == '#'
                g = '\u2588' if top and bot else '\u2580' if top else '\u2584' if bot else ' '
                line += g * 2
            if i < len(word) - 1: line += '  '
        rows.append(line)
    return rows

lines = []
bar = '\u2591' * 3 + '\u2592' * 3 + '\u2593' * 3
# Row 1: clear both screens and home the cursor (a terminal of today does
# not home it on a clear), a shaded bar.
lines.append('@CLS@' + ESC + '[H' + P(1) + ' ' + bar + P(9) + '\u2580' * 59 + P(1) + bar[::-1])
logo = logo_rows('LOGON')
colours = [15, 11, 3, 9]
for k, row in enumerate(logo):
    lines.append(' ' * 10 + P(colours[k]) + row)
lines.append(' ' * 10 + P(8) + '\u2500' * 20 + P(7) + ' a logon for @BOARDNAME@')
lines.append(X('01') + '  ' + '\u2584' * 76)  # row 7
# Row 8: frame top.
box_l, box_r = 3, 63
lines.append(X('09') + '  \u2554' + '\u2550' * 10 + X('0B') + '[ call ]' + X('09') + '\u2550' * 41 + '\u2557')
labels = [
    (9, 'Date / Time'), (10, 'Board'), (11, 'Caller'), (12, 'Speed'),
    (13, 'Online'), (14, 'Status'), (15, 'Mail waiting')]
for row, label in labels:
    dots = '.' * (25 - 5 - len(label) - 1)
    text = P(9) + '  \u2551 ' + P(3) + label + ' ' + P(1) + dots + ' '
    # Columns 26 to 62 stay blank for the value the show blinks there.
    if row == 11:
        text += P(15) + '@USERNAME@' + at(11, box_r) + P(9) + '\u2551'
    else:
        text += ' ' * (box_r - 26) + P(9) + '\u2551'
    lines.append(text)
lines.append(P(9) + '  \u255a' + '\u2550' * 59 + '\u255d')  # row 16
# Row 17: GO! blinks at column 31.
lines.append(' ' * 10 + P(1) + '\u2591\u2592\u2593' + P(3) + ' logon access ' + P(9) + '\u00bb' + ' ' * 7 + '\u00ab ' + P(1) + '\u2593\u2592\u2591')
lines.append('')  # row 18
lines.append(P(9) + '  \u25a0 ' + P(3) + 'Sysop ........ ' + P(11) + '@SYSOP@' + at(19, 44) + P(9) + '\u25a0 ' + P(3) + 'Node ........ ' + P(11) + '@NODENR@')
lines.append(P(9) + '  \u25a0 ' + P(3) + 'Calls ........ ' + P(11) + '@TOTALSCALLS@' + P(3) + ' in all, ' + P(11) + '@TODAYCALLS@' + P(3) + ' today')
lines.append(P(9) + '  \u25a0 ' + P(3) + 'Conference ... ' + P(11) + '@CONFNAME@' + at(21, 44) + P(9) + '\u25a0 ' + P(3) + 'Time left ... ' + P(11) + '@TIMELEFT@' + P(3) + ' min')
lines.append(P(9) + '  \u25a0 ' + P(3) + 'Calling from . ' + P(11) + '@LOCATION@' + at(22, 44) + P(9) + '\u25a0 ' + P(3) + 'Security .... ' + P(11) + '@SECLEVELS@')
lines.append(X('01') + '  ' + '\u2580' * 76)  # row 23
# Row 24: the prompt blinks at columns 1 to 15; the rest is ours.
lines.append(ESC + '[20C' + P(8) + '\u2500\u2500 ' + P(7) + '@BBSLOCATION@' + P(8) + ' \u2500\u2500 ' + X('03') + 'kit ' + X('0B') + 'v2.66 ' + X('08') + '\u2500\u2500')

assert len(lines) == 24, len(lines)
out = b''
for n, line in enumerate(lines, 1):
    data = line.encode('cp437')
    # Expanded, every pipe code is at most 10 bytes and an @X code 12.
    grown = len(data) + 7 * len(re.findall(rb'\|\d\d', data)) + 8 * len(re.findall(rb'@X..', data))
    assert grown < 200, (n, grown)
    out += data + b'\r\n'
open(sys.argv[1], 'wb').write(out)

# Where the labels land: strip codes and cursor moves, simulate columns.
def visible(line):
    s = re.sub(r'\|\d\d', '', line)
    s = re.sub(r'@X[0-9A-Fa-f]{2}', '', s)
    s = s.replace('@CLS@', '')
    cols = {}
    col = 1
    i = 0
    while i < len(s):
        m = re.match(r'\x1b\[(\d+);(\d+)H', s[i:]) or re.match(r'\x1b\[(\d+)C', s[i:])
        if m:
            col = int(m.group(2)) if m.group(0).endswith('H') else col + int(m.group(1))
            i += len(m.group(0)); continue
        m = re.match(r'@[A-Z]+@', s[i:])
        if m:
            cols[m.group(0)] = col; col += 20; i += len(m.group(0)); continue
        col += 1; i += 1
    return col - 1, cols
for n, line in enumerate(lines, 1):
    width, macros = visible(line)
    print('%2d %3d %s' % (n, width, macros))
