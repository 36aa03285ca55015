#!/usr/bin/env python3
"""JOHAP92 to UTF-8 through the module against Python's johab decoder.

Usage: python_decode_bench.py MODULE_DIR FILE...
Each FILE (JOHAP92 text, e.g. written by icv_decoding_bench --write-corpora)
is decoded by JOHAP92%UTF-8.so (one call through ctypes, into a buffer made
once) and by bytes.decode("johab"), the two timed in turn, 15 times each; the
ratio of each turn (Python's time / ours) is reported as median and min-max.
"""

import ctypes
import statistics
import sys
import time

REPETITIONS = 15


def main():
    module_dir, files = sys.argv[1], sys.argv[2:]
    lib = ctypes.CDLL(module_dir + "/JOHAP92%UTF-8.so")
    lib._icv_open.restype = ctypes.c_void_p
    lib._icv_iconv.restype = ctypes.c_size_t
    lib._icv_iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    lib._icv_close.argtypes = [ctypes.c_void_p]
    cd = lib._icv_open()
    print("%-24s | %12s | %12s | %8s | %s" % ("JOHAP92 to UTF-8", "ours MB/s", "Python MB/s", "median", "min-max"))
    for path in files:
        data = open(path, "rb").read()
        src = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(4 * len(data) + 64)

        def ours():
            in_ptr = ctypes.c_void_p(ctypes.addressof(src))
            in_left = ctypes.c_size_t(len(data))
            out_ptr = ctypes.c_void_p(ctypes.addressof(out))
            out_left = ctypes.c_size_t(len(out))
            start = time.perf_counter()
            r = lib._icv_iconv(cd, ctypes.byref(in_ptr), ctypes.byref(in_left), ctypes.byref(out_ptr),
                               ctypes.byref(out_left))
            elapsed = time.perf_counter() - start
            if r == ctypes.c_size_t(-1).value or in_left.value:
                raise SystemExit("%s: the module stopped short" % path)
            return elapsed, out.raw[:len(out) - out_left.value]

        def python():
            start = time.perf_counter()
            text = data.decode("johab")
            return time.perf_counter() - start, text

        ours_times, python_times = [], []
        for _ in range(REPETITIONS):
            t, produced = ours()
            ours_times.append(t)
            t, text = python()
            python_times.append(t)
        if produced.decode("utf-8") != text:
            print("%s: the module and Python decode differently" % path)
        ratios = [p / o for p, o in zip(python_times, ours_times)]
        mb = len(data) / 1e6
        print("%-24s | %12.0f | %12.0f | %7.2fx | %.2f-%.2fx" % (
            path.rsplit("/", 1)[-1], mb / statistics.median(ours_times), mb / statistics.median(python_times),
            statistics.median(ratios), min(ratios), max(ratios)))
    lib._icv_close(cd)


if __name__ == "__main__":
    main()
