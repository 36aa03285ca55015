"""The codec with modules already loaded globally in the process, as another
library of the process may have loaded them: it converts as it does alone."""
import os
import subprocess
import sys

import pytest

from conftest import needs_decoder

MODULE_DIR = os.path.join(os.environ["ICV_TEST_BUILD_DIR"], "iconv")
# Every module file of the build, from the list the build generates.
with open(os.path.join(os.environ["ICV_TEST_BUILD_DIR"], "module_files.txt"), encoding="ascii") as listed:
    MODULES = listed.read().split()

# Runs in a fresh interpreter: loads `preload` with RTLD_GLOBAL before the
# package, then prints what the codec makes of text with every kind of
# character, invalid bytes and characters without a code.
SCRIPT = r"""
import ctypes, os, sys
for name in sys.argv[2:]:
    ctypes.CDLL(os.path.join(sys.argv[1], name), mode=os.RTLD_NOW | ctypes.RTLD_GLOBAL)
import icv
text = "가伽ㄱ、A힣\uf700 한€글"
data = bytes([0x88, 0x61, 0xE0, 0x31, 0x88, 0x41, 0xD9, 0x32, 0x41, 0xD9, 0xE6, 0x88, 0x0A, 0x42])
for errors in ("replace", "ignore", "johap92-hex"):
    print(repr(text.encode("johap92", errors)))
    print(repr(data.decode("johap92", errors)))
"""


def codec_results(preload):
    run = subprocess.run([sys.executable, "-c", SCRIPT, MODULE_DIR, *preload], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


@needs_decoder
@pytest.mark.parametrize("preload", [[m] for m in MODULES] + [MODULES], ids=[*MODULES, "all"])
def test_codec_after_modules_loaded_globally(preload):
    alone = codec_results([])
    assert alone.splitlines()[0] == repr(b"\x88a\xe01\xda\xa1\xd92A\xd3\xbd\xd81 \xd0e?\x8bi")
    assert codec_results(preload) == alone
