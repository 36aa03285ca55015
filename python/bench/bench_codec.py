#!/usr/bin/env python3
"""The johap92 codec side by side with Python's own johab codec.

Usage: bench_codec.py [CHARS] [ROUNDS]

Encodes and decodes the same generated Korean mix (half ASCII, half Hangul
syllables, 1 % Hanja, 1 % symbols; only characters both codecs encode the
same way), ASCII, strings of 16 characters, and the two error-handler rows
(one bad byte in two decoded with "replace", one character without a code
in two encoded with "backslashreplace") with both codecs, interleaved round
by round, and prints each one's time per character and the ratio of johab's
time to ours (above 1: ours is faster), median and min-max over the rounds;
then the peak of traced memory of one decode, ours over johab's.
"""
import random
import statistics
import sys
import time
import tracemalloc

import icv  # noqa: F401  (registers johap92)

FREQUENT = "이다는에의가하고을를지한기서로사아리자도어나수정대시인일국적여전우주들해게그것으만부상보라요니입제"
HANJA = "韓國語文字變換試驗漢字大學校人民政府經濟社會"
SYMBOLS = "★☆→←※○●◎◆□■△▲℃"
ASCII = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.!?\n"


def same_in_both(ch):
    try:
        return ch.encode("johap92") == ch.encode("johab")
    except UnicodeEncodeError:
        return False


def korean_mix(chars, seed=1):
    rng = random.Random(seed)
    hanja = [c for c in HANJA if same_in_both(c)]
    symbols = [c for c in SYMBOLS if same_in_both(c)]
    out = []
    while len(out) < chars:
        roll = rng.random()
        if roll < 0.01:
            out.append(rng.choice(hanja))
        elif roll < 0.02:
            out.append(rng.choice(symbols))
        elif roll < 0.51:
            out.append(rng.choice(FREQUENT) if rng.random() < 0.7 else chr(rng.randrange(0xAC00, 0xD7A4)))
        else:
            out.append(rng.choice(ASCII))
    return "".join(out)


def timed(fn, arg):
    start = time.perf_counter()
    fn(arg)
    return time.perf_counter() - start


def each(convert):
    """`convert` over every item of a list: the row of short strings."""
    return lambda items: [convert(item) for item in items]


def peak_bytes(fn, arg):
    tracemalloc.start()
    try:
        fn(arg)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def rows(chars):
    """(row, ours, theirs, input, characters it holds) for every row."""
    text = korean_mix(chars)
    data = text.encode("johap92")
    assert data == text.encode("johab") and data.decode("johap92") == text == data.decode("johab")
    ascii_text = "".join(ASCII[i % len(ASCII)] for i in range(chars))
    short = [korean_mix(16, seed) for seed in range(chars // 50)]
    short_data = [s.encode("johab") for s in short]
    # One byte in two is no character (0x80 leads no code in either), one
    # character in two has no code in either.
    bad_bytes = b"\x80a" * (chars // 4)
    no_code = "\u00e9a" * (chars // 4)
    assert bad_bytes.decode("johap92", "replace") == bad_bytes.decode("johab", "replace")
    assert no_code.encode("johap92", "backslashreplace") == no_code.encode("johab", "backslashreplace")
    return [
        ("encode ASCII", lambda s: s.encode("johap92"), lambda s: s.encode("johab"), ascii_text, chars),
        ("encode Korean mix", lambda s: s.encode("johap92"), lambda s: s.encode("johab"), text, chars),
        ("decode Korean mix", lambda b: b.decode("johap92"), lambda b: b.decode("johab"), data, chars),
        ("encode 16 characters", each(lambda s: s.encode("johap92")), each(lambda s: s.encode("johab")), short,
         16 * len(short)),
        ("decode 16 characters", each(lambda b: b.decode("johap92")), each(lambda b: b.decode("johab")),
         short_data, 16 * len(short)),
        ("decode replace, 1 bad in 2", lambda b: b.decode("johap92", "replace"),
         lambda b: b.decode("johab", "replace"), bad_bytes, len(bad_bytes)),
        ("encode backslashreplace, 1 in 2", lambda s: s.encode("johap92", "backslashreplace"),
         lambda s: s.encode("johab", "backslashreplace"), no_code, len(no_code)),
    ], data


# The ratio each row aims at (johab's time / ours); the peak memory row aims
# at most at its figure (ours / johab's).
GOALS = {
    "encode ASCII": 2.0,
    "encode Korean mix": 3.0,
    "decode Korean mix": 2.0,
    "encode 16 characters": 1.5,
    "decode 16 characters": 1.5,
    "decode replace, 1 bad in 2": 1.0,
    "encode backslashreplace, 1 in 2": 1.0,
}
PEAK_MEMORY_GOAL = 1.3


def verdict(met):
    return "met" if met else "MISSED"


def main():
    chars = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    cases, data = rows(chars)
    times = {(name, who): [] for name, *_ in cases for who in ("johap92", "johab")}
    for _ in range(rounds):
        for name, ours, theirs, arg, _ in cases:
            times[(name, "johap92")].append(timed(ours, arg))
            times[(name, "johab")].append(timed(theirs, arg))
    print(f"{chars} characters of the Korean mix, {len(data)} bytes of JOHAP92, {rounds} rounds interleaved")
    print(f"{'row':32}  johap92 ns/char  johab ns/char  johab/johap92 median (min-max)  goal")
    missed = 0
    for name, *_, count in cases:
        ours, theirs = times[(name, "johap92")], times[(name, "johab")]
        ratios = [t / o for o, t in zip(ours, theirs)]
        met = statistics.median(ratios) >= GOALS[name]
        missed += not met
        print(f"{name:32}  {statistics.median(ours) / count * 1e9:15.2f}  {statistics.median(theirs) / count * 1e9:13.2f}"
              f"  {statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})"
              f"  >={GOALS[name]:.1f}x {verdict(met)}")
    # Peak memory of one decode, traced allocations: ours / johab's, at most 1.3 the goal.
    peaks = [(peak_bytes(lambda b: b.decode("johap92"), data), peak_bytes(lambda b: b.decode("johab"), data))
             for _ in range(3)]
    ratios = [ours / theirs for ours, theirs in peaks]
    met = statistics.median(ratios) <= PEAK_MEMORY_GOAL
    missed += not met
    print(f"{'decode peak memory, ours/johab':32}  {peaks[0][0] / 1e6:12.2f} MB  {peaks[0][1] / 1e6:10.2f} MB"
          f"  {statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})"
          f"  <={PEAK_MEMORY_GOAL:.1f}x {verdict(met)}")
    print(f"{missed} goals missed")


if __name__ == "__main__":
    main()
