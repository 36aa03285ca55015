# Types of the extension icv._icv (python/icv_ext.cpp). It follows the
# extension: a function or argument changed there changes here too
# (python/tests/test_stub.py compares the names).
from typing import Callable, Final, Sequence

from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

# The behaviour flags of a conversion (icv_framework.h).
BEH_DISCARD_ILLEGAL: Final[int]
BEH_REPLACE_INVALID: Final[int]
BEH_HEX_ILLEGAL: Final[int]
BEH_UNHEX_ILLEGAL: Final[int]
BEH_DISCARD_NON_ID: Final[int]
BEH_HEX_NON_ID: Final[int]
BEH_UNHEX_NON_ID: Final[int]
BEH_TRANSLIT: Final[int]
# U+3400..U+3D2D as the CJK ideographs of today's Unicode (no JOHAP92 code).
BEH_CJK_EXT_A: Final[int]
# Why a run stopped before the end of its input (0: it did not).
ILLEGAL: Final[int]
NON_IDENTICAL: Final[int]
INCOMPLETE: Final[int]
# The reason an exception gives for each problem.
REASONS: Final[dict[int, str]]
# The handlers the module carries out itself: name -> (encoding flags, decoding flags).
ENGINE_HANDLERS: Final[dict[str, tuple[int, int]]]

# (converted, stop, problem, length): the output, the input position it
# stopped at, one of the problems above or 0, and the length of the input
# the problem is about.
_Run = tuple[bytes, int, int, int]

class Conversion:
    """An open conversion of a module, from source to target."""

    def __init__(self, source: str, target: str, flags: int = 0) -> None: ...
    @property
    def flags(self) -> int: ...
    def encode(self, text: str, start: int, locate: bool, /) -> _Run: ...
    def decode(self, data: ReadableBuffer, start: int, final: bool, /) -> tuple[str, int, int, int]: ...
    def convert(self, data: ReadableBuffer, start: int, final: bool, /) -> _Run: ...
    def flush(self) -> bytes: ...
    def reset(self) -> None: ...
    def close(self) -> None: ...
    def convert_file(
        self, in_fd: int, out_fd: int, in_buffer: WriteableBuffer, out_buffer: WriteableBuffer, /
    ) -> tuple[int, int, int, str, int, int, int]: ...
    def convert_files(
        self,
        batch: Sequence[tuple[StrOrBytesPath, StrOrBytesPath, StrOrBytesPath]],
        in_buffer: WriteableBuffer,
        out_buffer: WriteableBuffer,
        cancel: WriteableBuffer,
        /,
    ) -> list[tuple[str, int, int]]: ...

class Decoder:
    """The base of the codec's incremental decoder: a subclass gives
    conversion_for(errors) and resolve(data, final)."""

    @property
    def errors(self) -> str: ...
    @errors.setter
    def errors(self, value: str) -> None: ...
    @property
    def conversion(self) -> Conversion | None: ...
    def decode(self, input: ReadableBuffer, final: bool = False) -> str: ...
    def getstate(self) -> tuple[bytes, int]: ...
    def setstate(self, state: tuple[ReadableBuffer, int], /) -> None: ...
    def reset(self) -> None: ...

def module_dir() -> str: ...
def is_illegal_ucs4(value: int, /) -> bool: ...
def one_shot_encoder(
    name: str, text_flags: int, fallback: Callable[[str, str], tuple[bytes, int]], /
) -> Callable[..., tuple[bytes, int]]: ...
def one_shot_decoder(
    name: str, fallback: Callable[[ReadableBuffer, str], tuple[str, int]], /
) -> Callable[..., tuple[str, int]]: ...
