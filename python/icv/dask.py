"""Converts every file of a folder tree on a Dask cluster.

    python3 -m icv.dask -f FROM -t TO [--errors NAME] [--unicode11-hangul]
                        [--scheduler ADDRESS] [--timeout SECONDS] [--workers N]
                        [--overwrite] [--follow-links] [--quiet] [--verbose]
                        INPUT_DIR OUTPUT_DIR

Each file of INPUT_DIR becomes the file of the same relative path under
OUTPUT_DIR, converted by the module FROM%TO exactly as icvconv converts it,
with its mode and times; every folder is created, empty ones too, as
`cp -r --preserve=mode,timestamps` would. Without --scheduler the job runs
on N threads of this process (default: the CPUs it may run on): the
conversion runs in C without the interpreter lock, so no worker process or
server is needed. With --scheduler it runs on that cluster, whose
workers must have the package icv and see both folders under the same
paths; a worker without icv is found before any work.

Each task converts a batch of whole files, about the same number of bytes
each, through icvconv's own file loop, in one call that releases the
interpreter lock once for the batch. A file that cannot be converted is
reported with its path and byte offset, keeps the output converted before
the error (as icvconv's), and does not stop the others. Each output is
written under a temporary name beside it and renamed when it is done, so
that a file under its own name is always whole. An interrupted run (Ctrl-C,
SIGTERM) cancels its tasks and removes its temporary files; a run started
again converts the files whose output is missing, and with --overwrite
every file. INPUT_DIR and OUTPUT_DIR must not overlap.

Entries other than regular files (FIFOs, sockets, devices, dangling links,
links to folders) and links to files outside INPUT_DIR are skipped and
reported; --follow-links converts what links lead to, wherever it is. A
folder or file that cannot be read is reported as a failure. File names are
printed as `ls -b` prints them: a byte that is not UTF-8 and a control
character as a backslash and three octal digits, a backslash doubled.

Exit status: 0 every file converted, 1 a file or folder could not be
converted or read, 2 usage and set-up errors (a scheduler out of reach, a
worker without icv), 130 interrupted.

From Python, with a client of one's own::

    from icv.dask import register, convert_tree
    register(client)        # the johap92 codec on every worker
    report = convert_tree(client, "in", "out", "UTF-8", "JOHAP92")
"""
import argparse
import mmap
import os
import signal
import stat
import sys
import threading
import time

from . import _icv
from .codec import BYTES, ENGINE_HANDLERS

CHUNK = 1 << 20
# Output room of one module call: a chunk's worth to UCS-4 (four bytes for
# each byte read) and a little, so that a call seldom ends for want of room.
OUTPUT_ROOM = 4 * CHUNK + 256
# A batch of files is a task: about a quarter of an even share of the bytes
# for each thread of the cluster, so that the threads end together, within
# bounds that keep a task's cost above the scheduler's and below a stall.
BATCH_MIN_BYTES = 1 << 20
BATCH_MAX_BYTES = 64 << 20
BATCHES_PER_THREAD = 8
BATCH_FILES = 256
EXIT_FAILED = 1
EXIT_SETUP = 2
EXIT_INTERRUPTED = 130
# The end of the temporary name of an output being written.
PART_SUFFIX = ".icv-part"
# The permission bits an output takes from its input (as cp without -p:
# set-user-ID and the like are not carried over).
MODE_BITS = 0o777
# U+3400..U+3D2D as the ideographs of today's Unicode, without a JOHAP92
# code.
CJK_EXT_A = _icv.BEH_CJK_EXT_A

# The words for the stops of Conversion.convert_files; any other stop but
# "completed" and the read and write errors is "cannot convert", as
# icvconv's.
_MESSAGES = {
    "illegal": "illegal input sequence at byte {}",
    "incomplete": "incomplete character at end of input",
}


class SetupError(Exception):
    """A run that cannot start: folders that overlap or are not folders, a
    scheduler out of reach, a worker that cannot convert."""


class Interrupted(KeyboardInterrupt):
    """A run cut short by Ctrl-C or SIGTERM, with its report so far."""

    def __init__(self, report):
        super().__init__("interrupted")
        self.report = report


def flags_for(errors, target, unicode11_hangul=False):
    """The module flags of --errors NAME for a conversion to `target` (no
    name is the modules' default, as icvconv's); to JOHAP92 U+3400..U+3D2D
    have no code unless `unicode11_hangul` keeps Unicode 1.1's Hangul."""
    flags = 0
    if errors is not None:
        to_johap92, from_johap92 = ENGINE_HANDLERS[errors]
        flags = to_johap92 if target == BYTES else from_johap92
    if target == BYTES and not unicode11_hangul:
        flags |= CJK_EXT_A
    return flags


def shown(path):
    """`path` as `ls -b` prints it: bytes that are not UTF-8 and control
    characters as backslash-octal (\\377), a backslash doubled."""
    path = os.fspath(path)
    if path.isprintable() and "\\" not in path:
        return path
    parts = []
    for char in os.fsdecode(os.fsencode(path)):
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, as surrogateescape holds it
            parts.append(f"\\{code - 0xDC00:03o}")
        elif code < 0x20 or code == 0x7F:
            parts.append(f"\\{code:03o}")
        else:
            parts.append("\\\\" if char == "\\" else char)
    return "".join(parts)


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def buffers():
    """A pair of buffers for convert_files: anonymous maps, page-aligned,
    since the kernel copies a read several times faster into a buffer that
    starts where a page of the file does."""
    return mmap.mmap(-1, CHUNK), mmap.mmap(-1, OUTPUT_ROOM)


_thread_buffers = threading.local()


def thread_buffers():
    """The buffers of the calling thread, made once: a map made and dropped
    for each task costs every thread of the process a TLB shootdown."""
    pair = getattr(_thread_buffers, "pair", None)
    if pair is None:
        pair = _thread_buffers.pair = buffers()
    return pair


def file_message(dst, stop, offset, error):
    """None, or the message of a file that Conversion.convert_files ended
    with (stop, offset, error). A file that could not be read or written has
    no output; one with input that cannot be converted keeps what was
    converted before the error, as icvconv's, which converts with the same
    loop."""
    if stop == "completed":
        return None
    if stop == "read-error":
        return f"cannot read: {os.strerror(error)}"
    if stop == "write-error":
        return f"cannot write {shown(dst)}: {os.strerror(error)}"
    return _MESSAGES.get(stop, "cannot convert").format(offset)


# Runs cancelled in this process, and the batches of each still running
# here: without --scheduler the tasks are threads of this process, and the
# temporary files are removed only once none of them can write one again.
# A run's cancel is a byte that its batches read between files without the
# interpreter lock; a cancelled run's byte is kept for the batches that start
# after the cancel.
_cancels = {}
_running = {}
_running_changed = threading.Condition()


def _cancel_flag(run_id):
    """The cancel byte of the run; called with _running_changed held."""
    return _cancels.setdefault(run_id, bytearray(1))


def convert_batch(batch, source, target, flags, run_id=None):
    """[(src, dst, part)] -> [(src, error or None)]; the files after a
    cancel of the run in this process are left out. The whole batch is
    converted in one call without the interpreter lock."""
    with _running_changed:
        _running[run_id] = _running.get(run_id, 0) + 1
        cancel = _cancel_flag(run_id)
    conv = None
    try:
        conv = _icv.Conversion(source, target, flags)
        outcomes = conv.convert_files(batch, *thread_buffers(), cancel)
        return [(src, file_message(dst, *outcome)) for (src, dst, _), outcome in zip(batch, outcomes)]
    finally:
        if conv is not None:
            conv.close()
        with _running_changed:
            _running[run_id] -= 1
            if not _running[run_id]:
                del _running[run_id]
                if not cancel[0]:
                    del _cancels[run_id]
                _running_changed.notify_all()


def _cancel(run_id):
    """Cancels the run's batches in this process and waits for those still
    converting a file."""
    with _running_changed:
        _cancel_flag(run_id)[0] = 1
        _running_changed.wait_for(lambda: run_id not in _running)


def probe(source, target, flags, input_dir=None):
    """None when this process can convert the files of `input_dir`, else
    why not. A worker without icv cannot even load it, and says so."""
    try:
        _icv.Conversion(source, target, flags).close()
    except LookupError as exc:
        return str(exc)
    if input_dir is not None and not os.path.isdir(input_dir):
        return f"it does not see INPUT_DIR {shown(input_dir)}"
    return None


class CodecPlugin:
    """A worker plugin (Dask takes any object with its methods) that imports
    icv on each worker, which registers the johap92 codec and its error
    handlers there, on every worker that joins later too."""

    name = "icv-codec"

    def setup(self, worker):
        # Unpickling the plugin has imported icv.dask, and so icv, already;
        # the import says what the plugin is for.
        import icv  # noqa: F401


def register(client):
    """Registers the johap92 codec and icv's error handlers on every worker
    of the distributed `client`, the present ones and those that join
    later, so that its tasks may `.encode("johap92")`. Raises SetupError
    when a worker cannot import icv."""
    try:
        return client.register_worker_plugin(CodecPlugin(), name=CodecPlugin.name)
    except Exception as exc:  # a worker's own error, raised again here
        raise SetupError(f"a worker cannot import icv: {type(exc).__name__}: {exc}") from None


class Listing:
    """What a walk of INPUT_DIR found: files to convert as (src, dst, size),
    folders as (src, dst, stat), entries passed over and entries that could
    not be read, as (path, reason)."""

    def __init__(self):
        self.files = []
        self.folders = []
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
        listing.folders.append((folder, os.path.join(output_top, os.path.relpath(folder, input_top)), info))
        subfolders = []
        for entry in entries:
            link = entry.is_symlink()
            try:
                info = entry.stat()
            except OSError as exc:
                if not link:
                    listing.unreadable.append((entry.path, f"cannot read: {exc.strerror}"))
                elif isinstance(exc, FileNotFoundError):
                    listing.skipped.append((entry.path, f"a dangling link (to {shown(os.readlink(entry.path))})"))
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


def batch_bytes(total, threads):
    """The bytes of a batch for `total` bytes on `threads` threads."""
    share = total // max(1, threads * BATCHES_PER_THREAD)
    return min(BATCH_MAX_BYTES, max(BATCH_MIN_BYTES, share))


def batches(todo, limit):
    """[(src, dst, part, size)] -> lists of (src, dst, part) of about
    `limit` bytes each (a larger file alone), with their bytes."""
    batch, size = [], 0
    for src, dst, part, length in todo:
        batch.append((src, dst, part))
        size += length
        if size >= limit or len(batch) >= BATCH_FILES:
            yield batch, size
            batch, size = [], 0
    if batch:
        yield batch, size


def check_folders(input_dir, output_dir):
    """Raises SetupError unless input_dir is a folder and output_dir a
    folder or nothing yet, neither of them inside the other (links
    resolved, so that no spelling of either folder hides an overlap)."""
    if not os.path.isdir(input_dir):
        raise SetupError(f"{shown(input_dir)}: not a folder")
    if os.path.lexists(output_dir) and not os.path.isdir(output_dir):
        raise SetupError(f"{shown(output_dir)}: exists and is not a folder")
    source, dest = os.path.realpath(input_dir), os.path.realpath(output_dir)
    if os.path.commonpath([source, dest]) in (source, dest):
        out, into = shown(output_dir), shown(input_dir)
        where = f"{out} is {into}" if source == dest else f"{out} is inside {into}" if _inside(dest, source) \
            else f"{into} is inside {out}"
        raise SetupError(f"OUTPUT_DIR must not overlap INPUT_DIR: {where}")


def check_conversion(source, target, flags):
    """Raises SetupError unless the module source%target opens here."""
    reason = probe(source, target, flags)
    if reason is not None:
        raise SetupError(reason)


def check_workers(client, source, target, flags, input_dir, timeout=30):
    """Raises SetupError unless the cluster has a worker within `timeout`
    seconds and each of its workers can convert the files of input_dir."""
    try:
        client.wait_for_workers(1, timeout=timeout)
    except TimeoutError:
        raise SetupError(f"no worker joined the scheduler within {timeout:g} s") from None
    replies = client.run(probe, source, target, flags, os.path.abspath(input_dir), on_error="return")
    failed = sorted((worker, reply) for worker, reply in replies.items() if reply is not None)
    if not failed:
        return
    worker, reply = failed[0]
    reason = str(reply) if isinstance(reply, BaseException) else reply
    if "No module named 'icv" in reason:
        reason = "it cannot import icv (install the package there)"
    more = f" (and {len(failed) - 1} more)" if len(failed) > 1 else ""
    raise SetupError(f"worker {worker} cannot convert: {reason}{more}")


class Report:
    """What a run did: of `files` found, `todo` to convert, `converted` done
    and `kept` left as a run before wrote them; `failed` holds (path,
    message) for each file not converted, `skipped` and `unreadable` what
    the walk passed over or could not read."""

    def __init__(self, files, todo, skipped, unreadable):
        self.files, self.todo, self.kept = files, todo, files - todo
        self.converted = 0
        self.bytes_converted = 0
        self.failed = []
        self.skipped = skipped
        self.unreadable = unreadable

    @property
    def ok(self):
        """Every file converted and every folder read."""
        return not self.failed and not self.unreadable


def _apply_folder_modes(folders):
    """Each output folder takes its input's mode and times, deepest first,
    once nothing is written in it any more."""
    for _, dst, info in sorted(folders, key=lambda folder: folder[1].count(os.sep), reverse=True):
        try:
            os.chmod(dst, stat.S_IMODE(info.st_mode) & MODE_BITS)
            os.utime(dst, ns=(info.st_atime_ns, info.st_mtime_ns))
        except OSError:
            pass  # a folder the files could be written in; its mode is not worth a failure


def _usable_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # a system without CPU affinity
        return os.cpu_count() or 1


def _run_on_cluster(client, tasks, on_done):
    """Runs tasks [(batch, size, args)] on the distributed `client`,
    calling on_done(task, results or exception) as each ends."""
    from distributed import as_completed

    futures = {client.submit(convert_batch, *task[2], pure=False): task for task in tasks}
    try:
        for future in as_completed(futures):
            try:
                outcome = future.result()
            except Exception as exc:  # a task whose workers died, one after another
                outcome = exc
            on_done(futures[future], outcome)
    except KeyboardInterrupt:
        client.cancel(list(futures))
        raise


def _run_in_threads(threads, tasks, on_done):
    """Runs the tasks on `threads` threads of this process, calling
    on_done(task, results) here as each ends: for tasks that depend on
    nothing, what Dask's threaded scheduler would do, without a server, a
    worker process or the fifth of a second its import costs (nor the
    hundredth of concurrent.futures'). An interrupt here starts no task
    more."""
    from queue import SimpleQueue

    pending = list(reversed(tasks))  # taken from the end, in order
    ended = SimpleQueue()

    def work():
        while True:
            try:
                task = pending.pop()
            except IndexError:
                return
            try:
                ended.put((task, convert_batch(*task[2]), None))
            except BaseException as exc:  # raised again by the thread that waits
                ended.put((task, None, exc))

    workers = [threading.Thread(target=work, name=f"icv-dask-{n}") for n in range(min(threads, len(tasks)))]
    try:
        for worker in workers:
            worker.start()
        for _ in tasks:
            task, results, exc = ended.get()
            if exc is not None:
                raise exc
            on_done(task, results)
    finally:
        pending.clear()


def convert_tree(client, input_dir, output_dir, source, target, *, errors=None, unicode11_hangul=False,
                 overwrite=False, follow_links=False, progress=None, timeout=30, threads=None):
    """Converts every file of `input_dir` into the same tree under
    `output_dir` with the module source%target, as icvconv would, each
    output with its input's mode and times, every folder created; returns a
    Report.

    `client` is a distributed Client whose workers do the work, or None for
    `threads` threads of this process (default: the CPUs it may run on).
    `errors` names an error handler carried out by the modules (see
    icv.codec.ENGINE_HANDLERS); `unicode11_hangul` keeps U+3400..U+3D2D as
    Hangul when converting to JOHAP92; `overwrite` converts files whose
    output exists again; `follow_links` follows links wherever they lead;
    `progress(done_bytes, total_bytes)` is called as batches complete.
    Raises SetupError, with nothing written, when the folders overlap, the
    conversion is unknown, or no worker that can convert joins within
    `timeout` seconds; Interrupted, with the report so far, on
    KeyboardInterrupt, once the temporary files are removed."""
    input_dir, output_dir = os.fspath(input_dir), os.fspath(output_dir)
    check_folders(input_dir, output_dir)
    flags = flags_for(errors, target, unicode11_hangul)
    check_conversion(source, target, flags)
    if client is not None:
        check_workers(client, source, target, flags, input_dir, timeout)
        threads = sum(client.nthreads().values())
    threads = threads or _usable_cpus()

    try:
        os.makedirs(output_dir, exist_ok=True)
    except OSError as exc:
        raise SetupError(f"cannot create {shown(output_dir)}: {exc.strerror}") from None

    listing = list_tree(input_dir, output_dir, follow_links)
    run_id = os.urandom(6).hex()
    todo = [(src, dst, part_name(dst, run_id, n), size) for n, (src, dst, size) in enumerate(listing.files)
            if overwrite or not os.path.lexists(dst)]
    report = Report(len(listing.files), len(todo), listing.skipped, listing.unreadable)
    for _, dst, _ in listing.folders:
        try:
            os.makedirs(dst, exist_ok=True)
        except OSError as exc:  # its files then fail as files that cannot be written
            report.unreadable.append((dst, f"cannot create the folder: {exc.strerror}"))
    total = sum(size for *_, size in todo)
    limit = batch_bytes(total, threads)
    tasks = [(batch, size, (batch, source, target, flags, run_id)) for batch, size in batches(todo, limit)]
    failures = {}

    def on_done(task, outcome):
        batch, size, _ = task
        if isinstance(outcome, BaseException):
            for _, _, part in batch:
                _remove(part)
            outcome = [(src, f"not converted: {type(outcome).__name__}: {outcome}") for src, _, _ in batch]
        for src, error in outcome:
            if error is None:
                report.converted += 1
            else:
                failures[src] = error
        report.bytes_converted += size
        if progress is not None:
            progress(report.bytes_converted, total)

    try:
        if client is not None:
            _run_on_cluster(client, tasks, on_done)
        else:
            _run_in_threads(threads, tasks, on_done)
    except KeyboardInterrupt:
        _cancel(run_id)
        for _, _, part, _ in todo:
            _remove(part)
        report.failed = [(src, failures[src]) for src, *_ in todo if src in failures]
        raise Interrupted(report) from None
    report.failed = [(src, failures[src]) for src, *_ in todo if src in failures]
    _apply_folder_modes(listing.folders)
    return report


class ProgressBar:
    """Bytes converted so far, on one line of a terminal, redrawn at most
    ten times a second."""

    WIDTH = 30

    def __init__(self, stream):
        self.stream = stream
        self.drawn = 0.0

    def __call__(self, done, total):
        now = time.monotonic()
        if done < total and now - self.drawn < 0.1:
            return
        self.drawn = now
        filled = self.WIDTH * done // total if total else self.WIDTH
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        self.stream.write(f"\r[{bar}] {done / 1e6:.0f} of {total / 1e6:.0f} MB")
        self.stream.flush()

    def close(self):
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m icv.dask",
        description="Converts a folder tree on Dask: each file of INPUT_DIR becomes the file of the same "
        "relative path under OUTPUT_DIR, with its mode and times.",
        epilog="Each output is written under a temporary name beside it (ending in " + PART_SUFFIX + ") and "
        "renamed when it is done, so a file under its own name is whole. An interrupted run (Ctrl-C) cancels "
        "its tasks and removes its temporary files; a run started again converts the files whose output is "
        "missing (a file with input that could not be converted keeps the output before the error, and is "
        "left as it is). Entries other than regular files (FIFOs, sockets, devices, dangling links, links "
        "to folders) and links to files outside INPUT_DIR are skipped and reported; a folder or file that "
        "cannot be read counts as a failure. Names are printed as ls -b prints them. Exit status: 0 every "
        "file converted, 1 a file or folder could not be converted or read, 2 usage and set-up errors, 130 "
        "interrupted.",
    )
    parser.add_argument("-f", dest="source", required=True, metavar="FROM", help="source encoding")
    parser.add_argument("-t", dest="target", required=True, metavar="TO", help="target encoding")
    parser.add_argument("--errors", choices=sorted(ENGINE_HANDLERS), help="what to do with what cannot be converted")
    parser.add_argument("--unicode11-hangul", action="store_true",
                        help="to JOHAP92, convert U+3400..U+3D2D as the Hangul syllables of Unicode 1.1")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the cluster of this scheduler")
    parser.add_argument("--timeout", type=float, default=10, metavar="SECONDS",
                        help="wait this long for the scheduler and a worker (default: 10)")
    parser.add_argument("--workers", type=int, default=_usable_cpus(), metavar="N",
                        help="threads converting at once without --scheduler (default: the CPUs this process may run on)")
    parser.add_argument("--overwrite", action="store_true",
                        help="convert every file again, also those whose output is there")
    parser.add_argument("--follow-links", action="store_true",
                        help="convert what links lead to, also links to folders and to files outside INPUT_DIR")
    parser.add_argument("--quiet", action="store_true", help="no progress bar and no summary")
    parser.add_argument("--verbose", action="store_true", help="with --scheduler, Dask's own log messages from info up")
    parser.add_argument("input_dir", metavar="INPUT_DIR")
    parser.add_argument("output_dir", metavar="OUTPUT_DIR", help="must not be INPUT_DIR, inside it or around it")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.timeout <= 0:
        parser.error("--timeout must be more than 0")
    return args


def print_report(report, quiet):
    for path, reason in report.skipped:
        print(f"icv.dask: {shown(path)}: skipped: {reason}", file=sys.stderr)
    for path, reason in report.unreadable + report.failed:
        print(f"icv.dask: {shown(path)}: {reason}", file=sys.stderr)
    if quiet:
        return
    summary = f"icv.dask: {report.converted} of {report.todo} files converted"
    if report.kept:
        summary += f"; {report.kept} left as they were, converted before (--overwrite converts them again)"
    if report.skipped:
        summary += f"; {len(report.skipped)} entries skipped"
    print(summary, file=sys.stderr)


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def _open_client(args, stack):
    """The client of --scheduler, or None for threads of this process."""
    if not args.scheduler:
        return None
    import logging

    from distributed import Client

    logging.getLogger("distributed").setLevel(logging.INFO if args.verbose else logging.WARNING)
    try:
        return stack.enter_context(Client(args.scheduler, timeout=args.timeout))
    except (OSError, TimeoutError, ValueError) as exc:
        reason = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
        raise SetupError(f"cannot connect to the scheduler at {args.scheduler}: {reason}") from None


def main(argv=None):
    """The command line; returns the exit status."""
    import contextlib

    args = parse_args(argv)
    signal.signal(signal.SIGTERM, _interrupt)
    show_progress = not args.quiet and sys.stderr.isatty()
    bar = ProgressBar(sys.stderr) if show_progress else None
    try:
        # Checked before a cluster starts, so that a mistake costs nothing.
        check_folders(args.input_dir, args.output_dir)
        check_conversion(args.source, args.target, flags_for(args.errors, args.target, args.unicode11_hangul))
        with contextlib.ExitStack() as stack:
            client = _open_client(args, stack)
            report = convert_tree(client, args.input_dir, args.output_dir, args.source, args.target,
                                  errors=args.errors, unicode11_hangul=args.unicode11_hangul,
                                  overwrite=args.overwrite, follow_links=args.follow_links, progress=bar,
                                  timeout=args.timeout, threads=args.workers)
    except SetupError as exc:
        print(f"icv.dask: {exc}", file=sys.stderr)
        return EXIT_SETUP
    except Interrupted as exc:
        if bar:
            bar.close()
        print_report(exc.report, quiet=True)
        print(f"icv.dask: interrupted; {exc.report.converted} of {exc.report.todo} files were reported "
              "converted, no temporary file is left, and a run started again converts what is missing",
              file=sys.stderr)
        return EXIT_INTERRUPTED
    except KeyboardInterrupt:
        print("icv.dask: interrupted before any file was converted", file=sys.stderr)
        return EXIT_INTERRUPTED
    if bar:
        bar.close()
    print_report(report, args.quiet)
    return 0 if report.ok else EXIT_FAILED


if __name__ == "__main__":
    # The tasks must name this module as icv.dask, not as __main__, for the
    # workers to find them.
    from icv.dask import main as job_main

    sys.exit(job_main())
