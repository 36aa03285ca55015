"""The engine's behaviours as error handlers of their own names.

With the johap92 codec the modules carry them out themselves; these
callables serve any other codec, and the johap92 decoder for a character
cut by the end of the input, with the same results:

- johap92-hex: what cannot be converted is written as escapes, "NI--" and
  two hexadecimal digits for each UCS-4BE byte of a character that has no
  code, "IL--" for each byte of invalid input (a lone surrogate, U+FFFE and
  U+FFFF when encoding; bytes that make no character when decoding).
- johap92-unhex: the same escapes; the johap92 encoder also turns escapes
  in the text back into the bytes they stand for.
- johap92-translit: a character without a code becomes what the
  transliteration plug-in makes of it, "?" when it has nothing; invalid
  input becomes "?".
"""
import codecs

from . import _icv


def _is_illegal(ch):
    # Values the UCS-4 reader refuses as input rather than as characters without a code.
    return _icv.is_illegal_ucs4(ord(ch))


def _escape(prefix, data):
    return "".join(f"{prefix}{byte:02X}" for byte in data)


def hex_escape(exc):
    """The handler johap92-hex: a character without a code as "NI--" and the
    hex digits of its UCS-4BE bytes, an illegal value or byte as "IL--" and
    its bytes, as the modules write them."""
    if isinstance(exc, UnicodeEncodeError):
        text = exc.object[exc.start : exc.end]
        escaped = "".join(
            _escape("IL--" if _is_illegal(ch) else "NI--", ord(ch).to_bytes(4, "big")) for ch in text
        )
        return escaped, exc.end
    if isinstance(exc, UnicodeDecodeError):
        return _escape("IL--", exc.object[exc.start : exc.end]), exc.end
    raise TypeError(f"don't know how to handle {type(exc).__name__} in error callback")


def transliterate(exc):
    """The handler johap92-translit: encoding writes what the
    transliteration plug-in gives for the characters ("?" where it has
    nothing); decoding writes "?"."""
    if isinstance(exc, UnicodeEncodeError):
        # U+FEFF would reach the module as a byte-order mark, and the plug-in
        # has nothing for it: "?", as for any character it has nothing for.
        text = exc.object[exc.start : exc.end].replace("\ufeff", "?")
        return text.encode("johap92", "johap92-translit").decode("johap92"), exc.end
    if isinstance(exc, UnicodeDecodeError):
        return "?", exc.end
    raise TypeError(f"don't know how to handle {type(exc).__name__} in error callback")


HANDLERS = {
    "johap92-hex": hex_escape,
    "johap92-unhex": hex_escape,
    "johap92-translit": transliterate,
}


def register():
    """Registers the handlers under their names (import icv does it)."""
    for name, handler in HANDLERS.items():
        codecs.register_error(name, handler)
