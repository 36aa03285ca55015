"""Threads converting at once: large inputs run without the interpreter
lock, each call on a conversion of its own or, sharing one, in turns."""
import codecs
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


def thread_writes(thread, rounds):
    """The writes of one thread: large ones, converted without the
    interpreter lock, between small ones; each opens with a line of its own."""
    writes = []
    for r in range(rounds):
        lines = 4000 if r % 2 == 0 else 3
        body = "".join(f"줄 {n} 한글 漢字 ★ text\n" for n in range(lines))
        writes.append(f"스레드 {thread} 차례 {r}\n{body}")
    return writes


def open_with_open(path):
    return open(path, "w", encoding="johap92")


def open_with_codecs(path):
    return codecs.open(path, "w", "johap92")


@pytest.mark.parametrize("opener", [open_with_open, open_with_codecs])
def test_threads_writing_one_file_write_every_piece_whole(tmp_path, opener):
    threads, rounds = 8, 6
    writes = [thread_writes(t, rounds) for t in range(threads)]
    path = tmp_path / "shared.txt"
    with opener(path) as f:
        run_threads(lambda t: [f.write(w) for w in writes[t]], threads)
    data = path.read_bytes()

    # The file is the writes end to end, in some order: each found whole at
    # the end of the one before, by its first line.
    by_first_line = {}
    for w in (w for ws in writes for w in ws):
        encoded = w.encode("johap92")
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
    # The first thread converts a large text without the interpreter lock,
    # with a character without a code at every other place; under strict
    # handling the module replaces and counts each. The second calls the
    # same conversion meanwhile on text that has a code for every character:
    # sharing the module's state with the first, its call would see the
    # first one's count and report a character without a code.
    shared = codec._Conversion(codec.TEXT, codec.BYTES, 0)
    large = "가€" * 400_000
    small = "한글 漢字 ★ abc\n" * 20
    fresh = codec._Conversion(codec.TEXT, codec.BYTES, 0)
    large_expected = fresh.encode(large, 0, False)
    small_expected = fresh.encode(small, 0, True)
    assert small_expected[2] == 0 and large_expected[0].count(b"?") == 400_000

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
        small_results.append(shared.encode(small, 0, True))
    first.join()
    small_results.append(shared.encode(small, 0, True))
    assert len(small_results) > 1, "no call was made while the large one ran"
    assert large_result == [large_expected]
    wrong = [r for r in small_results if r != small_expected]
    assert not wrong, f"{len(wrong)} of {len(small_results)} calls wrong, the first: {wrong[0][1:]}"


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
