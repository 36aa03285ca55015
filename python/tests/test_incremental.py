"""Pieces against one call: incremental encoder and decoder, stream reader
and writer, with cuts inside characters and escapes."""
import codecs
import io

import pytest

from conftest import needs_decoder, random_cuts, random_text

ROUNDS = 40


def pieces(seq, cuts):
    edges = [0, *cuts, len(seq)]
    return [seq[a:b] for a, b in zip(edges, edges[1:])]


@pytest.mark.parametrize("errors", ["johap92-unhex", "johap92-hex", "replace", "backslashreplace"])
def test_encoder_pieces_as_one_call(rng, errors):
    for _ in range(ROUNDS):
        text = random_text(rng, rng.randrange(1, 300), escapes=True)
        whole = text.encode("johap92", errors)
        encoder = codecs.getincrementalencoder("johap92")(errors)
        parts = pieces(text, random_cuts(rng, len(text), rng.randrange(1, 12)))
        out = b"".join(encoder.encode(p) for p in parts) + encoder.encode("", final=True)
        assert out == whole, (text, parts)


def test_escape_cut_waits_for_its_rest():
    encoder = codecs.getincrementalencoder("johap92")("johap92-unhex")
    assert encoder.encode("AIL-") == b"A"
    assert encoder.encode("-D9") == b"\xd9"
    assert encoder.encode("IL") == b""
    assert encoder.encode("", final=True) == b"IL"
    # Held characters written in front of the widest output there is.
    assert encoder.encode("IL--4") == b""
    assert encoder.encode("€") == b"IL--4NI--00NI--00NI--20NI--AC"
    assert list(codecs.iterencode(["xIL-", "-41", "NI-"], "johap92", "johap92-unhex")) == [b"x", b"A", b"NI-"]


@needs_decoder
@pytest.mark.parametrize("errors", ["strict", "replace", "johap92-hex", "ignore", "surrogateescape"])
def test_decoder_pieces_as_one_call(rng, errors):
    for _ in range(ROUNDS):
        data = random_text(rng, rng.randrange(1, 300)).encode("johap92", "replace")
        if errors != "strict":
            data = data.replace(b"?", b"\xd8\x30", 3)  # invalid sequences
        whole = data.decode("johap92", errors)
        decoder = codecs.getincrementaldecoder("johap92")(errors)
        parts = pieces(data, random_cuts(rng, len(data), rng.randrange(1, 12)))
        out = "".join(decoder.decode(p) for p in parts) + decoder.decode(b"", final=True)
        assert out == whole, (data, parts)
        assert "".join(codecs.iterdecode(parts, "johap92", errors)) == whole


@needs_decoder
def test_cut_character_at_the_end_as_python_reports_it():
    decoder = codecs.getincrementaldecoder("johap92")()
    assert decoder.decode(b"A\x88") == "A"
    assert decoder.getstate() == (b"\x88", 0)
    with pytest.raises(UnicodeDecodeError) as caught:
        decoder.decode(b"", final=True)
    assert (caught.value.start, caught.value.end) == (0, 1)
    assert "incomplete" in caught.value.reason
    with pytest.raises(UnicodeDecodeError) as caught:
        b"AB\x88".decode("johap92")
    assert (caught.value.start, caught.value.end) == (2, 3)
    assert b"AB\x88".decode("johap92", "johap92-hex") == "ABIL--88"
    with pytest.raises(UnicodeDecodeError):
        codecs.getreader("johap92")(io.BytesIO(b"AB\x88")).read()


@needs_decoder
def test_stream_file_round_trip(rng, tmp_path):
    text = random_text(rng, 20000, no_code=False)
    path = tmp_path / "text.johab"
    with codecs.open(path, "w", encoding="johap92") as writer:
        for part in pieces(text, random_cuts(rng, len(text), 50)):
            writer.write(part)
    assert path.read_bytes() == text.encode("johap92")
    with open(path, encoding="johap92", newline="") as f:
        assert f.read() == text
    with open(path, "rb") as raw:
        reader = codecs.getreader("johap92")(raw)
        got = []
        while True:
            chunk = reader.read(rng.randrange(1, 100))
            if not chunk:
                break
            got.append(chunk)
    assert "".join(got) == text
    with open(path, "rb") as raw:
        lines = codecs.getreader("johap92")(raw).readlines()
    assert lines == text.splitlines(keepends=True)


def test_stream_writer_writes_a_held_escape_on_close(tmp_path):
    path = tmp_path / "out.johab"
    with open(path, "wb") as raw:
        with codecs.getwriter("johap92")(raw, "johap92-unhex") as writer:
            writer.write("aIL--4")
            writer.write("1zIL-")
    assert path.read_bytes() == b"aAzIL-"


@needs_decoder
def test_decoder_state_moves_with_getstate_setstate_reset_and_errors():
    decoder = codecs.getincrementaldecoder("johap92")()
    assert decoder.decode(b"A\x88") == "A"
    held = decoder.getstate()
    decoder.reset()
    assert decoder.getstate() == (b"", 0)
    assert decoder.decode(b"\x61") == "a"  # the held lead byte is gone
    decoder.setstate(held)
    assert decoder.decode(b"\x61") == "가"
    # A new handler takes effect at the next piece, with the held bytes kept.
    assert decoder.decode(b"\x88") == ""
    decoder.errors = "johap92-hex"
    assert (decoder.errors, decoder.decode(b"", final=True)) == ("johap92-hex", "IL--88")
    decoder.errors = "strict"
    with pytest.raises(UnicodeDecodeError):
        decoder.decode(b"\xd8\x30", final=True)
    with pytest.raises(TypeError):
        decoder.setstate(b"\x88")


# Python's own johab codec as the peer: tell() and seek() of a text file ask
# the decoder for its state and set it back.
@needs_decoder
@pytest.mark.parametrize("encoding", ["johap92", "johab"])
def test_text_file_seeks_back_to_where_it_told(rng, tmp_path, encoding):
    text = random_text(rng, 20000, no_code=False)
    path = tmp_path / "text.johab"
    path.write_bytes(text.encode(encoding))
    with open(path, encoding=encoding, newline="") as f:
        marks = []
        while True:
            told = f.tell()
            piece = f.read(rng.randrange(1, 3000))
            if not piece:
                break
            marks.append((told, piece))
        assert "".join(piece for _, piece in marks) == text
        rng.shuffle(marks)
        for told, piece in marks:
            f.seek(told)
            assert f.read(len(piece)) == piece
