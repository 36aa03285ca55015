"""Threads converting at once: large inputs run without the interpreter
lock, each call on a conversion of its own or, sharing one, in turns."""
import codecs
import collections
import io
import sys
import threading

import pytest

from conftest import needs_decoder, random_text
from icv import codec


def run_threads(work, count):
    """Runs work(i) on `count` threads; an exception in any fails the test."""
    failures = []

    def guarded(i):
        try:
            work(i)
        except BaseException as exc:  # reported on the test's thread
            failures.append(exc)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]


@needs_decoder
def test_threads_get_what_one_thread_gets(rng):
    texts = [random_text(rng, 100_000 + 997 * i) for i in range(8)]
    expected = [(t.encode("johap92", "replace"), t.encode("johap92", "replace").decode("johap92")) for t in texts]
    results = [None] * len(texts)

    def work(i):
        got = []
        for _ in range(5):
            data = texts[i].encode("johap92", "replace")
            got.append((data, data.decode("johap92")))
        results[i] = got

    run_threads(work, len(texts))
    for i, got in enumerate(results):
        assert got == [expected[i]] * 5


def thread_writes(thread, rounds, small):
    """The writes of one thread: large ones, converted without the
    interpreter lock, with `small` ones between them; each opens with a
    line of its own."""
    writes = []
    for r in range(rounds):
        lines = 3 if small and r % 2 else 4000
        body = "".join(f"줄 {n} 한글 漢字 ★ text\n" for n in range(lines))
        writes.append(f"스레드 {thread} 차례 {r}\n{body}")
    return writes


# How the file is opened, and whether small writes come between the large
# ones. Small writes go to open()'s text layer only large: the text layer
# loses a small write that comes while it hands a large one on, whatever
# the codec (Python's own johab codec too).
OPENERS = {
    "open": (lambda path, encoding: open(path, "w", encoding=encoding), False),
    "codecs.open": (lambda path, encoding: codecs.open(path, "w", encoding), True),
}


# Python's own johab codec as the peer that shows what the threads may expect.
@pytest.mark.parametrize("encoding", ["johap92", "johab"])
@pytest.mark.parametrize("how", OPENERS)
def test_threads_writing_one_file_write_every_piece_whole(tmp_path, encoding, how):
    opener, small = OPENERS[how]
    threads = 8
    writes = [thread_writes(t, 6, small) for t in range(threads)]
    path = tmp_path / "shared.txt"
    with opener(path, encoding) as f:
        run_threads(lambda t: [f.write(w) for w in writes[t]], threads)
    data = path.read_bytes()

    # The file is the writes end to end, in some order: each found whole at
    # the end of the one before, by its first line.
    by_first_line = {}
    for w in (w for ws in writes for w in ws):
        encoded = w.encode(encoding)
        by_first_line[encoded[: encoded.index(b"\n") + 1]] = encoded
    assert len(data) == sum(map(len, by_first_line.values()))
    pos = 0
    while pos < len(data):
        first = data[pos : data.index(b"\n", pos) + 1]
        assert first in by_first_line, f"no write starts at byte {pos}: {first!r}"
        encoded = by_first_line.pop(first)
        assert data[pos : pos + len(encoded)] == encoded, f"the write {first!r} is cut"
        pos += len(encoded)
    assert not by_first_line


def test_threads_sharing_one_conversion_take_turns():
    # Under johap92-unhex the state holds the characters of an escape until
    # it is complete. The first thread converts a large text of escapes
    # without the interpreter lock; the second calls the same conversion
    # meanwhile on text without one. Sharing the state at once, each would
    # take the other's half-read escape for its own; taking turns, each call
    # starts and ends with nothing held and gets what it gets alone.
    flags = codec.ENGINE_HANDLERS["johap92-unhex"][0]
    large = "가IL--41" * 150_000
    small = "한글 漢字 ★ abc\n" * 20
    fresh = codec._Conversion(codec.TEXT, codec.BYTES, flags)
    large_expected = fresh.encode(large, 0, False)
    small_expected = fresh.encode(small, 0, False)
    assert large_expected[0] == "가A".encode("johap92") * 150_000 and small_expected[0] == small.encode("johap92")
    for _ in range(3):
        shared = codec._Conversion(codec.TEXT, codec.BYTES, flags)
        started, done = threading.Event(), threading.Event()
        large_result = []

        def convert_large():
            started.set()
            large_result.append(shared.encode(large, 0, False))
            done.set()

        first = threading.Thread(target=convert_large)
        first.start()
        started.wait()
        small_results = []
        while not done.is_set():
            small_results.append(shared.encode(small, 0, False))
        first.join()
        small_results.append(shared.encode(small, 0, False))
        assert len(small_results) > 1, "no call was made while the large one ran"
        assert large_result == [large_expected]
        wrong = [r for r in small_results if r != small_expected]
        assert not wrong, f"{len(wrong)} of {len(small_results)} calls wrong, the first: {wrong[0]}"


def test_threads_closing_a_conversion_in_use_wait_for_the_call():
    # A close that comes while a large call runs waits for it to end; one
    # that comes first makes the call say the conversion is closed. Either
    # way the close itself succeeds, and later calls find it closed.
    large = "가€" * 400_000
    expected = codec._Conversion(codec.TEXT, codec.BYTES, 0).encode(large, 0, False)
    for _ in range(5):
        shared = codec._Conversion(codec.TEXT, codec.BYTES, 0)
        started = threading.Event()
        outcome = []

        def convert_large():
            started.set()
            try:
                outcome.append(shared.encode(large, 0, False))
            except ValueError as exc:
                outcome.append(str(exc))

        first = threading.Thread(target=convert_large)
        first.start()
        started.wait()
        shared.close()
        first.join()
        assert outcome in ([expected], ["conversion is closed"])
        for call in (lambda: shared.encode("a", 0, True), shared.flush, shared.reset):
            with pytest.raises(ValueError, match="closed"):
                call()


@pytest.fixture
def switch_often():
    """Threads switch at almost every step, so that a gap between two steps
    that ought to be one is found at once."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


# How the threads' text file is opened: on disk, or in memory. On disk the
# text layer lets other threads run while it reads the disk, and one may then
# drop characters another had decoded but not taken yet, whatever the codec
# (Python's own johab codec too): every character read must be one of the
# file's, none twice, none broken, but some may be missing. In memory the
# text layer never lets go, and each character is read exactly once.
SOURCES = {
    "disk": (lambda path, encoding: open(path, encoding=encoding), False),
    "memory": (lambda path, encoding: io.TextIOWrapper(io.BytesIO(path.read_bytes()), encoding=encoding), True),
}

# Sizes of 1, 3 and 7 characters end reads inside the text layer's pieces,
# which themselves cut two-byte characters.
READERS = {
    **{f"read({n})": (lambda n: lambda f: f.read(n))(n) for n in (1, 3, 7, 1000, 8193)},
    "readline": lambda f: f.readline(),
}


# Python's own johab codec as the peer that shows what the threads may expect.
@needs_decoder
@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("encoding", ["johap92", "johab"])
def test_threads_reading_one_file_get_each_character_whole(tmp_path, rng, switch_often, encoding, source, reader):
    opener, every_character = SOURCES[source]
    read = READERS[reader]
    text = random_text(rng, 60_000, no_code=False)
    path = tmp_path / "shared.txt"
    path.write_bytes(text.encode(encoding))
    expected = collections.Counter(text)
    for _ in range(3):
        pieces = []
        with opener(path, encoding) as f:

            def work(_):
                while piece := read(f):
                    pieces.append(piece)

            run_threads(work, 6)
        got = collections.Counter("".join(pieces))
        assert not got - expected, f"read but not in the file: {sorted(got - expected)[:10]}"
        if every_character:
            assert got == expected, f"{sum((expected - got).values())} characters not read"
