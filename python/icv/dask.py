"""Converts every file of a folder tree on a Dask cluster.

    python3 -m icv.dask -f FROM -t TO [--errors NAME] [--scheduler ADDRESS]
                        [--workers N] INPUT_DIR OUTPUT_DIR

Each file of INPUT_DIR becomes the file of the same relative path under
OUTPUT_DIR, converted by the module FROM%TO exactly as icvconv converts it.
Without --scheduler the job starts a local cluster of N worker processes;
with it, it runs on that cluster, whose workers must import icv and see both
folders under the same paths. Files are read and written in chunks, so a
task's memory stays bounded whatever the file's size. A file that cannot be
converted is reported with its path and byte offset, keeps the output
converted before the error (as icvconv's), and does not stop the others.

Exit status: 0 every file converted, 1 a file could not be converted,
2 usage errors.
"""
import argparse
import os
import sys

from . import _icv
from .codec import ENGINE_HANDLERS, BYTES, TEXT, WIDTH as _WIDTH

CHUNK = 1 << 20
# Files are handed to the workers in batches of about this many bytes, so
# that small files do not cost a task each.
BATCH_BYTES = 8 << 20
BATCH_FILES = 64

_MESSAGES = {
    _icv.ILLEGAL: "illegal input sequence at byte {}",
    _icv.INCOMPLETE: "incomplete character at end of input",
}


def flags_for(errors, target):
    """The module flags of --errors NAME for a conversion to `target`; no
    name is the modules' default, as icvconv's."""
    if errors is None:
        return 0
    to_johap92, from_johap92 = ENGINE_HANDLERS[errors]
    return to_johap92 if target == BYTES else from_johap92


def convert_file(src, dst, source, target, flags):
    """Converts one file; returns None or the message of its error."""
    conv = _icv.Conversion(source, target, flags, _WIDTH.get(target, 1))
    try:
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(src, "rb") as fin, open(dst, "wb") as fout:
            offset = 0
            held = b""
            message = None
            while True:
                chunk = fin.read(CHUNK)
                data = held + chunk if held else chunk
                out, stop, problem, _ = conv.convert(data, 0, not chunk)
                fout.write(out)
                if problem:
                    message = _MESSAGES[problem].format(offset + stop)
                    break
                offset += stop
                held = data[stop:]
                if not chunk:
                    break
            # What the state still holds goes out whatever happened, as icvconv's.
            fout.write(conv.flush())
            return message
    except OSError as exc:
        return exc.strerror or str(exc)
    finally:
        conv.close()


def convert_batch(pairs, source, target, flags):
    """[(src, dst)] -> [(src, error or None)]"""
    return [(src, convert_file(src, dst, source, target, flags)) for src, dst in pairs]


def list_files(input_dir, output_dir):
    """(src, dst, size) for every regular file under input_dir, sorted;
    absolute paths, since the workers of a cluster run elsewhere."""
    input_dir, output_dir = os.path.abspath(input_dir), os.path.abspath(output_dir)
    found = []
    for root, dirs, files in os.walk(input_dir):
        dirs.sort()
        for name in sorted(files):
            src = os.path.join(root, name)
            if not os.path.isfile(src):
                continue
            dst = os.path.join(output_dir, os.path.relpath(src, input_dir))
            found.append((src, dst, os.path.getsize(src)))
    return found


def batches(files):
    batch, size = [], 0
    for src, dst, length in files:
        batch.append((src, dst))
        size += length
        if size >= BATCH_BYTES or len(batch) >= BATCH_FILES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python3 -m icv.dask", description="Converts a folder tree on Dask.")
    parser.add_argument("-f", dest="source", required=True, metavar="FROM", help="source encoding")
    parser.add_argument("-t", dest="target", required=True, metavar="TO", help="target encoding")
    parser.add_argument("--errors", choices=sorted(ENGINE_HANDLERS), help="what to do with what cannot be converted")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the cluster of this scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("input_dir", metavar="INPUT_DIR")
    parser.add_argument("output_dir", metavar="OUTPUT_DIR")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if not os.path.isdir(args.input_dir):
        parser.error(f"{args.input_dir}: not a folder")
    inside = os.path.commonpath([os.path.realpath(args.input_dir), os.path.realpath(args.output_dir)])
    if inside == os.path.realpath(args.input_dir):
        parser.error("OUTPUT_DIR must not be INPUT_DIR or inside it")
    return args


def run(args, client):
    """Converts the tree on `client`; returns the exit status."""
    flags = flags_for(args.errors, args.target)
    # The conversion is opened here first, so that an unknown one is one message.
    try:
        _icv.Conversion(args.source, args.target, flags).close()
    except LookupError as exc:
        print(f"icv.dask: {exc}", file=sys.stderr)
        return 2
    files = list_files(args.input_dir, args.output_dir)
    os.makedirs(args.output_dir, exist_ok=True)
    futures = [
        client.submit(convert_batch, batch, args.source, args.target, flags, pure=False)
        for batch in batches(files)
    ]
    if sys.stderr.isatty():
        from distributed import progress

        progress(futures)
    failed = 0
    for future in futures:
        for src, error in future.result():
            if error is not None:
                failed += 1
                print(f"icv.dask: {src}: {error}", file=sys.stderr)
    print(f"icv.dask: {len(files) - failed} of {len(files)} files converted", file=sys.stderr)
    return 1 if failed else 0


def main(argv=None):
    args = parse_args(argv)
    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            return run(args, client)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        return run(args, client)


if __name__ == "__main__":
    # The tasks must name this module as icv.dask, not as __main__, for the
    # workers to find them.
    from icv.dask import main as job_main

    sys.exit(job_main())
