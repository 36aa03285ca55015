#!/usr/bin/env python3
"""Builds translit/translit_table.inc, the transliteration plug-in's table.

For every BMP character that JOHAP92 cannot represent, the table gives the
nearest text that it can: the compatibility decomposition (NFKD) with the
combining marks dropped, Hangul recomposed, and the few mappings that
decomposition does not know (typographic punctuation, currency signs,
conjoining and half-width jamo) from the lists below. A character gets an
entry only when every value of its answer has a JOHAP92 code.

What JOHAP92 can represent comes from encodings/JOHAP92_table.inc (lines of
"{0xUNICODE, 0xJOHAB},") plus the ranges that the encoding computes (ASCII,
the Hangul syllables and the user-defined row), which it reads from
encodings/JOHAP92_computed_ranges.inc (lines of "{0xFIRST, 0xLAST},"), the
file the encoding's own header includes.

Usage: gen_translit_table.py [--johap-table PATH] [--computed-ranges PATH] [--output PATH|-]
"""

import argparse
import os
import re
import sys
import unicodedata

MAX_ANSWER = 8  # values the engine's buffer holds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_JOHAP_TABLE = os.path.join(ROOT, "encodings", "JOHAP92_table.inc")
DEFAULT_COMPUTED_RANGES = os.path.join(ROOT, "encodings", "JOHAP92_computed_ranges.inc")
DEFAULT_OUTPUT = os.path.join(ROOT, "translit", "translit_table.inc")

# Mappings that decomposition does not give. Keys JOHAP92 already has are
# dropped by the representability check, so the list may name the whole
# family of a sign without knowing the repertoire by heart.
HAND_MAPPINGS = {
    # Quotation marks and primes.
    0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'",
    0x201C: '"', 0x201D: '"', 0x201E: '"', 0x201F: '"',
    0x2032: "'", 0x2035: "`", 0x2039: "<", 0x203A: ">",
    0x02B9: "'", 0x02BA: '"', 0x02BB: "'", 0x02BC: "'", 0x02BD: "'",
    0x02C6: "^", 0x02C8: "'", 0x02CB: "`", 0x02D0: ":",
    # Dashes and hyphens. U+2015 is the cell that JOHAP92 gives to U+2014.
    0x00AD: "-", 0x2010: "-", 0x2012: "-", 0x2013: "-", 0x2014: "-",
    0x2015: "\u2014", 0x2043: "-", 0x2212: "-", 0x2E3A: "--", 0x2E3B: "---",
    # Other punctuation. U+00B7 is the cell that JOHAP92 gives to U+30FB.
    0x00B7: "\u30FB", 0x2022: "*", 0x2027: "\u30FB", 0x2044: "/", 0x2215: "/",
    0x2216: "\\", 0x2217: "*", 0x2223: "|", 0x2225: "\u2016", 0x223C: "~",
    0x226A: "<<", 0x226B: ">>", 0x2299: "\u25C9",
    # Signs.
    0x00A9: "(C)", 0x00AE: "(R)", 0x2117: "(P)",
    # Currency: the full-width signs are the ones KS X 1001 has.
    0x00A2: "\uFFE0", 0x00A3: "\uFFE1", 0x00A5: "\uFFE5", 0x20A9: "\uFFE6",
    0x00AC: "\uFFE2", 0x00A6: "\uFFE4", 0x20AC: "EUR",
    # Conjoining fillers have no letter of their own; the filler is the nearest.
    0x115F: "\u3164", 0x1160: "\u3164",
}

JAMO_ROLES = ("HANGUL CHOSEONG ", "HANGUL JUNGSEONG ", "HANGUL JONGSEONG ")


def read_pairs(path):
    """The pairs of a C table file's lines "{0xA, 0xB},", in order."""
    entry = re.compile(r"\{\s*0x([0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)\s*\}")
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = entry.search(line)
            if m:
                pairs.append((int(m.group(1), 16), int(m.group(2), 16)))
    if not pairs:
        sys.exit(f"{path}: no table entries found")
    return pairs


def representable_set(johap_table, computed_ranges):
    codes = {key for key, _ in read_pairs(johap_table)}
    for lo, hi in read_pairs(computed_ranges):
        codes.update(range(lo, hi + 1))
    return codes


def jamo_mappings(representable):
    """Conjoining jamo to the compatibility letter JOHAP92 has.

    First the inverse of the letters' own decompositions (U+3131 decomposes
    to U+1100), then, for the forms that no letter decomposes to (the finals
    mostly), the letter of the same name.
    """
    mapping = {}
    for letter in range(0x3131, 0x318F):
        if letter not in representable:
            continue
        decomposed = unicodedata.normalize("NFKD", chr(letter))
        if len(decomposed) == 1:
            mapping.setdefault(ord(decomposed), chr(letter))
    for cp in range(0x10000):
        name = unicodedata.name(chr(cp), "")
        role = next((r for r in JAMO_ROLES if name.startswith(r)), None)
        if role is None or cp in mapping:
            continue
        try:
            letter = unicodedata.lookup("HANGUL LETTER " + name[len(role):])
        except KeyError:
            continue
        if ord(letter) in representable:
            mapping[cp] = letter
    return mapping


def is_mark(ch):
    return unicodedata.combining(ch) != 0 or unicodedata.category(ch) in ("Mn", "Me")


def decomposed_answer(ch):
    """NFKD without combining marks, Hangul jamo recomposed to syllables."""
    decomposed = unicodedata.normalize("NFKD", ch)
    stripped = "".join(c for c in decomposed if not is_mark(c))
    if decomposed == ch:
        return None
    # A spacing accent leaves only its space behind: that is no text.
    if stripped.strip(" ") == "" and unicodedata.category(ch) != "Zs":
        return None
    return unicodedata.normalize("NFC", stripped)


def answer_for(cp, extra, representable):
    ch = chr(cp)
    text = extra.get(cp)
    if text is None:
        text = decomposed_answer(ch)
        if text is None:
            return None
        # The pieces of a decomposition may themselves need a mapping (the
        # fraction slash of U+00BD, the conjoining jamo of U+FFA1).
        text = "".join(c if ord(c) in representable else extra.get(ord(c), c) for c in text)
    values = [ord(c) for c in text]
    if not 1 <= len(values) <= MAX_ANSWER:
        return None
    if any(v not in representable for v in values):
        return None
    return values


def build_table(representable):
    extra = dict(jamo_mappings(representable))
    extra.update(HAND_MAPPINGS)
    table = []
    for cp in range(0x10000):
        if cp in representable or 0xD800 <= cp <= 0xDFFF:
            continue
        values = answer_for(cp, extra, representable)
        if values is not None:
            table.append((cp, values))
    return table


def describe(cp):
    name = unicodedata.name(chr(cp), "")
    return name.lower() if name else f"U+{cp:04X}"


def render(table):
    lines = [
        "// Generated by tools/gen_translit_table.py from Python's unicodedata,",
        "// encodings/JOHAP92_table.inc and encodings/JOHAP92_computed_ranges.inc.",
        "// Do not edit: rerun the script.",
        f"// Unicode data version: {unicodedata.unidata_version}",
        "// Entries: {key, number of values, {values}}, sorted by key.",
    ]
    for cp, values in table:
        body = ", ".join(f"0x{v:04X}" for v in values)
        lines.append(f"{{0x{cp:04X}, {len(values)}, {{{body}}}}},  // {describe(cp)}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--johap-table", default=DEFAULT_JOHAP_TABLE)
    parser.add_argument("--computed-ranges", default=DEFAULT_COMPUTED_RANGES)
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="file to write, '-' for stdout")
    args = parser.parse_args()

    representable = representable_set(args.johap_table, args.computed_ranges)
    text = render(build_table(representable))
    if args.output == "-":
        sys.stdout.write(text)
    else:
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
