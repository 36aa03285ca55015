"""The codec against icvconv, error positions and every error handler."""
import codecs
import subprocess

import pytest

from conftest import ICVCONV, ICVCONV_OPTIONS, NO_CODE, icvconv, needs_decoder, random_text, sample_text

# Every BMP value the UCS-4 reader takes as a character: surrogates,
# U+FFFE and U+FFFF are invalid input and U+FEFF a byte-order mark.
BMP = "".join(chr(c) for c in range(0x10000) if not 0xD800 <= c <= 0xDFFF and c not in (0xFEFF, 0xFFFE, 0xFFFF))


def ucs4(text):
    return text.encode("utf-32-be", "surrogatepass")


@pytest.mark.parametrize("name", ["johap92", "JOHAP92", "Johap-92", "johap_92", "JoHaP92"])
def test_names(name):
    assert codecs.lookup(name).name == "johap92"
    assert "한".encode(name) == "한".encode("johap92")


def test_sample_as_icvconv_writes_it():
    text = sample_text()
    assert text.encode("johap92", "replace") == icvconv(ucs4(text))
    with pytest.raises(UnicodeEncodeError) as caught:
        text.encode("johap92")
    first = min(text.index(ch) for ch in text if ch in "€")
    assert (caught.value.start, caught.value.end) == (first, first + 1)


def test_every_bmp_value_encodes_as_icvconv_does():
    assert BMP.encode("johap92", "replace") == icvconv(ucs4(BMP))
    assert BMP.encode("johap92", "johap92-hex") == icvconv(ucs4(BMP), *ICVCONV_OPTIONS["johap92-hex"])
    # The positions strict encoding reports are the characters icvconv
    # escapes, one by one: each character but the newline is followed by a
    # newline, which no two-byte code contains.
    others = [i for i, ch in enumerate(BMP) if ch != "\n"]
    lines = icvconv(ucs4("".join(BMP[i] + "\n" for i in others)), "--hex-non-identical").split(b"\n")
    without = {i for i, out in zip(others, lines) if out.startswith(b"NI--") and BMP[i] != "N"}
    seen = []

    def record(exc):
        seen.append((exc.start, exc.end))
        return "", exc.end

    codecs.register_error("test-record", record)
    BMP.encode("johap92", "test-record")
    assert seen == [(i, i + 1) for i in sorted(without)]


@needs_decoder
def test_every_bmp_value_decodes_as_icvconv_does():
    encoded = BMP.encode("johap92", "ignore")
    assert encoded.decode("johap92") == icvconv(encoded, source="JOHAP92", target="UCS-4BE").decode("utf-32-be")


@needs_decoder
def test_every_two_byte_value_decodes_as_icvconv_does():
    pairs = bytes(b for code in range(0x8000, 0x10000) for b in (code >> 8, code & 0xFF, 0x0A))
    peer = icvconv(pairs, *ICVCONV_OPTIONS["johap92-hex"], source="JOHAP92", target="UCS-4BE")
    assert pairs.decode("johap92", "johap92-hex") == peer.decode("utf-32-be")


@needs_decoder
def test_sample_decodes_back():
    text = sample_text().replace("€", "")
    data = text.encode("johap92")
    assert data.decode("johap92") == text
    assert data.decode("johap92") == icvconv(data, source="JOHAP92", target="UCS-4BE").decode("utf-32-be")


# Positions where a character without a code, or invalid input, must be
# found exactly: at the start, inside and at the edges of the windows the
# codec converts in, and at the end.
@pytest.mark.parametrize("at", [0, 1, 63, 64, 65, 16383, 16384, 16385, 40000])
@pytest.mark.parametrize("bad, reason", [("€", "no JOHAP92 code"), ("\udc80", "illegal"), ("\ufffe", "illegal")])
def test_strict_reports_the_first_character(at, bad, reason):
    text = "가" * at + bad + "나€\udc81" * 3
    with pytest.raises(UnicodeEncodeError) as caught:
        text.encode("johap92")
    exc = caught.value
    assert (exc.encoding, exc.object, exc.start, exc.end) == ("johap92", text, at, at + 1)
    assert reason in exc.reason


def reference_encode(text, errors):
    """Character by character: what a handler makes of each character that
    has no code, and the codec's own bytes for the others."""
    handler = codecs.lookup_error(errors)
    out = []
    for i, ch in enumerate(text):
        try:
            out.append(ch.encode("johap92"))
        except UnicodeEncodeError:
            replacement, _ = handler(UnicodeEncodeError("johap92", text, i, i + 1, "x"))
            out.append(replacement if isinstance(replacement, bytes) else replacement.encode("johap92"))
    return b"".join(out)


@pytest.mark.parametrize(
    "errors", ["replace", "ignore", "backslashreplace", "xmlcharrefreplace", "namereplace", "johap92-hex"]
)
def test_handlers_as_character_by_character(rng, errors):
    text = random_text(rng, 3000) + "".join(NO_CODE) + "\udcff"
    if errors == "namereplace":
        text = text.replace("\udcff", "")  # a lone surrogate has no name
    assert text.encode("johap92", errors) == reference_encode(text, errors)


def test_known_replacements():
    cases = {
        "replace": b"A?B?",
        "ignore": b"AB",
        "backslashreplace": b"A\\xe9B\\U0001f600",
        "xmlcharrefreplace": b"A&#233;B&#128512;",
        "namereplace": b"A\\N{LATIN SMALL LETTER E WITH ACUTE}B\\N{GRINNING FACE}",
        "johap92-hex": b"ANI--00NI--00NI--00NI--E9BNI--00NI--01NI--F6NI--00",
    }
    for errors, expected in cases.items():
        assert "AéB😀".encode("johap92", errors) == expected, errors


def test_surrogateescape_both_ways():
    assert "a\udc80\udcffb".encode("johap92", "surrogateescape") == b"a\x80\xffb"
    with pytest.raises(UnicodeEncodeError):
        "a\udc41".encode("johap92", "surrogateescape")  # not an escaped byte


@pytest.mark.parametrize("errors", sorted(ICVCONV_OPTIONS))
def test_engine_handlers_as_icvconv(rng, errors):
    text = random_text(rng, 5000, escapes=True) + "\udc80\ufffe"
    assert text.encode("johap92", errors) == icvconv(ucs4(text), *ICVCONV_OPTIONS[errors])


def test_user_handler_positions_and_results():
    calls = []

    def handler(exc):
        calls.append((exc.start, exc.end))
        # Skip one character further after the first, and go back once.
        if len(calls) == 1:
            return "<>", exc.end + 1
        if len(calls) == 2:
            return b"[raw]", exc.start - 6 if exc.start > 6 else exc.end
        return ("", -1) if exc.end == len(exc.object) - 1 else ("#", exc.end)

    codecs.register_error("test-user", handler)
    text = "ab€cd" + "가" * 10 + "é" + "끝éz"
    out = text.encode("johap92", "test-user")
    assert calls[:2] == [(2, 3), (15, 16)]
    assert out.startswith(b"ab<>d")
    assert b"[raw]" in out


@pytest.mark.parametrize(
    "result, error",
    [(("x", 99), IndexError), (("x", -99), IndexError), ("x", TypeError), ((1, 1), TypeError), (("x", "1"), TypeError)],
)
def test_bad_handler_results(result, error):
    codecs.register_error("test-bad", lambda exc: result)
    with pytest.raises(error):
        "a€b".encode("johap92", "test-bad")


def test_replacement_without_a_code_raises_the_original_error():
    codecs.register_error("test-euro", lambda exc: ("€", exc.end))
    with pytest.raises(UnicodeEncodeError) as caught:
        "ab é".encode("johap92", "test-euro")
    assert caught.value.start == 3


def test_python_handlers_of_our_names_with_another_codec():
    assert "aé\udc80".encode("ascii", "johap92-hex") == b"aNI--00NI--00NI--00NI--E9IL--00IL--00IL--DCIL--80"
    assert b"a\xff".decode("ascii", "johap92-hex") == "aIL--FF"
    assert b"a\xff".decode("ascii", "johap92-translit") == "a?"


# Each side of every edge of the values the UCS-4 reader refuses, none with
# a JOHAP92 code: the Python handler, serving another codec, escapes each as
# the module does.
@pytest.mark.parametrize("value", [0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFE, 0xFFFF, 0x10000])
def test_python_handler_tells_illegal_values_as_the_module(value):
    assert chr(value).encode("ascii", "johap92-hex") == chr(value).encode("johap92", "johap92-hex")


# (bytes, start, end of the first error): a code without a character is
# invalid as its lead byte alone, the byte after it being read again; a lead
# byte at the end is a cut character.
DECODE_ERRORS = [
    (b"A\xd8\x30B", 1, 2, "illegal"),
    (b"A\xd8\x90B", 1, 2, "illegal"),
    (b"\x88\x00", 0, 1, "illegal"),
    (b"\xd8\x31\xd8\xffA", 2, 3, "illegal"),
    (b"A\x80\x94\x81", 1, 2, "illegal"),
    (b"AB\x88", 2, 3, "incomplete"),
]


@needs_decoder
@pytest.mark.parametrize("data, start, end, reason", DECODE_ERRORS)
def test_decode_errors_where_icvconv_reports_them(data, start, end, reason):
    with pytest.raises(UnicodeDecodeError) as caught:
        data.decode("johap92")
    exc = caught.value
    assert (exc.object, exc.start, exc.end) == (data, start, end)
    assert reason in exc.reason
    peer = subprocess.run([ICVCONV, "-f", "JOHAP92", "-t", "UCS-4BE"], input=data, capture_output=True)
    assert peer.returncode == 1
    if reason == "illegal":
        assert f"at byte {start}\n" in peer.stderr.decode()
    assert data.decode("johap92", "ignore") == data[:start].decode("johap92") + data[end:].decode("johap92", "ignore")
    assert data.decode("johap92", "replace") == data[:start].decode("johap92") + "\ufffd" + data[end:].decode(
        "johap92", "replace")
    assert data.decode("johap92", "surrogateescape").encode("johap92", "surrogateescape") == data


@needs_decoder
def test_every_handler_decodes_as_python_calls_it(rng):
    # Two bytes that are two errors of one byte whatever follows: no code
    # has lead byte 0x80, and none ends in 0x80.
    bad = b"\x80\x80"
    data = random_text(rng, 2000).encode("johap92", "replace").replace(b"?", bad)
    for errors in ["replace", "backslashreplace", "surrogateescape", "johap92-hex", "johap92-translit"]:
        handler = codecs.lookup_error(errors)
        expected, text = [], data.decode("johap92", "ignore")
        for piece in data.split(bad):
            expected.append(piece.decode("johap92"))
            expected.append("".join(handler(UnicodeDecodeError("johap92", bad, at, at + 1, "x"))[0] for at in (0, 1)))
        assert data.decode("johap92", errors) == "".join(expected[:-1]), errors
        assert text == "".join(expected[0::2])
