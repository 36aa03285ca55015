"""The codec's one-shot calls, which carry out Python's built-in handlers in
C, held against the codec's handler path in Python, which calls each
handler as Python does."""
import sys
import threading

import pytest

from icv import codec

from conftest import needs_decoder, random_text

BUILT_IN = [
    "strict",
    "ignore",
    "replace",
    "backslashreplace",
    "xmlcharrefreplace",
    "namereplace",
    "surrogateescape",
    "surrogatepass",
]
WINDOW = 2048  # characters or bytes the one-shot calls convert at a time
LARGE = 1 << 16  # converted without the interpreter lock from here on


def outcome(call, *args):
    """The result of a call, or what its exception says."""
    try:
        return call(*args)
    except UnicodeError as exc:
        return (type(exc), exc.encoding, exc.object, exc.start, exc.end, exc.reason)
    except TypeError as exc:
        return (TypeError, str(exc))


# Texts of each storage width, with characters without a code, illegal
# values, U+FEFF and escaped bytes where the windows meet.
def texts(rng):
    bad = ["€", "\udc80", "\udcff", "\ufffe", "\ufeff", "😀", "\ud800", "é"]
    yield "abc é ÿ" * 3  # one byte a character
    for size in (1, 15, WINDOW - 1, WINDOW, WINDOW + 1, 3 * WINDOW + 7, LARGE + 5):
        yield random_text(rng, size)
    for at in (0, 1, WINDOW - 1, WINDOW, WINDOW + 1, LARGE):
        for ch in bad:
            yield "가" * at + ch + "나\udc81€"
    yield "".join(rng.choice(["a", "가", "€", "\udc85", "\ufeff", "😀"]) for _ in range(5000))


@pytest.mark.parametrize("name", ["johap92", "johap92-unicode11"])
@pytest.mark.parametrize("errors", BUILT_IN)
def test_encode_as_the_handler_path(rng, name, errors):
    variant = next(v for v in codec.VARIANTS if v.name == name)
    for text in texts(rng):
        assert outcome(text.encode, name, errors) == outcome(
            lambda: variant.encode_by_handler(text, errors)[0]
        ), text[:40]


def bad_bytes(rng):
    data = random_text(rng, 3000).encode("johap92", "replace")
    yield data
    for at in (0, 1, WINDOW - 2, WINDOW - 1, WINDOW, WINDOW + 1, LARGE):
        for bad in (b"\x80", b"\xff\xfe", b"\x84\x41", b"\xd8\x31", b"\x88"):
            prefix = ("가" * (at // 2)).encode("johap92") + b"a" * (at % 2)
            yield prefix + bad + b"\x88a\x80"
            yield prefix + bad  # a cut character at the end
    yield bytes(rng.randrange(256) for _ in range(9000))


@needs_decoder
@pytest.mark.parametrize("errors", BUILT_IN)
def test_decode_as_the_handler_path(rng, errors):
    for data in bad_bytes(rng):
        for given in (data, bytearray(data), memoryview(data)):
            assert outcome(lambda: codec.JOHAP92.decode(given, errors)[0]) == outcome(
                lambda: codec.JOHAP92.decode_by_handler(given, errors)[0]
            ), data[:40]


# Short inputs whose replacements outgrow the room a short call starts with.
@pytest.mark.parametrize("count", [1, 50, 85, 86, 100, 255, 256, 600])
@pytest.mark.parametrize("errors", ["backslashreplace", "xmlcharrefreplace", "namereplace", "replace"])
def test_short_input_with_long_replacements(count, errors):
    text = "가😀é" * count
    assert text.encode("johap92", errors) == codec.JOHAP92.encode_by_handler(text, errors)[0]


@needs_decoder
@pytest.mark.parametrize("count", [1, 127, 128, 129, 255, 256, 600])
@pytest.mark.parametrize("errors", ["backslashreplace", "surrogateescape", "replace"])
def test_short_bytes_with_long_replacements(count, errors):
    data = b"\x80\xff" * count + "가".encode("johap92")
    assert data.decode("johap92", errors) == codec.JOHAP92.decode_by_handler(data, errors)[0]


def test_ascii_as_the_module_converts_it():
    text = "".join(chr(c) for c in range(128)) * 3
    conv = codec._Conversion(codec.TEXT, codec.BYTES, 0)
    assert text.encode("johap92") == conv.encode(text, 0, True)[0]


@needs_decoder
def test_ascii_bytes_as_the_module_converts_them():
    data = bytes(range(128)) * 3
    conv = codec._Conversion(codec.BYTES, codec.TEXT, 0)
    assert data.decode("johap92") == conv.decode(data, 0, True)[0]


# (text, errors, what the bytes are made of): texts whose narrowest kind is
# one byte, two, and one that a handler's replacement widens.
NARROWEST = [
    ("", "strict", ""),
    ("abc", "strict", "abc"),
    ("°±×÷", "strict", "°±×÷"),
    ("가", "strict", "가"),
    ("°가", "strict", "°가"),
    ("a\udc80", "surrogateescape", "a\udc80"),
    ("°\\x80", "backslashreplace", "°\udc80"),
    ("a\ufffd", "replace", "a\udc80"),
]


@needs_decoder
@pytest.mark.parametrize("text, errors, source", NARROWEST)
def test_decoded_str_has_the_narrowest_kind(text, errors, source):
    decoded = source.encode("johap92", "surrogateescape").decode("johap92", errors)
    # A str of a wider kind than it needs compares unequal to its own copy.
    assert decoded == text and hash(decoded) == hash(text)
    assert sys.getsizeof(decoded) == sys.getsizeof(text)


def test_arguments_as_a_codec_function_takes_them():
    encode, decode = codec.JOHAP92.encode, codec.JOHAP92.decode
    assert encode("가") == encode("가", None) == encode(input="가", errors="strict") == (b"\x88a", 1)
    assert encode("가é", "replace") == encode("가é", errors="replace") == encode(input="가é", errors="replace")
    assert encode("가é", errors="replace") == ("가".encode("johap92") + b"?", 2)
    assert decode(b"a\x80", errors="replace") == decode(input=b"a\x80", errors="replace") == ("a\ufffd", 2)
    assert decode(b"ab", None) == ("ab", 2)
    for call in (lambda: encode(), lambda: encode("a", "strict", 1), lambda: encode("a", errors=1),
                 lambda: encode("a", error="strict"), lambda: encode("a", "strict", errors="strict"),
                 lambda: decode(b"a", 1), lambda: encode(b"bytes"), lambda: decode("str")):
        with pytest.raises(TypeError):
            call()


@needs_decoder
def test_threads_share_the_ready_conversions(rng):
    cases = [(text, errors) for text in list(texts(rng))[::7] for errors in ("strict", "replace", "backslashreplace")]
    expected = [outcome(text.encode, "johap92", errors) for text, errors in cases]
    data = [text.encode("johap92", "replace") + b"\x80" for text, _ in cases]
    decoded = [outcome(d.decode, "johap92", "replace") for d in data]
    failures = []

    def work(seed):
        for i in range(len(cases)):
            k = (i + seed) % len(cases)
            text, errors = cases[k]
            if outcome(text.encode, "johap92", errors) != expected[k]:
                failures.append(("encode", k))
            if outcome(data[k].decode, "johap92", "replace") != decoded[k]:
                failures.append(("decode", k))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
