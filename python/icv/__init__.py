"""JOHAP92 for Python, through the project's conversion modules.

``import icv`` registers the codec ``johap92`` (any case, with or without
"-" and "_": "JOHAP-92", "johap_92") and the error handlers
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


def _search(name):
    if name.replace("-", "").replace("_", "").lower() == codec.NAME:
        return codec.codec_info()
    return None


codecs.register(_search)
errors.register()
