"""Threads converting at once: large inputs run without the interpreter
lock, each call on a conversion of its own."""
import threading

from conftest import needs_decoder, random_text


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

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, got in enumerate(results):
        assert got == [expected[i]] * 5
