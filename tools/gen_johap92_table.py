#!/usr/bin/env python3
"""Generates encodings/JOHAP92_table.inc, the entries of utf2njh_tbl, and with
--reverse encodings/JOHAP92_reverse_table.inc, the full njh2utf_tbl of the
modules that read JOHAP92. With --bmp-index it writes
encodings/JOHAP92_bmp_index.inc, the Johab code of every BMP value, and with
--decode-index encodings/JOHAP92_decode_index.inc, the UCS value of every
two-byte code: the indices the fast paths read, computed here once rather
than by the compiler on every build.

The table maps UCS values to Johab codes for the 8224 characters of the 1987
repertoire of KS X 1001 that the arithmetic rules of the encoding do not
cover. The cell-to-Unicode assignment is read from the C library's EUC-KR
charmap (row r, cell k is the bytes 0xA0+r 0xA0+k there); the cells where
this module's Johab deliberately differs from EUC-KR are applied on top.

The reverse table inverts every symbol and Hanja entry of the forward table
and adds the 51 modern Hangul letters in the form Johab writes them in the
Hangul region (a consonant as an initial or a final between fill codes, a
vowel between two fill codes); the syllables decode by arithmetic and need no
entries. The letters' roles come from the Unicode names of Python's
unicodedata.

The indices follow the encoding's rules: ASCII stands for itself, the
user-defined row and the syllables are computed, everything else comes from
the tables above. JOHAP92.cpp checks them against the same rules at compile
time.

Usage: gen_johap92_table.py [--reverse | --bmp-index | --decode-index] [-o OUTPUT] [CHARMAP]
Writes to stdout without -o. Exits non-zero with a message when the charmap
does not give the expected repertoire.
"""

import argparse
import gzip
import re
import sys

DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz"

# Cells whose Unicode value differs from the EUC-KR mapping.
SPECIAL_CELLS = {
    (1, 4): 0x30FB,   # katakana middle dot, not U+00B7
    (1, 9): 0x2013,   # en dash, not U+00AD
    (1, 10): 0x2014,  # em dash, not U+2015
    (1, 11): 0x2016,  # double vertical line, not U+2225
    (1, 13): 0xFF5E,  # full-width tilde, not U+223C
    (1, 76): 0x00AB,  # not U+226A
    (1, 77): 0x00BB,  # not U+226B
    (2, 6): 0x02DC,   # small tilde, not U+FF5E
    (2, 16): 0x2236,  # ratio, not U+02D0
    (2, 33): 0x25C9,  # fisheye, not U+2299
}

# Row 2 of the 1987 repertoire ends here; later editions added cells after it.
ROW2_LAST_CELL = 69

SYMBOL_ROW_COUNTS = {1: 94, 2: 69, 3: 94, 4: 94, 5: 68, 6: 68, 7: 79, 8: 91,
                     9: 94, 10: 83, 11: 86, 12: 66}
SYLLABLE_ROWS = range(16, 41)
HANJA_ROWS = range(42, 94)
SYLLABLE_COUNT = 2350
HANJA_COUNT = 4888
TOTAL_COUNT = 8224
GROUP1_BASE = 0x3400

# (first, last, expected entries) of every block that holds keys.
BLOCKS = [
    ("Latin-1 Supplement", 0x0080, 0x00FF, 31),
    ("Latin Extended-A", 0x0100, 0x017F, 18),
    ("Spacing Modifier Letters", 0x02B0, 0x02FF, 7),
    ("Greek", 0x0370, 0x03FF, 48),
    ("Cyrillic", 0x0400, 0x04FF, 66),
    ("General Punctuation", 0x2000, 0x206F, 15),
    ("Superscripts and Subscripts", 0x2070, 0x209F, 6),
    ("Letterlike Symbols", 0x2100, 0x214F, 8),
    ("Number Forms", 0x2150, 0x218F, 26),
    ("Arrows", 0x2190, 0x21FF, 12),
    ("Mathematical Operators", 0x2200, 0x22FF, 33),
    ("Miscellaneous Technical", 0x2300, 0x23FF, 1),
    ("Enclosed Alphanumerics", 0x2460, 0x24FF, 82),
    ("Box Drawing", 0x2500, 0x257F, 68),
    ("Block Elements", 0x2580, 0x259F, 1),
    ("Geometric Shapes", 0x25A0, 0x25FF, 26),
    ("Miscellaneous Symbols", 0x2600, 0x26FF, 19),
    ("CJK Symbols and Punctuation", 0x3000, 0x303F, 17),
    ("Hiragana", 0x3040, 0x309F, 83),
    ("Katakana", 0x30A0, 0x30FF, 87),
    ("Hangul Compatibility Jamo", 0x3130, 0x318F, 94),
    ("Enclosed CJK Letters and Months", 0x3200, 0x32FF, 58),
    ("CJK Compatibility", 0x3300, 0x33FF, 80),
    ("Hangul syllables at U+3400..U+3D2D", 0x3400, 0x3D2D, 2350),
    ("CJK Unified Ideographs", 0x4E00, 0x9FFF, 4620),
    ("CJK Compatibility Ideographs", 0xF900, 0xFAFF, 268),
    ("Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF, 100),
]

MEDIAL_CODE_OFFSETS = [(0, 3), (5, 5), (11, 7), (17, 9)]  # (first index, offset)

LINE_RE = re.compile(r"^<U([0-9A-Fa-f]{4,8})>\s+/x([0-9A-Fa-f]{2})/x([0-9A-Fa-f]{2})\s")


class TableError(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TableError(message)


def syllable_johab_code(u):
    """Johab code of the modern Hangul syllable u (U+AC00..U+D7A3)."""
    check(0xAC00 <= u <= 0xD7A3, "U+%04X is no Hangul syllable" % u)
    s = u - 0xAC00
    initial, medial, final = s // 588, (s % 588) // 28, s % 28
    medial_offset = [off for first, off in MEDIAL_CODE_OFFSETS if medial >= first][-1]
    final_code = final + 1 if final <= 16 else final + 2
    return 0x8000 | (initial + 2) << 10 | (medial + medial_offset) << 5 | final_code


def symbol_area_code(row, cell):
    """Johab code of a cell of rows 1..12 or 42..93."""
    if 1 <= row <= 12:
        lead = 0xD9 + (row - 1) // 2
        first_of_pair = row % 2 == 1
    else:
        check(42 <= row <= 93, "row %d has no symbol-area code" % row)
        lead = 0xE0 + (row - 42) // 2
        first_of_pair = row % 2 == 0
    if first_of_pair:
        second = cell + 0x30 if cell <= 78 else cell + 0x42
    else:
        second = cell + 0xA0
    return lead << 8 | second


def read_cells(path):
    """{(row, cell): UCS value} for every two-byte KS X 1001 cell of the charmap."""
    opener = gzip.open if path.endswith(".gz") else open
    cells = {}
    with opener(path, "rt", encoding="ascii", errors="replace") as charmap:
        for line in charmap:
            match = LINE_RE.match(line)
            if not match:
                continue
            lead, trail = int(match.group(2), 16), int(match.group(3), 16)
            if not (0xA1 <= lead <= 0xFE and 0xA1 <= trail <= 0xFE):
                continue
            cell_pos = (lead - 0xA0, trail - 0xA0)
            check(cell_pos not in cells, "cell %d,%d occurs twice in the charmap" % cell_pos)
            cells[cell_pos] = int(match.group(1), 16)
    return cells


def build_entries(cells):
    entries = {}

    def add(key, value, origin):
        check(key not in entries, "key U+%04X occurs twice (%s)" % (key, origin))
        entries[key] = value

    # Group 1: the syllables in KS X 1001 order, at their early Unicode place.
    syllables = sorted((pos, u) for pos, u in cells.items() if pos[0] in SYLLABLE_ROWS)
    check(len(syllables) == SYLLABLE_COUNT,
          "rows 16..40 hold %d syllables, expected %d" % (len(syllables), SYLLABLE_COUNT))
    for row in SYLLABLE_ROWS:
        in_row = sum(1 for pos, _ in syllables if pos[0] == row)
        check(in_row == 94, "row %d holds %d syllables, expected 94" % (row, in_row))
    for n, ((row, cell), u) in enumerate(syllables):
        add(GROUP1_BASE + n, syllable_johab_code(u), "row %d cell %d" % (row, cell))

    # Groups 2 and 3: symbols and Hanja keyed by their own Unicode value.
    row_counts = {}
    for (row, cell), u in sorted(cells.items()):
        if row in SYLLABLE_ROWS:
            continue
        check(row in SYMBOL_ROW_COUNTS or row in HANJA_ROWS,
              "row %d cell %d lies outside the repertoire" % (row, cell))
        if row == 2 and cell > ROW2_LAST_CELL:
            continue
        u = SPECIAL_CELLS.get((row, cell), u)
        add(u, symbol_area_code(row, cell), "row %d cell %d" % (row, cell))
        row_counts[row] = row_counts.get(row, 0) + 1
    for row, expected in SYMBOL_ROW_COUNTS.items():
        check(row_counts.get(row, 0) == expected,
              "row %d holds %d cells, expected %d" % (row, row_counts.get(row, 0), expected))
    for row in HANJA_ROWS:
        check(row_counts.get(row, 0) == 94,
              "row %d holds %d cells, expected 94" % (row, row_counts.get(row, 0)))
    hanja = sum(row_counts[row] for row in HANJA_ROWS)
    check(hanja == HANJA_COUNT, "rows 42..93 hold %d Hanja, expected %d" % (hanja, HANJA_COUNT))
    for pos in SPECIAL_CELLS:
        check(pos in cells, "special cell %d,%d is missing from the charmap" % pos)
    check(entries.get(0x3164) == symbol_area_code(4, 52), "row 4 cell 52 is not U+3164")

    check(len(entries) == TOTAL_COUNT, "%d entries, expected %d" % (len(entries), TOTAL_COUNT))
    values = list(entries.values())
    check(len(set(values)) == len(values), "a Johab code occurs twice")
    for key in entries:
        check(0x00A1 <= key <= 0xFFE6 and not 0xAC00 <= key <= 0xD7A3 and not 0xF700 <= key <= 0xF8FF,
              "key U+%04X lies where the rules answer" % key)
    for name, first, last, expected in BLOCKS:
        found = sum(1 for key in entries if first <= key <= last)
        check(found == expected, "%s holds %d keys, expected %d" % (name, found, expected))
    in_blocks = sum(expected for _, _, _, expected in BLOCKS)
    check(in_blocks == TOTAL_COUNT, "keys outside the known blocks")
    return sorted(entries.items())


LETTER_FIRST, LETTER_LAST = 0x3131, 0x3163
REVERSE_COUNT = 5874 + 51
FILL_INITIAL_CODE, FILL_MEDIAL_CODE, FILL_FINAL_CODE = 1, 2, 1


def jamo_indices():
    """{jamo name: (role, index)} for the modern conjoining jamo."""
    import unicodedata
    roles = [("CHOSEONG", 0x1100, 19), ("JUNGSEONG", 0x1161, 21), ("JONGSEONG", 0x11A8, 27)]
    found = {}
    for role, first, count in roles:
        for index in range(count):
            name = unicodedata.name(chr(first + index))
            prefix = "HANGUL %s " % role
            check(name.startswith(prefix), "U+%04X is not a %s jamo" % (first + index, role))
            found[(role, name[len(prefix):])] = index
    return found


def letter_fill_code(u, jamo):
    """Johab code of the compatibility letter u in the Hangul region."""
    import unicodedata
    name = unicodedata.name(chr(u))
    check(name.startswith("HANGUL LETTER "), "U+%04X is no Hangul letter" % u)
    short = name[len("HANGUL LETTER "):]
    if ("CHOSEONG", short) in jamo:
        initial_code = jamo[("CHOSEONG", short)] + 2
        return 0x8000 | initial_code << 10 | FILL_MEDIAL_CODE << 5 | FILL_FINAL_CODE
    if ("JONGSEONG", short) in jamo:
        index = jamo[("JONGSEONG", short)] + 1  # final index 0 is "no final"
        final_code = index + 1 if index <= 16 else index + 2
        return 0x8000 | FILL_INITIAL_CODE << 10 | FILL_MEDIAL_CODE << 5 | final_code
    check(("JUNGSEONG", short) in jamo, "U+%04X has no modern jamo role" % u)
    medial = jamo[("JUNGSEONG", short)]
    medial_offset = [off for first, off in MEDIAL_CODE_OFFSETS if medial >= first][-1]
    return 0x8000 | FILL_INITIAL_CODE << 10 | (medial + medial_offset) << 5 | FILL_FINAL_CODE


def build_reverse_entries(forward):
    entries = {}
    for u, code in forward:
        if GROUP1_BASE <= u <= GROUP1_BASE + SYLLABLE_COUNT - 1:
            continue
        entries[code] = u
    jamo = jamo_indices()
    for u in range(LETTER_FIRST, LETTER_LAST + 1):
        code = letter_fill_code(u, jamo)
        check(code not in entries, "fill code 0x%04X occurs twice" % code)
        check(code <= 0xD3FE and (code & 0x3FF) != 0, "fill code 0x%04X lies outside the Hangul region" % code)
        entries[code] = u
    check(len(entries) == REVERSE_COUNT, "%d reverse entries, expected %d" % (len(entries), REVERSE_COUNT))
    return sorted(entries.items())


USER_LEAD = 0xD8
USER_FIRST_UCS = 0xF700
USER_SECOND_BYTES = list(range(0x31, 0x7F)) + list(range(0x91, 0xFF))
SYLLABLE_FIRST, SYLLABLE_LAST = 0xAC00, 0xD7A3
HANGUL_REGION_LAST = 0xD3FE
INDEX_VALUES_PER_LINE = 16


def user_row_codes():
    """{UCS value: Johab code} of the user-defined row, in order."""
    return {USER_FIRST_UCS + k: USER_LEAD << 8 | second for k, second in enumerate(USER_SECOND_BYTES)}


def build_bmp_index(forward):
    """The Johab code of every value U+0000..U+FFFF, 0 where there is none."""
    index = [0] * 0x10000
    for u in range(0x80):
        index[u] = u
    for u, code in user_row_codes().items():
        index[u] = code
    for u in range(SYLLABLE_FIRST, SYLLABLE_LAST + 1):
        index[u] = syllable_johab_code(u)
    for u, code in forward:
        check(index[u] == 0, "U+%04X is both computed and in the table" % u)
        index[u] = code
    return index


def build_decode_index(reverse):
    """The UCS value of every code 0x8000..0xFFFF, 0 where there is none."""
    index = [0] * 0x8000
    for u, code in user_row_codes().items():
        index[code - 0x8000] = u
    for u in range(SYLLABLE_FIRST, SYLLABLE_LAST + 1):
        code = syllable_johab_code(u)
        check(code <= HANGUL_REGION_LAST, "syllable code 0x%04X lies past the Hangul region" % code)
        index[code - 0x8000] = u
    for code, u in reverse:
        check(code >= 0x8000 and index[code - 0x8000] == 0, "code 0x%04X is both computed and in the table" % code)
        index[code - 0x8000] = u
    return index


def render_index(index, first, label, option, charmap_path, what, entry="0x%04X"):
    lines = [
        "// Generated by tools/gen_johap92_table.py %s from %s; do not edit." % (option, charmap_path),
        "// %s, 0 where there is none;" % what,
        "// each line holds %d entries, from the %s its comment names." % (INDEX_VALUES_PER_LINE, label),
    ]
    for start in range(0, len(index), INDEX_VALUES_PER_LINE):
        values = "".join((entry + ",") % v for v in index[start:start + INDEX_VALUES_PER_LINE])
        lines.append("/* %04X */ %s" % (first + start, values))
    return "\n".join(lines) + "\n"


def render(entries, charmap_path):
    lines = [
        "// Generated by tools/gen_johap92_table.py from %s; do not edit." % charmap_path,
        "// The %d entries of utf2njh_tbl: {UCS value, Johab code}, sorted by UCS value." % len(entries),
    ]
    lines += ["{0x%04X, 0x%04X}," % entry for entry in entries]
    return "\n".join(lines) + "\n"


def render_reverse(entries, charmap_path):
    lines = [
        "// Generated by tools/gen_johap92_table.py --reverse from %s; do not edit." % charmap_path,
        "// The %d entries of the full njh2utf_tbl: {Johab code, UCS value}, sorted by Johab code." % len(entries),
    ]
    lines += ["{0x%04X, 0x%04X}," % entry for entry in entries]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Generate the JOHAP92 mapping tables.")
    parser.add_argument("charmap", nargs="?", default=DEFAULT_CHARMAP,
                        help="EUC-KR charmap, gzip-compressed or plain (default: %(default)s)")
    parser.add_argument("-o", "--output", help="file to write (default: stdout)")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--reverse", action="store_true",
                      help="write the reverse table of the decoding modules instead")
    kind.add_argument("--bmp-index", action="store_true",
                      help="write the Johab code of every BMP value instead")
    kind.add_argument("--decode-index", action="store_true",
                      help="write the UCS value of every two-byte code instead")
    args = parser.parse_args()
    try:
        forward = build_entries(read_cells(args.charmap))
        if args.reverse:
            text = render_reverse(build_reverse_entries(forward), args.charmap)
        elif args.bmp_index:
            # B(code): the includer gives the code's bytes in memory order.
            text = render_index(build_bmp_index(forward), 0, "UCS value", "--bmp-index", args.charmap,
                                "The Johab code B(code) of every UCS value U+0000..U+FFFF", "B(0x%04X)")
        elif args.decode_index:
            text = render_index(build_decode_index(build_reverse_entries(forward)), 0x8000, "code",
                                "--decode-index", args.charmap,
                                "The UCS value of every Johab code 0x8000..0xFFFF")
        else:
            text = render(forward, args.charmap)
    except (TableError, OSError) as error:
        print("gen_johap92_table.py: %s" % error, file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "w", encoding="ascii", newline="\n") as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
