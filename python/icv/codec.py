"""The johap92 codec: str <-> JOHAP92 bytes through the project's modules.

Text goes to the module UCS-4BE%JOHAP92 as UCS-4BE and comes back from
JOHAP92%UCS-4BE. The modules run over the whole input in one call and stop
only in front of a character that an error handler has to decide on; the
handler is then called with the exact position, as by Python's own codecs.
"""
import codecs

from . import _icv

NAME = "johap92"
# The codec that keeps Unicode 1.1's Hangul at U+3400..U+3D2D: their
# syllables' codes, where the codec of NAME has none for them.
UNICODE11_NAME = "johap92-unicode11"
TEXT = "UCS-4BE"
BYTES = "JOHAP92"

# Bytes of one ASCII character in each module's target.

_HEX = _icv.BEH_HEX_ILLEGAL | _icv.BEH_HEX_NON_ID
_UNHEX = _icv.BEH_UNHEX_ILLEGAL | _icv.BEH_UNHEX_NON_ID
_TRANSLIT = _icv.BEH_TRANSLIT | _icv.BEH_REPLACE_INVALID

# Error handlers that the modules carry out themselves, by name, as the
# module flags for each direction: (to JOHAP92, from JOHAP92). Every other
# handler is called from Python at each character it has to decide on.
ENGINE_HANDLERS = {
    **_icv.ENGINE_HANDLERS,  # "ignore" and "replace", as the one-shot calls have them
    "johap92-hex": (_HEX, _HEX),
    "johap92-unhex": (_HEX | _UNHEX, _HEX),
    "johap92-translit": (_TRANSLIT, _TRANSLIT),
}

_REASONS = _icv.REASONS  # by problem, as the one-shot calls give them


# Python's "replace" writes U+FFFD when decoding, the modules "?": the
# codec leaves that to the handler.
_HANDLER_DECODES = {"replace"}


def engine_flags(errors, to_johap92):
    """The module flags that carry out `errors`, or None when Python must."""
    if not to_johap92 and errors in _HANDLER_DECODES:
        return None
    flags = ENGINE_HANDLERS.get(errors)
    return None if flags is None else flags[0 if to_johap92 else 1]


class _Conversion(_icv.Conversion):
    def __init__(self, source, target, flags):
        super().__init__(source, target, flags)
        self.key = (source, target, flags)


class _Pool:
    """Idle conversions by (source, target, flags), reused by one-shot
    calls; a conversion in use belongs to one call only."""

    KEEP = 4

    def __init__(self):
        self._idle = {}

    def take(self, source, target, flags):
        idle = self._idle.get((source, target, flags))
        if idle:
            try:
                return idle.pop()
            except IndexError:  # another thread took the last one
                pass
        return _Conversion(source, target, flags)

    def give(self, conv):
        conv.reset()
        idle = self._idle.setdefault(conv.key, [])
        if len(idle) < self.KEEP:
            idle.append(conv)
        else:
            conv.close()


_pool = _Pool()


def _handler_result(result, length, what):
    if not (isinstance(result, tuple) and len(result) == 2 and isinstance(result[1], int)):
        raise TypeError(f"{what} error handler must return (str/bytes, int) tuple")
    replacement, newpos = result
    if newpos < 0:
        newpos += length
    if not 0 <= newpos <= length:
        raise IndexError(f"position {result[1]} from error handler out of range")
    return replacement, newpos


def _encode_replacement(conv, replacement, exc):
    """A handler's str as bytes, every character with a code. Escapes in
    it stay as they are: a conversion that turns escapes back into bytes
    takes no part."""
    if not conv.flags & _UNHEX:
        encoded, _, failed, _ = conv.encode(replacement, 0, True)
    else:
        plain = _pool.take(TEXT, BYTES, conv.flags & ~_UNHEX)
        try:
            encoded, _, failed, _ = plain.encode(replacement, 0, True)
        finally:
            _pool.give(plain)
    if failed:
        raise exc
    return encoded


def encode_with(conv, text, errors, locate, name=NAME):
    """Encodes `text` through `conv`; `locate` when a handler decides."""
    parts = []
    pos = 0
    handler = None
    while True:
        out, pos, problem, length = conv.encode(text, pos, locate)
        parts.append(out)
        if not problem:
            return b"".join(parts)
        exc = UnicodeEncodeError(name, text, pos, pos + length, _REASONS[problem])
        if errors == "strict":
            raise exc
        if handler is None:
            handler = codecs.lookup_error(errors)
        replacement, pos = _handler_result(handler(exc), len(text), "encoding")
        if isinstance(replacement, str):
            replacement = _encode_replacement(conv, replacement, exc)
        elif not isinstance(replacement, bytes):
            raise TypeError("encoding error handler must return (str/bytes, int) tuple")
        parts.append(replacement)


def decode_with(conv, data, errors, final, name=NAME):
    """Decodes `data` through `conv`: (text, bytes consumed). Without
    `final`, a character cut by the end stays unconsumed."""
    parts = []
    pos = 0
    handler = None
    obj = data
    while True:
        out, pos, problem, length = conv.decode(obj, pos, final)
        parts.append(out)
        if not problem:
            return "".join(parts), pos
        if not isinstance(obj, bytes):
            obj = bytes(obj)
        exc = UnicodeDecodeError(name, obj, pos, pos + length, _REASONS[problem])
        if errors == "strict":
            raise exc
        if handler is None:
            handler = codecs.lookup_error(errors)
        result = handler(exc)
        obj = exc.object  # a handler may replace the input
        replacement, pos = _handler_result(result, len(obj), "decoding")
        if not isinstance(replacement, str):
            raise TypeError("decoding error handler must return (str, int) tuple")
        parts.append(replacement)


class Variant:
    """One of the codec's names, with the module flags it adds when
    encoding."""

    def __init__(self, name, text_flags):
        self.name = name
        self.text_flags = text_flags
        # The codec's stateless functions, in C: Python's built-in handlers
        # are carried out there, every other one by the methods below.
        self.encode = _icv.one_shot_encoder(name, text_flags, self.encode_by_handler)
        self.decode = _icv.one_shot_decoder(name, self.decode_by_handler)

    def encoder_mode(self, errors):
        """(module flags, whether the handler decides) for encoding."""
        flags = engine_flags(errors, True)
        if flags is None:
            return self.text_flags, True
        return flags | self.text_flags, False

    def decoder_flags(self, errors):
        flags = engine_flags(errors, False)
        return 0 if flags is None else flags

    def encode_by_handler(self, text, errors):
        flags, locate = self.encoder_mode(errors)
        conv = _pool.take(TEXT, BYTES, flags)
        try:
            out = encode_with(conv, text, errors, locate, self.name)
            if flags & _UNHEX:
                out += conv.flush()
            return out, len(text)
        finally:
            _pool.give(conv)

    def decode_by_handler(self, data, errors):
        conv = _pool.take(BYTES, TEXT, self.decoder_flags(errors))
        try:
            text, _ = decode_with(conv, data, errors, True, self.name)
            return text, len(data)
        finally:
            _pool.give(conv)


JOHAP92 = Variant(NAME, _icv.BEH_CJK_EXT_A)
UNICODE11 = Variant(UNICODE11_NAME, 0)
VARIANTS = (JOHAP92, UNICODE11)


def encode(text, errors="strict"):
    """str to JOHAP92 bytes, as ``text.encode("johap92", errors)``:
    (bytes, characters consumed)."""
    return JOHAP92.encode(text, errors)


def decode(data, errors="strict"):
    """JOHAP92 bytes (any bytes-like object) to str, as
    ``data.decode("johap92", errors)``: (str, bytes consumed)."""
    return JOHAP92.decode(data, errors)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Keeps an open conversion: under johap92-unhex, the characters of an
    escape cut between two pieces wait for the rest of it. Threads writing
    through one encoder take turns on its conversion."""

    variant = JOHAP92

    def __init__(self, errors="strict"):
        super().__init__(errors)
        # Opened here, not at the first piece, so that threads starting at
        # once share one conversion and no held characters get lost.
        self._conv = _Conversion(TEXT, BYTES, self.variant.encoder_mode(errors)[0])

    def _conversion(self):
        flags, locate = self.variant.encoder_mode(self.errors)
        conv = self._conv
        if conv.flags != flags:
            # Not closed: a thread still converting through the old one
            # finishes with it, and it closes with its last reference.
            conv = self._conv = _Conversion(TEXT, BYTES, flags)
        return conv, locate

    def encode(self, input, final=False):
        conv, locate = self._conversion()
        out = encode_with(conv, input, self.errors, locate, self.variant.name)
        return out + conv.flush() if final else out

    def reset(self):
        self._conv.reset()


class IncrementalDecoder(_icv.Decoder, codecs.IncrementalDecoder):
    """A character cut between two pieces waits for its rest. decode(),
    getstate(), setstate() and reset() are the extension's: each piece is
    decoded in one call that no other thread comes into, so threads reading
    one text file get every character whole, as with Python's own codecs.
    Only a piece with a problem for the error handler comes back here."""

    variant = JOHAP92

    def conversion_for(self, errors):
        """The conversion that carries out `errors`, when errors is set."""
        flags = self.variant.decoder_flags(errors)
        conv = self.conversion
        return conv if conv is not None and conv.flags == flags else _Conversion(BYTES, TEXT, flags)

    def resolve(self, data, final):
        """(text, bytes consumed) of a piece the error handler decides on."""
        return decode_with(self.conversion, data, self.errors, final, self.variant.name)


class StreamWriter(codecs.StreamWriter):
    """Writes str to a byte stream as JOHAP92, through one incremental
    encoder for the whole stream."""

    incremental_encoder = IncrementalEncoder

    def __init__(self, stream, errors="strict"):
        super().__init__(stream, errors)
        self._encoder = self.incremental_encoder(errors)

    def encode(self, input, errors="strict"):
        self._encoder.errors = errors
        return self._encoder.encode(input), len(input)

    def reset(self):
        """Writes what the encoder still holds; the stream is then clean."""
        self._encoder.errors = self.errors
        held = self._encoder.encode("", final=True)
        if held:
            self.stream.write(held)

    def close(self):
        self.reset()
        self.stream.close()

    def __exit__(self, *exc_info):
        self.close()


class StreamReader(codecs.StreamReader):
    """Reads whole characters; at the end of the stream a cut character
    is reported to the error handler."""

    variant = JOHAP92

    def read(self, size=-1, chars=-1, firstline=False):
        if self.linebuffer:
            self.charbuffer = "".join(self.linebuffer)
            self.linebuffer = None
        if chars < 0:
            chars = size
        while chars < 0 or len(self.charbuffer) < chars:
            new = self.stream.read() if size < 0 else self.stream.read(size)
            at_end = size < 0 or not new
            data = self.bytebuffer + new
            if not data:
                break
            try:
                text, used = self._decode(data, at_end)
            except UnicodeDecodeError as exc:
                if not firstline:
                    raise
                # A line in front of the error is given first.
                text, used = self._decode(data[: exc.start], False)
                first = text.splitlines(keepends=True)[:1]
                if not first or first[0].splitlines() == first:
                    raise
            self.bytebuffer = data[used:]
            self.charbuffer += text
            if at_end:
                break
        if chars < 0:
            result, self.charbuffer = self.charbuffer, ""
        else:
            result, self.charbuffer = self.charbuffer[:chars], self.charbuffer[chars:]
        return result

    def _decode(self, data, final):
        conv = _pool.take(BYTES, TEXT, self.variant.decoder_flags(self.errors))
        try:
            return decode_with(conv, data, self.errors, final, self.variant.name)
        finally:
            _pool.give(conv)


def _classes_of(variant):
    """The incremental and stream classes of `variant`."""
    if variant is JOHAP92:
        return IncrementalEncoder, IncrementalDecoder, StreamWriter, StreamReader
    own = {"variant": variant}
    encoder = type("IncrementalEncoder", (IncrementalEncoder,), own)
    decoder = type("IncrementalDecoder", (IncrementalDecoder,), own)
    writer = type("StreamWriter", (StreamWriter,), {"incremental_encoder": encoder})
    reader = type("StreamReader", (StreamReader,), own)
    return encoder, decoder, writer, reader


_INFOS = {}


def codec_info(variant=JOHAP92):
    """The codecs.CodecInfo of a codec name (johap92 or johap92-unicode11),
    made once."""
    info = _INFOS.get(variant.name)
    if info is None:
        encoder, decoder, writer, reader = _classes_of(variant)
        info = _INFOS[variant.name] = codecs.CodecInfo(
            name=variant.name,
            encode=variant.encode,
            decode=variant.decode,
            incrementalencoder=encoder,
            incrementaldecoder=decoder,
            streamwriter=writer,
            streamreader=reader,
        )
    return info
