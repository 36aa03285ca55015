"""Shared helpers: the icvconv tool of the build as the peer, and texts."""
import os
import random
import subprocess

import pytest

import icv  # noqa: F401  (registers the codec)

ICVCONV = os.environ["ICV_TEST_ICVCONV"]
SOURCE_DIR = os.environ["ICV_TEST_SOURCE_DIR"]

# Options of icvconv that do what each error handler carried out by the
# modules does, by direction.
ICVCONV_OPTIONS = {
    "ignore": ["-c"],
    "replace": ["--replace-invalid"],
    "johap92-hex": ["--hex-illegal", "--hex-non-identical"],
    "johap92-unhex": ["--hex-illegal", "--hex-non-identical", "--unhex-illegal", "--unhex-non-identical"],
    "johap92-translit": ["--translit", "--replace-invalid"],
}


def icvconv(data, *options, source="UCS-4BE", target="JOHAP92", check=True):
    run = subprocess.run([ICVCONV, "-f", source, "-t", target, *options], input=data, capture_output=True)
    if check and run.returncode != 0:
        raise AssertionError(f"icvconv {options} failed: {run.stderr.decode()}")
    return run.stdout


def have_decoder():
    try:
        b"A".decode("johap92")
    except LookupError:
        return False
    return True


needs_decoder = pytest.mark.skipif(not have_decoder(), reason="no JOHAP92 to UCS-4BE module in the build")


def sample_text():
    with open(os.path.join(SOURCE_DIR, "demo", "sample.txt"), encoding="utf-8") as f:
        return f.read()


HANGUL = [chr(c) for c in range(0xAC00, 0xD7A4)]
HANJA = list("韓國語文字變換試驗漢字")
SYMBOLS = list("★→※○●◆℃")
NO_CODE = list("€éŒ丂😀")  # characters JOHAP92 has no code for
ESCAPE_BITS = ["IL--41", "NI--e9", "IL-", "NI--", "IL--D9IL--AE", "I", "N"]


def random_text(rng, length, *, no_code=True, escapes=False):
    pools = [list("abc XYZ\n,.!0123456789"), HANGUL, HANJA, SYMBOLS]
    if no_code:
        pools.append(NO_CODE)
    parts = []
    while len(parts) < length:
        if escapes and rng.random() < 0.1:
            parts.append(rng.choice(ESCAPE_BITS))
        else:
            parts.append(rng.choice(rng.choice(pools)))
    return "".join(parts)


def random_cuts(rng, total, pieces):
    return sorted(rng.sample(range(1, total), min(pieces, total - 1))) if total > 1 else []


@pytest.fixture
def rng():
    return random.Random(1717)
