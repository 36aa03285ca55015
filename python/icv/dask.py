"""Converts every file of a folder tree on a Dask cluster.

    python3 -m icv.dask -f FROM -t TO [--errors NAME] [--scheduler ADDRESS]
                        [--workers N] [--overwrite] [--follow-links]
                        INPUT_DIR OUTPUT_DIR

Each file of INPUT_DIR becomes the file of the same relative path under
OUTPUT_DIR, converted by the module FROM%TO exactly as icvconv converts it.
Without --scheduler the job starts a local cluster of N worker processes;
with it, it runs on that cluster, whose workers must import icv and see both
folders under the same paths. Files are read and written in chunks, so a
task's memory stays bounded whatever the file's size. A file that cannot be
converted is reported with its path and byte offset, keeps the output
converted before the error (as icvconv's), and does not stop the others.

Each output is written under a temporary name beside it and renamed when it
is done, so that a file under its own name is always whole. An interrupted
run (Ctrl-C, SIGTERM) cancels its tasks and removes its temporary files; a
run started again converts the files whose output is missing, and with
--overwrite every file. INPUT_DIR and OUTPUT_DIR must not overlap.

Entries other than regular files (FIFOs, sockets, devices, dangling links,
links to folders) and links to files outside INPUT_DIR are skipped and
reported; --follow-links converts what links lead to, wherever it is. A
folder or file that cannot be read is reported as a failure.

Exit status: 0 every file converted, 1 a file or folder could not be
converted or read, 2 usage errors, 130 interrupted.
"""
import argparse
import mmap
import os
import signal
import stat
import sys
import uuid

from . import _icv
from .codec import ENGINE_HANDLERS, BYTES

CHUNK = 1 << 20
# Output room of one module call: a chunk's worth to UCS-4 (four bytes for
# each byte read) and a little, so that a call seldom ends for want of room.
OUTPUT_ROOM = 4 * CHUNK + 256
# Files are handed to the workers in batches of about this many bytes, so
# that small files do not cost a task each.
BATCH_BYTES = 8 << 20
BATCH_FILES = 64
EXIT_INTERRUPTED = 130
# The end of the temporary name of an output being written.
PART_SUFFIX = ".icv-part"

# The words for the stops of Conversion.convert_file; any other stop but
# "completed" is "cannot convert", as icvconv's.
_MESSAGES = {
    "illegal": "illegal input sequence at byte {}",
    "incomplete": "incomplete character at end of input",
}


def flags_for(errors, target):
    """The module flags of --errors NAME for a conversion to `target`; no
    name is the modules' default, as icvconv's."""
    if errors is None:
        return 0
    to_johap92, from_johap92 = ENGINE_HANDLERS[errors]
    return to_johap92 if target == BYTES else from_johap92


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def buffers():
    """A pair of buffers for convert_file, to serve every file of a task:
    anonymous maps, page-aligned, since the kernel copies a read several
    times faster into a buffer that starts where a page of the file does."""
    return mmap.mmap(-1, CHUNK), mmap.mmap(-1, OUTPUT_ROOM)


def convert_file(src, dst, part, source, target, flags, chunk_buffers=None):
    """Converts one file into `part`, renamed to `dst` when it is done;
    returns None or the message of its error. A file that cannot be read or
    written leaves no output; one with input that cannot be converted keeps
    what was converted before the error, as icvconv's, which converts with
    the same loop (chunks of CHUNK bytes, the state flushed at the end)."""
    conv = _icv.Conversion(source, target, flags)
    try:
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        try:
            with open(src, "rb") as fin, open(part, "wb") as fout:
                report = conv.convert_file(fin.fileno(), fout.fileno(), *(chunk_buffers or buffers()))
            _, _, _, stop, offset, error, write_error = report
            if write_error:
                raise OSError(write_error, os.strerror(write_error), part)
            if stop == "read-error":
                raise OSError(error, os.strerror(error), src)
            os.replace(part, dst)
            return None if stop == "completed" else _MESSAGES.get(stop, "cannot convert").format(offset)
        except BaseException:
            _remove(part)
            raise
    except OSError as exc:
        reason = exc.strerror or str(exc)
        return f"cannot read: {reason}" if exc.filename == src else f"cannot write {dst}: {reason}"
    finally:
        conv.close()


def convert_batch(batch, source, target, flags):
    """[(src, dst, part)] -> [(src, error or None)]"""
    chunk_buffers = buffers()
    return [(src, convert_file(src, dst, part, source, target, flags, chunk_buffers)) for src, dst, part in batch]


class Listing:
    """What a walk of INPUT_DIR found: files to convert as (src, dst, size),
    entries passed over and entries that could not be read, as (path,
    reason)."""

    def __init__(self):
        self.files = []
        self.skipped = []
        self.unreadable = []


_OTHER_KINDS = (
    (stat.S_ISFIFO, "a FIFO"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
)


def _inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def _link_reason(path, info, input_real, output_real, follow_links):
    """Why the link `path` (to `info`) is passed over, or None."""
    real = os.path.realpath(path)
    if _inside(real, output_real):
        return "a link into OUTPUT_DIR"
    if follow_links:
        return None
    if stat.S_ISDIR(info.st_mode):
        return "a link to a folder (--follow-links follows it)"
    if not _inside(real, input_real):
        return "a link to a file outside INPUT_DIR (--follow-links converts it)"
    return None


def list_tree(input_dir, output_dir, follow_links=False):
    """Walks input_dir in name order. Absolute paths, since the workers of a
    cluster run elsewhere. A folder met again through links is walked once."""
    input_top, output_top = os.path.abspath(input_dir), os.path.abspath(output_dir)
    input_real, output_real = os.path.realpath(input_dir), os.path.realpath(output_dir)
    listing = Listing()
    walked = set()
    pending = [input_top]
    while pending:
        folder = pending.pop()
        try:
            info = os.stat(folder)
            if (info.st_dev, info.st_ino) in walked:
                listing.skipped.append((folder, "a folder already walked through another path"))
                continue
            walked.add((info.st_dev, info.st_ino))
            with os.scandir(folder) as found:
                entries = sorted(found, key=lambda entry: entry.name)
        except OSError as exc:
            listing.unreadable.append((folder, f"cannot read the folder: {exc.strerror}"))
            continue
        subfolders = []
        for entry in entries:
            link = entry.is_symlink()
            try:
                info = entry.stat()
            except OSError as exc:
                if not link:
                    listing.unreadable.append((entry.path, f"cannot read: {exc.strerror}"))
                elif isinstance(exc, FileNotFoundError):
                    listing.skipped.append((entry.path, f"a dangling link (to {os.readlink(entry.path)})"))
                else:
                    listing.skipped.append((entry.path, f"a link that cannot be followed: {exc.strerror}"))
                continue
            reason = _link_reason(entry.path, info, input_real, output_real, follow_links) if link else None
            if reason is None and stat.S_ISDIR(info.st_mode):
                subfolders.append(entry.path)
            elif reason is None and stat.S_ISREG(info.st_mode):
                dst = os.path.join(output_top, os.path.relpath(entry.path, input_top))
                listing.files.append((entry.path, dst, info.st_size))
            else:
                reason = reason or next(what for test, what in _OTHER_KINDS if test(info.st_mode))
                listing.skipped.append((entry.path, reason))
        pending.extend(reversed(subfolders))
    return listing


def part_name(dst, run_id, number):
    """The temporary name beside `dst` of its output while it is written:
    hidden, marked with the run, and short enough for any file name."""
    name = os.path.basename(dst)[:120]
    return os.path.join(os.path.dirname(dst), f".{name}.{run_id}-{number}{PART_SUFFIX}")


def batches(todo):
    batch, size = [], 0
    for src, dst, part, length in todo:
        batch.append((src, dst, part))
        size += length
        if size >= BATCH_BYTES or len(batch) >= BATCH_FILES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m icv.dask",
        description="Converts a folder tree on Dask: each file of INPUT_DIR becomes the file of the same "
        "relative path under OUTPUT_DIR.",
        epilog="Each output is written under a temporary name beside it (ending in " + PART_SUFFIX + ") and "
        "renamed when it is done, so a file under its own name is whole. An interrupted run (Ctrl-C) cancels "
        "its tasks and removes its temporary files; a run started again converts the files whose output is "
        "missing (a file with input that could not be converted keeps the output before the error, and is "
        "left as it is). Entries other than regular files (FIFOs, sockets, devices, dangling links, links "
        "to folders) and links to files outside INPUT_DIR are skipped and reported; a folder or file that "
        "cannot be read counts as a failure. Exit status: 0 every file converted, 1 a file or folder could "
        "not be converted or read, 2 usage errors, 130 interrupted.",
    )
    parser.add_argument("-f", dest="source", required=True, metavar="FROM", help="source encoding")
    parser.add_argument("-t", dest="target", required=True, metavar="TO", help="target encoding")
    parser.add_argument("--errors", choices=sorted(ENGINE_HANDLERS), help="what to do with what cannot be converted")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the cluster of this scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--overwrite", action="store_true",
                        help="convert every file again, also those whose output is there")
    parser.add_argument("--follow-links", action="store_true",
                        help="convert what links lead to, also links to folders and to files outside INPUT_DIR")
    parser.add_argument("input_dir", metavar="INPUT_DIR")
    parser.add_argument("output_dir", metavar="OUTPUT_DIR", help="must not be INPUT_DIR, inside it or around it")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if not os.path.isdir(args.input_dir):
        parser.error(f"{args.input_dir}: not a folder")
    # Links resolved, so that no spelling of either folder hides an overlap.
    source, dest = os.path.realpath(args.input_dir), os.path.realpath(args.output_dir)
    if os.path.commonpath([source, dest]) in (source, dest):
        out, into = args.output_dir, args.input_dir
        where = f"{out} is {into}" if source == dest else f"{out} is inside {into}" if _inside(dest, source) \
            else f"{into} is inside {out}"
        parser.error(f"OUTPUT_DIR must not overlap INPUT_DIR: {where}")
    return args


class Job:
    """The files of one run and the temporary names of their outputs."""

    def __init__(self, args):
        self.listing = list_tree(args.input_dir, args.output_dir, args.follow_links)
        run_id = uuid.uuid4().hex[:12]
        self.todo = [
            (src, dst, part_name(dst, run_id, n), size)
            for n, (src, dst, size) in enumerate(self.listing.files)
            if args.overwrite or not os.path.lexists(dst)
        ]
        self.done = 0

    def remove_parts(self):
        for _, _, part, _ in self.todo:
            _remove(part)


def report_listing(listing):
    """Reports what the walk passed over; returns the count of failures."""
    for path, reason in listing.skipped:
        print(f"icv.dask: {path}: skipped: {reason}", file=sys.stderr)
    for path, reason in listing.unreadable:
        print(f"icv.dask: {path}: {reason}", file=sys.stderr)
    return len(listing.unreadable)


def run(args, client, job):
    """Converts the job's files on `client`; returns the exit status."""
    flags = flags_for(args.errors, args.target)
    failed = report_listing(job.listing)
    os.makedirs(args.output_dir, exist_ok=True)
    work = list(batches(job.todo))
    futures = [client.submit(convert_batch, batch, args.source, args.target, flags, pure=False) for batch in work]
    try:
        if sys.stderr.isatty():
            from distributed import progress

            progress(futures)
        for batch, future in zip(work, futures):
            try:
                results = future.result()
            except Exception as exc:  # a task whose workers died, one after another
                for _, _, part in batch:
                    _remove(part)
                results = [(src, f"not converted: {type(exc).__name__}: {exc}") for src, _, _ in batch]
            for src, error in results:
                if error is not None:
                    failed += 1
                    print(f"icv.dask: {src}: {error}", file=sys.stderr)
                else:
                    job.done += 1
    except KeyboardInterrupt:
        client.cancel(futures)
        raise
    summary = f"icv.dask: {job.done} of {len(job.todo)} files converted"
    already = len(job.listing.files) - len(job.todo)
    if already:
        summary += f"; {already} left as they were, converted before (--overwrite converts them again)"
    if job.listing.skipped:
        summary += f"; {len(job.listing.skipped)} entries skipped"
    print(summary, file=sys.stderr)
    return 1 if failed else 0


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = parse_args(argv)
    # The conversion is opened here first, so that an unknown one is one
    # message, before a cluster starts.
    try:
        _icv.Conversion(args.source, args.target, flags_for(args.errors, args.target)).close()
    except LookupError as exc:
        print(f"icv.dask: {exc}", file=sys.stderr)
        return 2
    from distributed import Client, LocalCluster

    signal.signal(signal.SIGTERM, _interrupt)
    job = Job(args)
    try:
        if args.scheduler:
            with Client(args.scheduler) as client:
                return run(args, client, job)
        # Ctrl-C reaches every process of the terminal's group: the local
        # workers are started with it ignored (their processes keep that),
        # so that only this process handles it, by closing the cluster. One
        # pressed while they start is lost.
        handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        finally:
            signal.signal(signal.SIGINT, handler)
        with cluster, Client(cluster) as client:
            return run(args, client, job)
    except KeyboardInterrupt:
        # The local cluster's workers are gone by now; a task that was cut
        # short left its temporary file, which no run takes for an output.
        job.remove_parts()
        print(f"icv.dask: interrupted; {job.done} of {len(job.todo)} files were reported converted, no "
              "temporary file is left, and a run started again converts what is missing", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    # The tasks must name this module as icv.dask, not as __main__, for the
    # workers to find them.
    from icv.dask import main as job_main

    sys.exit(job_main())
