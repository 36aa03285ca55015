#!/usr/bin/env python3
"""The Dask job against `xargs -P N icvconv`, whole commands, turn by turn.

Usage: bench_dask.py ICVCONV WORKDIR [FILES] [MB_PER_FILE] [TURNS]
       bench_dask.py ICVCONV WORKDIR --scheduler ADDRESS [FILES] [MB_PER_FILE]

Generates FILES UCS-4BE files of the Korean mix under WORKDIR (kept for
the next run; in the page cache after the first turn), then runs, A B A B,
`python3 -m icv.dask -f UCS-4BE -t JOHAP92` (start-up included) and icvconv
once per file under `xargs -P N`, N the CPUs this process may run on,
checks that the outputs are equal and prints the median and min-max of the
ratio xargs' time / ours. With --scheduler it times the job on that cluster instead, for the
throughput by number of workers.
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_codec import korean_mix  # noqa: E402


def make_tree(src, files, mb):
    chars = mb * (1 << 20) // 4
    text = korean_mix(2 * chars)
    total = 0
    for i in range(files):
        path = src / f"part{i % 16:02d}" / f"file{i:04d}.ucs4"
        path.parent.mkdir(parents=True, exist_ok=True)
        start = (i * 7919) % chars
        data = text[start : start + chars].encode("utf-32-be")
        path.write_bytes(data)
        total += len(data)
    return total


def timed(command, **kw):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kw)
    return time.perf_counter() - start


def run_dask(src, out, *options):
    shutil.rmtree(out, ignore_errors=True)
    return timed([sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92", "--quiet", *options,
                  str(src), str(out)])


def run_xargs(icvconv, src, out, jobs):
    # The folders first, as the job makes them; then one icvconv a file.
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    for folder in src.rglob("*"):
        if folder.is_dir():
            (out / folder.relative_to(src)).mkdir(parents=True, exist_ok=True)
    names = b"\0".join(bytes(p.relative_to(src)) for p in src.rglob("*.ucs4"))
    subprocess.run(["xargs", "-0", "-P", str(jobs), "-I{}", icvconv, "-f", "UCS-4BE", "-t", "JOHAP92",
                    "-o", f"{out}/{{}}", "{}"], input=names, cwd=src, check=True)
    return time.perf_counter() - start


def same_outputs(src, one, other):
    return all((one / p.relative_to(src)).read_bytes() == (other / p.relative_to(src)).read_bytes()
               for p in src.rglob("*.ucs4"))


# The ratio aimed at: xargs' time / ours.
GOAL = 0.8


def main():
    icvconv, work = os.path.abspath(sys.argv[1]), pathlib.Path(sys.argv[2]).resolve()
    rest = sys.argv[3:]
    scheduler = None
    if rest[:1] == ["--scheduler"]:
        scheduler, rest = rest[1], rest[2:]
    files = int(rest[0]) if len(rest) > 0 else 240
    mb = int(rest[1]) if len(rest) > 1 else 4
    turns = int(rest[2]) if len(rest) > 2 else 5
    # The package's compiled form, as an installed one has it, whatever
    # PYTHONDONTWRITEBYTECODE says.
    import compileall

    import icv

    compileall.compile_dir(os.path.dirname(icv.__file__), quiet=1)
    src = work / f"in-{files}x{mb}"
    if not src.is_dir():
        make_tree(src, files, mb)
    total = sum(p.stat().st_size for p in src.rglob("*.ucs4"))
    if scheduler:
        times = [run_dask(src, work / "dask", "--scheduler", scheduler) for _ in range(3)]
        best = min(times)
        print(f"icv.dask on {scheduler}: {files} files, {total / 1e6:.0f} MB: {best:.2f} s, "
              f"{total / 1e6 / best:.0f} MB/s (best of 3)")
        return
    jobs = len(os.sched_getaffinity(0))
    dask_times, xargs_times = [], []
    for _ in range(turns):
        dask_times.append(run_dask(src, work / "dask"))
        xargs_times.append(run_xargs(icvconv, src, work / "xargs", jobs))
    if not same_outputs(src, work / "dask", work / "xargs"):
        sys.exit("icv.dask and icvconv wrote different outputs")
    ratios = [x / d for x, d in zip(xargs_times, dask_times)]
    met = statistics.median(ratios) >= GOAL
    print("%-34s | %9s | %9s | %8s | %-11s | %s" % ("icv.dask against xargs icvconv", "ours s", "xargs s", "median",
                                                 "min-max", "goal"))
    print("%-34s | %9.2f | %9.2f | %7.2fx | %.2f-%.2fx | >=%.1fx %s" % (
        f"{files} files of {mb} MB, -P {jobs}", statistics.median(dask_times), statistics.median(xargs_times),
        statistics.median(ratios), min(ratios), max(ratios), GOAL, "met" if met else "MISSED"))


if __name__ == "__main__":
    main()
