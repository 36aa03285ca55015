#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small hand-made inputs in each harness's layout (see the
comments at the top of the harnesses); rerun after changing a layout."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Behaviour bits.
SKIP_NUL, REPLACE_INVALID = 0x1, 0x2
DISCARD_ILLEGAL, HEX_ILLEGAL, UNHEX_ILLEGAL = 0x100, 0x200, 0x400
DISCARD_NON_ID, HEX_NON_ID, UNHEX_NON_ID, TRANSLIT = 0x800, 0x1000, 0x2000, 0x4000


# Text tokens (fuzz_support.h).
def ascii(s): return s.encode("ascii")
def bmp(v): return bytes([0x80]) + struct.pack(">H", v)
def raw32(v): return bytes([0x81]) + struct.pack(">I", v)
def hangul(n): return bytes([0x82]) + struct.pack(">H", n)
def table(i): return bytes([0x83]) + struct.pack(">H", i)
BOM, NUL, NON_ID = b"\x84", b"\x87", b"\x8f"
def surrogate(n): return bytes([0x85, n])
def user_row(n): return bytes([0x88, n])
def group1(n): return bytes([0x89]) + struct.pack(">H", n)
def raw_byte(b): return bytes([0x8A, b])
def astral(n): return bytes([0x8B, n])
def il(b): return bytes([0x8C, b])
def ni(b): return bytes([0x8D, b])


# Operations of the convert harness.
def conv(n): return bytes([0, n])
def conv4(n): return bytes([1, n])
def reset(variant=0): return bytes([2 | variant << 3])
def flush(): return bytes([3])
def set_behaviour(flags): return bytes([4]) + struct.pack(">I", flags)
def set_discard(v): return bytes([5, v & 0xFF])
def set_translit(v): return bytes([13, v & 0xFF])
def room(n): return bytes([6, n])
def queries(seed=0): return bytes([7, seed])


def convert_seed(flags, room_byte, text, ops):
    return struct.pack(">IBH", flags, room_byte, len(text)) + text + ops


def iconvstr_seed(flags, out_room, text):
    return struct.pack(">IH", flags, out_room) + text


def names_seed(selector, flags, *parts):
    return bytes([selector]) + struct.pack(">H", flags) + b"\0".join(parts)


CONVERT = {
    "plain": convert_seed(0, 255, ascii("Hello ") + hangul(0) + hangul(11171) + table(0) + table(8223) + NON_ID,
                          conv(9) + conv4(3) + flush() + queries(3)),
    "illegal": convert_seed(0, 16, ascii("A") + surrogate(0) + ascii("B") + bmp(0xFFFE) + raw32(0x80000000),
                            conv4(1) + conv4(1) + set_discard(1) + conv4(4) + queries()),
    "replace": convert_seed(REPLACE_INVALID | DISCARD_NON_ID, 2, ascii("x") + surrogate(3) + NON_ID + astral(1),
                            conv(5) + room(0) + conv4(2) + flush()),
    "hex": convert_seed(HEX_NON_ID | HEX_ILLEGAL, 23, NON_ID + surrogate(1) + astral(2) + ascii("z"),
                        conv4(1) + room(24) + conv4(2) + queries(8)),
    "unhex_split": convert_seed(UNHEX_ILLEGAL, 8, ascii("AIL--41IL-") + ascii("-D9B") + il(0xAE),
                                conv(7) + conv(9) + conv(13) + conv4(5) + flush() + conv4(20)),
    "unhex_both": convert_seed(UNHEX_ILLEGAL | UNHEX_NON_ID, 1, ni(0xE9) + il(0xD9) + il(0xAE) + ascii("IIL--4G"),
                               conv(3) + conv(40) + room(1) + conv4(30)),
    "unhex_off": convert_seed(UNHEX_ILLEGAL, 40, ascii("xIL-") + ascii("yz"),
                              conv4(4) + set_behaviour(0) + conv4(2) + queries()),
    "translit": convert_seed(TRANSLIT, 1, bmp(0xC5) + bmp(0xA9) + bmp(0xB7) + bmp(0x0301) + ascii("k"),
                             conv4(2) + room(3) + conv4(2) + set_translit(0) + conv4(1)),
    "marks": convert_seed(0, 64, BOM + ascii("a") + NUL + BOM + raw_byte(0) + ascii("b"),
                          conv(3) + conv(5) + conv(2) + reset(1) + conv(9) + flush()),
    "regions": convert_seed(0, 255, bmp(0x3131) + bmp(0x3164) + group1(0) + group1(2349) + user_row(0) +
                            user_row(187) + user_row(188) + bmp(0x5C) + bmp(0x20AC),
                            conv4(4) + conv4(5)),
    "all_flags": convert_seed(0xFFFFFFFF, 7, ascii("IL--") + NON_ID + surrogate(9) + NUL + ascii("NI--4"),
                              conv(1) + conv(2) + conv(30) + reset(6) + conv4(9) + flush() + queries(200)),
}

ICONVSTR = {
    "nul_stop": iconvstr_seed(0, 100, ascii("A") + NUL + ascii("B")),
    "nul_skip": iconvstr_seed(SKIP_NUL, 100, ascii("A") + NUL + NUL + ascii("B")),
    "replace_cut": iconvstr_seed(REPLACE_INVALID, 100, ascii("A") + surrogate(0) + raw_byte(0) + raw_byte(0)),
    "cut": iconvstr_seed(0x100, 100, ascii("A") + raw_byte(0) + raw_byte(0)),
    "small_room": iconvstr_seed(0xFFFFFFFF, 3, hangul(5) + hangul(6) + NON_ID + ascii("q")),
    "no_room": iconvstr_seed(0, 0, ascii("A")),
}

def modules_seed(module, flags, room_byte, string_mode, text, pieces):
    return struct.pack(">BIBBH", module, flags, room_byte, 0x80 if string_mode else 0, len(text)) + text + pieces


# The modules harness picks a module by its line in modules/MODULES.
MODULE_PAIRS = [line.split()[0] for line in (HERE.parent / "modules" / "MODULES").read_text().splitlines()
                if line.strip() and not line.startswith("#")]


def module(pair): return MODULE_PAIRS.index(pair)


JOHAB_TEXT = b"A\x88\x61\xd3\xbd\x88\x41\xda\xa1\xd8\x31\xd9\x31\xe0\x31\n"
JOHAB_BAD = b"a\x88\nb\xd9\xe6\xd8\x20\x88\x80IL--88NI--D9\x88"
UTF8_TEXT = "A가힣ㄱ\u3000\u00a1\u4f3d\n".encode("utf-8")
UTF8_BAD = b"\xef\xbb\xbfa\xc0\x80\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80\xe1\x80A" + \
    "\U0001F600\u00b7\ufeff".encode("utf-8") + b"IL--E1\xf0\x9f\x98"
MODULES = {
    "encode": modules_seed(module("UCS-4BE%JOHAP92"), 0, 7, False, b"\0\0\xac\0\0\0\0A\0\0\xd8\0", b"\x01\x03\x05"),
    "decode_ucs4": modules_seed(module("JOHAP92%UCS-4BE"), 0, 3, False, JOHAB_TEXT, b"\x01\x02\x03\x01"),
    "decode_utf8": modules_seed(module("JOHAP92%UTF-8"), 0, 2, False, JOHAB_TEXT, b"\x03\x01\x01"),
    "decode_bad": modules_seed(module("JOHAP92%UTF-8"), HEX_ILLEGAL | UNHEX_ILLEGAL | UNHEX_NON_ID, 5, False, JOHAB_BAD, b"\x02\x05\x01"),
    "decode_replace": modules_seed(module("JOHAP92%UCS-4BE"), REPLACE_INVALID, 9, True, JOHAB_BAD, b""),
    "utf8": modules_seed(module("UTF-8%JOHAP92"), 0, 1, False, UTF8_TEXT, b"\x02\x02\x01\x04"),
    "utf8_bad": modules_seed(module("UTF-8%JOHAP92"), HEX_ILLEGAL | HEX_NON_ID | UNHEX_ILLEGAL, 4, False, UTF8_BAD, b"\x01\x02\x07"),
    "utf8_replace": modules_seed(module("UTF-8%JOHAP92"), REPLACE_INVALID | DISCARD_NON_ID, 3, True, UTF8_BAD, b"\x05"),
    "utf8_ucs4": modules_seed(module("UTF-8%UCS-4BE"), 0, 5, False, UTF8_TEXT, b"\x02\x03\x01"),
    "ucs4_utf8": modules_seed(module("UCS-4BE%UTF-8"), HEX_NON_ID | HEX_ILLEGAL, 6, False,
                              b"\0\0\xac\0\0\0\0A\0\0\xd8\0\0\x11\0\0\0\x01\xf6\0\0\0", b"\x01\x03\x05"),
    "utf8_ucs4_bad": modules_seed(module("UTF-8%UCS-4BE"), HEX_ILLEGAL | UNHEX_ILLEGAL, 2, True, UTF8_BAD, b"\x04"),
}

NAMES = {
    "module": names_seed(0, 0, b"UCS-4BE", b"JOHAP92"),
    "module_flags": names_seed(2, DISCARD_NON_ID | TRANSLIT, b"UCS-4BE", b"JOHAP92"),
    "space": names_seed(2, 0, b"a b", b"X"),
    "hidden": names_seed(2, 0, b".hidden", b"X"),
    "climb": names_seed(2, 0, b"../trap", b"X"),
    "percent": names_seed(2, 0, b"A%B", b"C"),
    "empty_file": names_seed(2, 0, b"EMPTY", b"FILE"),
    "directory": names_seed(2, 0, b"DIR", b"ENTRY"),
    "null_name": names_seed(0x10, 0, b"", b"JOHAP92"),
    "default_dir": names_seed(4, 0, b"UCS-4BE", b"JOHAP92"),
    "options": names_seed(1, 0, b"-f", b"UCS-4BE", b"-t", b"JOHAP92", b"-c", b"--translit", b"in.txt"),
    "options_bad": names_seed(1, 0, b"--bogus", b"-f"),
    "options_dir": names_seed(1, 0, b"--module-dir=x", b"--verbose", b"--hex-illegal", b"-"),
}


# Kernel tokens (kernel_fuzz.cpp): a kind byte and a 16-bit value.
def k_ascii(s): return b"".join(bytes([0]) + struct.pack(">H", ord(c)) for c in s)
def k_hangul(n): return bytes([2]) + struct.pack(">H", n)
def k_bmp(v): return bytes([5]) + struct.pack(">H", v)
def kernel_seed(room_byte, string_mode, tokens): return bytes([room_byte, string_mode]) + tokens


KERNEL = {
    "mix": kernel_seed(200, 0, k_ascii("ab ") + b"".join(k_hangul(i * 97) for i in range(40)) + k_ascii("x y z")),
    "small_room": kernel_seed(13, 0, b"".join(k_hangul(i) + k_ascii("a") for i in range(20))),
    "stops": kernel_seed(64, 1, k_ascii("abc") + k_bmp(0xFEFF) + k_ascii("d") + k_bmp(0) + k_bmp(0xD800)),
    # U+FEFF where a str's storage forms cut their windows: first, inside and
    # after whole blocks, and a value beyond the BMP that each form cuts.
    "str_forms": kernel_seed(255, 0, k_bmp(0xFEFF) + b"".join(k_hangul(i) for i in range(40)) + k_bmp(0xFEFF)
                             + k_ascii("a" * 30) + k_bmp(0xFEFF) + k_bmp(0xFFFE) + bytes([0x87, 0xFF, 0x01])),
}


# Byte kernel inputs (byte_kernel_fuzz.cpp): room / 2, mode and kernels, then the bytes.
def byte_kernel_seed(room_half, flags, text): return bytes([room_half, flags]) + text


def j_hangul(n):
    # The Johab code of syllable n, as the module computes it.
    initial, medial, final = n // 588, n % 588 // 28, n % 28
    medial_code = medial + 3 + 2 * (medial > 4) + 2 * (medial > 10) + 2 * (medial > 16)
    final_code = final + 1 + (final > 16)
    return struct.pack(">H", 0x8000 | (initial + 2) << 10 | medial_code << 5 | final_code)


BYTE_KERNEL = {
    "johab_ucs4": byte_kernel_seed(200, 0 << 1, b"ab " + b"".join(j_hangul(i * 97) for i in range(40)) + b" x y z"),
    "johab_utf8_stops": byte_kernel_seed(40, 1 | 1 << 1, b"abc" + j_hangul(5) * 30 + b"\x80\x41d\x00" + j_hangul(7) * 20 + b"\x88"),
    "utf8_johab": byte_kernel_seed(100, 2 << 1, ("가나다 abc 한글 " * 8).encode() + b"\xe0\x80\x80\xed\xa0\x80" + "끝".encode()),
}


def main():
    for target, seeds in (("convert", CONVERT), ("iconvstr", ICONVSTR), ("names", NAMES), ("modules", MODULES), ("kernel", KERNEL), ("byte_kernel", BYTE_KERNEL)):
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
