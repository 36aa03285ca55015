#!/usr/bin/env python3
"""Decoding held against peers run as black boxes, the modules through ctypes.

1. Every byte pair and every ASCII byte decoded by JOHAP92%UCS-4BE, by the C
   library's JOHAB to UCS-4BE and by Python's johab codec: each difference
   falls in a named class whose size is asserted; none is left unexplained.
2. Invalid input among text, by JOHAP92%UTF-8 with invalid input dropped
   (against the C library's //IGNORE and Python's errors="ignore") and
   replaced (against Python's errors="replace"): the same text around it.
   Where a result differs, a code of the input that decodes differently on
   its own (item 1) must explain it. Against the module's own answers for
   single characters, read with each invalid sequence its lead byte alone,
   nothing may differ.
3. Malformed UTF-8 through UTF-8%JOHAP92 with invalid input replaced, against
   Python's UTF-8 decoder with errors="replace": the same number of
   replacements at the same places.

Usage: decoding_peer_test.py MODULE_DIR. Exits 77 (skipped) when a peer is
missing, 1 on a failure.
"""

import ctypes
import random
import sys

BEH_REPLACE_INVALID = 0x2
BEH_DISCARD_ILLEGAL = 0x100
BEH_DISCARD_NON_ID = 0x800
FAILED = ctypes.c_size_t(-1).value
SKIPPED = 77


class Module:
    """One module file: a fresh conversion per call, so no state carries over."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib._icv_open_attr.restype = ctypes.c_void_p
        lib._icv_open_attr.argtypes = [ctypes.c_int, ctypes.c_void_p]
        lib._icv_iconv.restype = ctypes.c_size_t
        lib._icv_iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        lib._icv_close.argtypes = [ctypes.c_void_p]
        lib._icv_iconvstr.restype = ctypes.c_size_t
        lib._icv_iconvstr.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                                      ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
        self.lib = lib

    def convert(self, data, flags=0):
        """The whole input in one call, or None when the call fails."""
        cd = self.lib._icv_open_attr(flags, None)
        return iconv_call(self.lib._icv_iconv, cd, data, lambda: self.lib._icv_close(cd))

    def convert_string(self, data, flags):
        in_left = ctypes.c_size_t(len(data))
        room = 8 * len(data) + 16
        out = ctypes.create_string_buffer(room)
        out_left = ctypes.c_size_t(room)
        r = self.lib._icv_iconvstr(data, ctypes.byref(in_left), out, ctypes.byref(out_left), flags)
        if r == FAILED or in_left.value != 0:
            return None
        return out.raw[:room - out_left.value]


def call_once(call, cd, data):
    """One iconv-style call on the whole input: its result, the input bytes
    it left and the output."""
    src = ctypes.create_string_buffer(data, len(data) + 1)
    in_ptr = ctypes.c_void_p(ctypes.addressof(src))
    in_left = ctypes.c_size_t(len(data))
    room = 8 * len(data) + 16
    out = ctypes.create_string_buffer(room)
    out_ptr = ctypes.c_void_p(ctypes.addressof(out))
    out_left = ctypes.c_size_t(room)
    r = call(cd, ctypes.byref(in_ptr), ctypes.byref(in_left), ctypes.byref(out_ptr), ctypes.byref(out_left))
    return r, in_left.value, out.raw[:room - out_left.value]


def iconv_call(call, cd, data, done):
    r, left, out = call_once(call, cd, data)
    done()
    if r == FAILED or left != 0:
        return None
    return out


def ucs4be_text(data):
    return "".join(chr(int.from_bytes(data[i:i + 4], "big")) for i in range(0, len(data), 4))


def c_library_iconv(to_code, from_code):
    """A decoder through the C library's iconv, or None when it lacks the pair.
    Under //IGNORE the call fails at the end yet converts everything."""
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    libc.iconv_close.argtypes = [ctypes.c_void_p]
    cd = libc.iconv_open(to_code, from_code)
    if cd is None or cd == ctypes.c_void_p(-1).value:
        return None
    ignoring = to_code.endswith(b"//IGNORE")

    def decode(data):
        libc.iconv(cd, None, None, None, None)
        if ignoring:
            return iconv_call_ignoring(libc.iconv, cd, data)
        return iconv_call(libc.iconv, cd, data, lambda: None)
    return decode


def iconv_call_ignoring(call, cd, data):
    """All the input converted, failed or not; None when some is left."""
    _, left, out = call_once(call, cd, data)
    if left != 0:
        return None
    return out.decode("utf-8")


def c_library_johab():
    decode = c_library_iconv(b"UCS-4BE", b"JOHAB")
    if decode is None:
        return None
    return lambda data: (lambda out: None if out is None else ucs4be_text(out))(decode(data))


def python_johab():
    try:
        "".encode("johab")
    except LookupError:
        return None

    def decode(data):
        try:
            return data.decode("johab")
        except UnicodeDecodeError:
            return None
    return decode


# Cells whose Unicode value this module's Johab deliberately gives differently
# from the KS X 1001 mapping of EUC-KR.
TEN_CELLS = {0xD934, 0xD939, 0xD93A, 0xD93B, 0xD93D, 0xD97C, 0xD97D, 0xD9A6, 0xD9B0, 0xD9C1}

# (name, test on the code) of every kind of difference there may be.
CLASSES = [
    ("0x5C, which the C library reads as the won sign", lambda code: code == 0x5C),
    ("the user-defined row, which the peers do not decode", lambda code: code >> 8 == 0xD8),
    ("the modern letters in the symbol area, which the peers do not decode",
     lambda code: 0xDAA1 <= code <= 0xDAD3),
    ("the ten cells of rows 1 and 2", lambda code: code in TEN_CELLS),
    ("later additions to row 2 (after cell 69)", lambda code: 0xD9E6 <= code <= 0xD9FE),
    ("further fill-code forms (a consonant as a final, all fill codes)",
     lambda code: 0x8400 <= code <= 0xD3FF),
]

EXPECTED = {
    "C library JOHAB": [1, 188, 51, 10, 3, 0],
    "Python johab": [0, 188, 51, 10, 2, 17],
}


def check_johab(module_dir, peers):
    """Item 1. Also returns each peer's answer for every input ("ours" for the
    module's), and the inputs each peer decodes otherwise."""
    ours = Module(module_dir + "/JOHAP92%UCS-4BE.so")
    inputs = [bytes([b]) for b in range(0x80)]
    inputs += [bytes([lead, second]) for lead in range(0x80, 0x100) for second in range(0x100)]
    ok = True
    differing = {"ours": set()}
    answers = {"ours": {}}
    for data in inputs:
        mine = ours.convert(data)
        answers["ours"][data] = None if mine is None else ucs4be_text(mine)
    for peer_name, peer in peers:
        counts = [0] * len(CLASSES)
        differing[peer_name] = set()
        answers[peer_name] = {}
        for data in inputs:
            mine = answers["ours"][data]
            theirs = peer(data)
            answers[peer_name][data] = theirs
            if mine == theirs:
                continue
            differing[peer_name].add(data)
            code = int.from_bytes(data, "big")
            for i, (_, belongs) in enumerate(CLASSES):
                if belongs(code):
                    counts[i] += 1
                    break
            else:
                ok = False
                print("%s: unexplained difference at 0x%04X: ours %r, theirs %r" % (peer_name, code, mine, theirs))
        for (name, _), got, want in zip(CLASSES, counts, EXPECTED[peer_name]):
            status = "ok" if got == want else "FAIL"
            ok = ok and got == want
            print("%s: %s: %d differences (expected %d) %s" % (peer_name, name, got, want, status))
    return ok, answers, differing


# Characters for the invalid bytes to stand among: syllables with lead bytes
# across the Hangul region, a symbol, a Hanja, ASCII.
NEIGHBOURS = [b"\x88\x61", b"\x94\x81", b"\xD0\x65", b"\xD3\xBD", b"\xD9\x31", b"\xE0\x31", b"a", b"\n"]
USER_ROW_BAD_SECONDS = [b for b in range(0x100) if not (0x31 <= b <= 0x7E or 0x91 <= b <= 0xFE)]


def invalid_input_classes(ours):
    """(name, inputs) of each kind of invalid input, from the module's answers
    for single characters. Every input starts and ends with ASCII, so a cut
    character at the end plays no part."""
    pairs = [bytes([lead, second]) for lead in range(0x80, 0x100) for second in range(0x100)]

    def around(i, middle):
        return b"A" + middle + NEIGHBOURS[i % len(NEIGHBOURS)] + NEIGHBOURS[(i * 5 + 3) % len(NEIGHBOURS)] + b"."

    stray = [around(k, bytes([lead])) for lead in range(0x80, 0x100) for k in range(len(NEIGHBOURS))]
    non_ascii = [p for p in pairs if p[1] >= 0x80 and ours[p] is None]
    ascii_second = [p for p in pairs if p[1] < 0x80 and ours[p] is None]
    user_row = [around(k, bytes([0xD8, second])) for second in USER_ROW_BAD_SECONDS
                for k in range(len(NEIGHBOURS))]
    return [
        ("a stray byte before a character", stray),
        ("a code without a character, its second byte not ASCII",
         [around(i, p) for i, p in enumerate(non_ascii)]),
        ("a code without a character, its second byte ASCII", [around(i, p) for i, p in enumerate(ascii_second)]),
        ("the user-defined row with a bad second byte", user_row),
        ("two stray bytes before a character", [around(i, bytes([0x80 + i % 128, 0xFF - i % 97]))
                                                for i in range(1024)]),
    ]


def explained(data, differing):
    """Whether a byte or pair of the input decodes otherwise on its own."""
    for i in range(len(data)):
        if data[i] < 0x80:
            if data[i:i + 1] in differing:
                return True
        elif data[i:i + 2] in differing:
            return True
    return False


def lead_byte_alone(data, answers, replacement):
    """The input decoded by a peer's answers for single characters, with each
    invalid sequence its lead byte alone: what the peer gives if it follows
    that rule."""
    out, i = [], 0
    while i < len(data):
        unit = data[i:i + 1] if data[i] < 0x80 else data[i:i + 2]
        text = answers[unit]
        if text is None:
            out.append(replacement)
            i += 1
        else:
            out.append(text)
            i += len(unit)
    return "".join(out)


def check_invalid_input(module_dir, c_ignoring, answers, differing):
    """Item 2: every class against each peer and behaviour. Nothing may be
    left unexplained, most of a class must agree outright, and Python must
    always give up the lead byte alone; the C library gives up both bytes of
    some codes in its own two-byte ranges, which is counted."""
    ours = Module(module_dir + "/JOHAP92%UTF-8.so")

    def ours_with(flags):
        return lambda data: (lambda out: None if out is None else out.decode("utf-8"))(ours.convert(data, flags))

    # (name, peer of item 1, our behaviour, the peer, its replacement, whether
    # the peer must follow the rule itself)
    comparisons = [
        ("the rule over our own characters, dropped", "ours", ours_with(BEH_DISCARD_ILLEGAL),
         lambda data: lead_byte_alone(data, answers["ours"], ""), "", True),
        ("the rule over our own characters, replaced", "ours", ours_with(BEH_REPLACE_INVALID),
         lambda data: lead_byte_alone(data, answers["ours"], "?"), "?", True),
        ("C library JOHAB//IGNORE", "C library JOHAB", ours_with(BEH_DISCARD_ILLEGAL), c_ignoring, "", False),
        ("Python johab ignore", "Python johab", ours_with(BEH_DISCARD_ILLEGAL),
         lambda data: data.decode("johab", errors="ignore"), "", True),
        ("Python johab replace", "Python johab", ours_with(BEH_REPLACE_INVALID),
         lambda data: data.decode("johab", errors="replace").replace("\uFFFD", "?"), "?", True),
    ]
    ok = True
    for class_name, inputs in invalid_input_classes(answers["ours"]):
        for peer_name, table, mine, theirs, replacement, must_follow in comparisons:
            agree = other_rule = explained_count = 0
            for data in inputs:
                got, want = mine(data), theirs(data)
                if got == want:
                    agree += 1
                elif want != lead_byte_alone(data, answers[table], replacement):
                    other_rule += 1
                    if must_follow:
                        ok = False
                        print("%s: %s: %s: the peer gives up more than the lead byte: %r" %
                              (peer_name, class_name, data.hex(), want))
                elif explained(data, differing[table]):
                    explained_count += 1
                else:
                    ok = False
                    print("%s: %s: %s: ours %r, theirs %r" % (peer_name, class_name, data.hex(), got, want))
            enough = agree * 2 > len(inputs)
            ok = ok and enough
            print("%s: %s: %d inputs, %d agree, %d where the peer gives up more than the lead byte, "
                  "%d where a code decodes otherwise %s" %
                  (peer_name, class_name, len(inputs), agree, other_rule, explained_count, "ok" if enough else "FAIL"))
    return ok


def malformed_utf8(rng):
    """Text of characters with a Johab code, ASCII and broken sequences."""
    pieces = ["a", " ", "\n", "가", "힣", "ㄱ", "一", "\u00A1", "\u3000"]
    broken = [b"\x80", b"\xBF", b"\xC0", b"\xC1", b"\xC2", b"\xE0\x80", b"\xE0\xA0", b"\xED\xA0\x80",
              b"\xEA\xB0", b"\xF0\x8F\xBF\xBF", b"\xF4\x90\x80\x80", b"\xF5", b"\xFF", b"\xF0\x9F\x98",
              b"\xF1\x80\x80", b"\xEF\xBF"]
    out = b"a"  # never a byte-order mark at the start
    for _ in range(rng.randrange(1, 24)):
        if rng.randrange(3) == 0:
            out += rng.choice(broken)
        elif rng.randrange(8) == 0:
            out += bytes([rng.randrange(0x80, 0x100)])
        else:
            out += rng.choice(pieces).encode("utf-8")
    return out


def check_utf8(module_dir):
    to_johab = Module(module_dir + "/UTF-8%JOHAP92.so")
    from_johab = Module(module_dir + "/JOHAP92%UTF-8.so")
    has_code = {}

    def johab_can_hold(c):
        # Random bytes may form characters without a Johab code, which the
        # module writes as "?" too; the comparison is about the invalid input.
        if c not in has_code:
            has_code[c] = bool(to_johab.convert(c.encode("utf-8"), BEH_DISCARD_NON_ID))
        return has_code[c]

    rng = random.Random(20261221)
    mismatches = 0
    replacements = 0
    for _ in range(20000):
        data = malformed_utf8(rng)
        decoded = data.decode("utf-8", errors="replace").replace("\uFFFD", "?")
        expected = "".join(c if johab_can_hold(c) else "?" for c in decoded)
        johab = to_johab.convert_string(data, BEH_REPLACE_INVALID)
        got = None if johab is None else from_johab.convert(johab)
        got = None if got is None else got.decode("utf-8")
        replacements += expected.count("?")
        if got != expected:
            mismatches += 1
            if mismatches <= 5:
                print("UTF-8: %r: ours %r, Python %r" % (data, got, expected))
    print("UTF-8: %d mismatches, %d replacements compared" % (mismatches, replacements))
    return mismatches == 0 and replacements > 0


def main():
    module_dir = sys.argv[1]
    peers = [(name, decode) for name, decode in (("C library JOHAB", c_library_johab()),
                                                 ("Python johab", python_johab())) if decode]
    if len(peers) < 2:
        print("a peer is missing: the C library's JOHAB or Python's johab codec")
        return SKIPPED
    ok, answers, differing = check_johab(module_dir, peers)
    c_ignoring = c_library_iconv(b"UTF-8//IGNORE", b"JOHAB")
    if c_ignoring is None:
        print("the C library's JOHAB decodes to UCS-4BE but not to UTF-8//IGNORE")
        return SKIPPED
    ok = check_invalid_input(module_dir, c_ignoring, answers, differing) and ok
    ok = check_utf8(module_dir) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
