#!/usr/bin/env python3
"""Decoding held against peers run as black boxes, the modules through ctypes.

1. Every byte pair and every ASCII byte decoded by JOHAP92%UCS-4BE, by the C
   library's JOHAB to UCS-4BE and by Python's johab codec: each difference
   falls in a named class whose size is asserted; none is left unexplained.
2. Malformed UTF-8 through UTF-8%JOHAP92 with invalid input replaced, against
   Python's UTF-8 decoder with errors="replace": the same number of
   replacements at the same places.

Usage: decoding_peer_test.py MODULE_DIR. Exits 77 (skipped) when a peer is
missing, 1 on a failure.
"""

import ctypes
import random
import sys

BEH_REPLACE_INVALID = 0x2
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


def iconv_call(call, cd, data, done):
    src = ctypes.create_string_buffer(data, len(data) + 1)
    in_ptr = ctypes.c_void_p(ctypes.addressof(src))
    in_left = ctypes.c_size_t(len(data))
    room = 8 * len(data) + 16
    out = ctypes.create_string_buffer(room)
    out_ptr = ctypes.c_void_p(ctypes.addressof(out))
    out_left = ctypes.c_size_t(room)
    r = call(cd, ctypes.byref(in_ptr), ctypes.byref(in_left), ctypes.byref(out_ptr), ctypes.byref(out_left))
    done()
    if r == FAILED or in_left.value != 0:
        return None
    return out.raw[:room - out_left.value]


def ucs4be_text(data):
    return "".join(chr(int.from_bytes(data[i:i + 4], "big")) for i in range(0, len(data), 4))


def c_library_johab():
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    libc.iconv_close.argtypes = [ctypes.c_void_p]
    cd = libc.iconv_open(b"UCS-4BE", b"JOHAB")
    if cd is None or cd == ctypes.c_void_p(-1).value:
        return None

    def decode(data):
        libc.iconv(cd, None, None, None, None)
        out = iconv_call(libc.iconv, cd, data, lambda: None)
        return None if out is None else ucs4be_text(out)
    return decode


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
    ours = Module(module_dir + "/JOHAP92%UCS-4BE.so")
    inputs = [bytes([b]) for b in range(0x80)]
    inputs += [bytes([lead, second]) for lead in range(0x80, 0x100) for second in range(0x100)]
    ok = True
    for peer_name, peer in peers:
        counts = [0] * len(CLASSES)
        for data in inputs:
            mine = ours.convert(data)
            mine = None if mine is None else ucs4be_text(mine)
            theirs = peer(data)
            if mine == theirs:
                continue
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
    ok = check_johab(module_dir, peers)
    ok = check_utf8(module_dir) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
