"""JOHAP92 for Python, through the project's conversion modules.

``import icv`` registers the codec ``johap92`` (any case, with or without
"-" and "_": "JOHAP-92", "johap_92"), ``johap92-unicode11`` (also
"johap92_unicode11"), which gives U+3400..U+3D2D the codes of the Hangul
syllables Unicode 1.1 put there where ``johap92`` has no code for these
ideographs, and the error handlers
``johap92-hex``, ``johap92-unhex`` and ``johap92-translit`` (see
icv.errors)::

    import icv
    data = "안녕하세요".encode("johap92")
    text = data.decode("johap92", errors="johap92-hex")
"""
import codecs

from . import codec, errors
from ._icv import module_dir
from ._version import __version__

__all__ = ["module_dir", "codec", "errors", "__version__"]


_VARIANTS = {variant.name.replace("-", ""): variant for variant in codec.VARIANTS}


def _search(name):
    variant = _VARIANTS.get(name.replace("-", "").replace("_", "").lower())
    return None if variant is None else codec.codec_info(variant)


codecs.register(_search)
errors.register()
