#!/usr/bin/env python3
"""The johap92 codec side by side with Python's own johab codec.

Usage: bench_codec.py [CHARS] [ROUNDS]

Encodes and decodes the same generated Korean mix (half ASCII, half Hangul
syllables, 1 % Hanja, 1 % symbols; only characters both codecs encode the
same way) with both codecs, interleaved round by round, and prints each
one's time per character and the ratio of johab's time to ours
(above 1: ours is faster), median and min-max over the rounds.
"""
import random
import statistics
import sys
import time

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


def main():
    chars = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    text = korean_mix(chars)
    data = text.encode("johap92")
    assert data == text.encode("johab") and data.decode("johap92") == text == data.decode("johab")
    cases = {
        "encode": (lambda s: s.encode("johap92"), lambda s: s.encode("johab"), text),
        "decode": (lambda b: b.decode("johap92"), lambda b: b.decode("johab"), data),
    }
    times = {(name, who): [] for name in cases for who in ("johap92", "johab")}
    for _ in range(rounds):
        for name, (ours, theirs, arg) in cases.items():
            times[(name, "johap92")].append(timed(ours, arg))
            times[(name, "johab")].append(timed(theirs, arg))
    print(f"{chars} characters, {len(data)} bytes of JOHAP92, {rounds} rounds")
    print("direction  johap92 ns/char  johab ns/char  johab/johap92 median (min-max)")
    for name in cases:
        ours, theirs = times[(name, "johap92")], times[(name, "johab")]
        ratios = [t / o for o, t in zip(ours, theirs)]
        print(f"{name:9}  {statistics.median(ours) / chars * 1e9:15.2f}  {statistics.median(theirs) / chars * 1e9:13.2f}"
              f"  {statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
