"""Characters a str holds that JOHAP92 has no code for: U+FEFF anywhere,
and the CJK Extension A ideographs U+3400..U+3D2D unless the codec of
Unicode 1.1's Hangul is asked for."""
import codecs
import io

import pytest

EXT_A = ["\u3400", "\u3401", "\u38fa", "\u3d2d"]
# The last value of the range and the ones around it: the Extension A
# ideographs past U+3D2D never had a Hangul code.
OUTSIDE = ["\u33ff", "\u3d2e"]

# What each handler makes of one character without a code, its value given.
REPLACED = {
    "replace": lambda value: b"?",
    "ignore": lambda value: b"",
    "backslashreplace": lambda value: f"\\u{value:04x}".encode(),
    "xmlcharrefreplace": lambda value: f"&#{value};".encode(),
    "johap92-hex": lambda value: "".join(f"NI--{b:02X}" for b in value.to_bytes(4, "big")).encode(),
    "johap92-unhex": lambda value: "".join(f"NI--{b:02X}" for b in value.to_bytes(4, "big")).encode(),
    "johap92-translit": lambda value: b"?",
}


@pytest.mark.parametrize("errors", sorted(REPLACED))
@pytest.mark.parametrize("text", ["\ufeff", "a\ufeffb", "가\ufeff", "\ufeff\ufeff나", "x" * 70000 + "\ufeff"])
def test_bom_in_a_str_has_no_code(text, errors):
    pieces = [REPLACED[errors](0xFEFF) if ch == "\ufeff" else ch.encode("johap92") for ch in text]
    assert text.encode("johap92", errors) == b"".join(pieces)
    assert text.encode("johap92-unicode11", errors) == b"".join(pieces)


@pytest.mark.parametrize("name", ["johap92", "johap92-unicode11"])
@pytest.mark.parametrize("text, at", [("\ufeff", 0), ("ab\ufeff", 2), ("한\ufeff글", 1)])
def test_bom_in_a_str_under_strict(name, text, at):
    with pytest.raises(UnicodeEncodeError) as caught:
        text.encode(name)
    exc = caught.value
    assert (exc.encoding, exc.start, exc.end) == (name, at, at + 1)
    assert "no JOHAP92 code" in exc.reason


def test_bom_through_the_incremental_encoder_and_stream_writer():
    encoder = codecs.getincrementalencoder("johap92")("replace")
    assert encoder.encode("a\ufeff") + encoder.encode("\ufeffb", final=True) == b"a??b"
    stream = io.BytesIO()
    writer = codecs.getwriter("johap92")(stream, "replace")
    writer.write("\ufeff한")
    assert stream.getvalue() == b"?" + "한".encode("johap92")


@pytest.mark.parametrize("name", ["johap92-unicode11", "johap92_unicode11", "JOHAP92-Unicode11", "johap-92-unicode-11"])
def test_unicode11_names(name):
    assert codecs.lookup(name).name == "johap92-unicode11"


# The engine's meaning of the codec's BEH_CJK_EXT_A comes with the encoder's
# own work; until it is in, these fail, and strict makes a pass show.
@pytest.mark.parametrize("ch", EXT_A)
def test_extension_a_has_no_code(ch):
    with pytest.raises(UnicodeEncodeError) as caught:
        ("가" + ch).encode("johap92")
    assert (caught.value.start, caught.value.end) == (1, 2)
    for errors, replaced in REPLACED.items():
        assert ("가" + ch).encode("johap92", errors) == "가".encode("johap92") + replaced(ord(ch)), errors


@pytest.mark.parametrize("ch", EXT_A)
def test_unicode11_gives_the_hangul_codes(ch):
    # Unicode 1.1 put the syllables of U+AC00.. at U+3400.. in an order of
    # its own; the code is a syllable's, and the same under every handler.
    encoded = ch.encode("johap92-unicode11")
    assert len(encoded) == 2 and 0x88 <= encoded[0] <= 0xD3
    assert 0xAC00 <= ord(encoded.decode("johap92")) <= 0xD7A3
    for errors in REPLACED:
        assert ch.encode("johap92-unicode11", errors) == encoded, errors
    encoder = codecs.getincrementalencoder("johap92-unicode11")()
    assert encoder.encode(ch, final=True) == encoded


def test_unicode11_keeps_the_order_of_its_range():
    codes = [chr(c).encode("johap92-unicode11") for c in range(0x3400, 0x3D2E)]
    assert len(set(codes)) == len(codes)


@pytest.mark.parametrize("ch", OUTSIDE)
def test_neighbours_of_the_range_are_as_before(ch):
    assert ch.encode("johap92", "johap92-hex") == ch.encode("johap92-unicode11", "johap92-hex")


def test_decoding_is_the_same_for_both_names():
    data = "가나다 abc 韓國".encode("johap92")
    assert data.decode("johap92") == data.decode("johap92-unicode11") == "가나다 abc 韓國"
