#!/usr/bin/env python3
"""The Dask job against icvconv run file by file on one core.

Usage: bench_dask.py ICVCONV WORKDIR [FILES] [CHARS_PER_FILE] [WORKERS]

Generates FILES UCS-4BE files of the Korean mix under WORKDIR/in, converts
them to JOHAP92 once with icvconv, one process per file pinned to one core,
and once with python3 -m icv.dask on a local cluster of WORKERS processes,
checks that the outputs are equal and prints both times.
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_codec import korean_mix  # noqa: E402


def main():
    icvconv, work = sys.argv[1], pathlib.Path(sys.argv[2])
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    chars = int(sys.argv[4]) if len(sys.argv) > 4 else 250_000
    workers = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    src = work / "in"
    text = korean_mix(chars * 2)
    total = 0
    for i in range(files):
        path = src / f"part{i % 16:02d}" / f"file{i:04d}.ucs4"
        path.parent.mkdir(parents=True, exist_ok=True)
        start = (i * 7919) % chars
        data = text[start : start + chars].encode("utf-32-be")
        path.write_bytes(data)
        total += len(data)
    paths = sorted(src.rglob("*.ucs4"))

    one = work / "icvconv"
    start = time.perf_counter()
    for path in paths:
        out = one / path.relative_to(src)
        out.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["taskset", "-c", "0", icvconv, "-f", "UCS-4BE", "-o", str(out), str(path)], check=True)
    icvconv_time = time.perf_counter() - start

    job = work / "dask"
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92", "--workers", str(workers),
                    "--overwrite", str(src), str(job)], check=True)
    dask_time = time.perf_counter() - start

    for path in paths:
        rel = path.relative_to(src)
        if (one / rel).read_bytes() != (job / rel).read_bytes():
            sys.exit(f"outputs differ: {rel}")
    print(f"{files} files, {total / 1e6:.0f} MB of UCS-4BE, {os.cpu_count()} cores")
    print(f"icvconv file by file on one core: {icvconv_time:.2f} s")
    print(f"icv.dask with {workers} worker processes (cluster start included): {dask_time:.2f} s"
          f" ({icvconv_time / dask_time:.2f}x)")


if __name__ == "__main__":
    main()
