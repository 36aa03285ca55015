"""The Dask job on a few hundred generated files, against icvconv file by file."""
import os
import pathlib
import subprocess
import sys

import pytest

from conftest import ICVCONV, ICVCONV_OPTIONS, have_decoder, random_text

FILES = 300


def make_tree(rng, root):
    """UCS-4BE files in nested folders: most convert, some hold invalid
    input or end inside a character, one is larger than the job's chunk."""
    for i in range(FILES):
        folder = root / f"d{i % 7}" / f"e{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        data = random_text(rng, rng.randrange(0, 400), escapes=True).encode("utf-32-be")
        if i % 25 == 3:
            at = rng.randrange(0, len(data) // 4 + 1) * 4
            data = data[:at] + b"\x00\x00\xd8\x00" + data[at:]
        if i % 40 == 7:
            data += b"\x00\xac"
        (folder / f"f{i}.ucs4").write_bytes(data)
    big = random_text(rng, 700_000).encode("utf-32-be")
    (root / "big.ucs4").write_bytes(big)


def run_job(*args):
    return subprocess.run([sys.executable, "-m", "icv.dask", *args], capture_output=True, text=True)


def check_against_icvconv(src_root, out_root, stderr, options, source="UCS-4BE", target="JOHAP92"):
    failures = 0
    for dirpath, _, names in os.walk(src_root):
        for name in names:
            src = os.path.join(dirpath, name)
            peer = subprocess.run([ICVCONV, "-f", source, "-t", target, *options, src], capture_output=True)
            with open(os.path.join(out_root, os.path.relpath(src, src_root)), "rb") as f:
                assert f.read() == peer.stdout, src
            if peer.returncode != 0:
                failures += 1
                message = peer.stderr.decode().strip().removeprefix("icvconv: ")
                assert f"icv.dask: {message}" in stderr
    return failures


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    import random

    root = tmp_path_factory.mktemp("in")
    make_tree(random.Random(17), root)
    return root


@pytest.mark.parametrize("errors", [None, "johap92-unhex"])
def test_local_cluster_as_icvconv(tree, tmp_path, errors):
    options = ["--errors", errors] if errors else []
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "2", *options, str(tree), str(tmp_path / "out"))
    failures = check_against_icvconv(tree, tmp_path / "out", run.stderr, ICVCONV_OPTIONS.get(errors, []))
    assert failures > 0  # a character cut by the end of a file is an error under every handler
    assert run.returncode == 1, run.stderr
    assert f"{FILES + 1 - failures} of {FILES + 1} files converted" in run.stderr


def test_existing_cluster_by_its_address(tree, tmp_path):
    from distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--errors", "replace", "--scheduler",
                      cluster.scheduler_address, str(tree), str(tmp_path / "out"))
    failures = check_against_icvconv(tree, tmp_path / "out", run.stderr, ICVCONV_OPTIONS["replace"])
    assert failures == sum(1 for i in range(FILES) if i % 40 == 7)  # the files that end inside a character
    assert run.returncode == 1, run.stderr


@pytest.mark.skipif(not have_decoder(), reason="no decoding modules in the build")
def test_decoding_tree_with_cut_chunks(tmp_path):
    import random

    rng = random.Random(5)
    src = tmp_path / "in"
    src.mkdir()
    for i in range(20):
        data = random_text(rng, rng.randrange(0, 2000)).encode("johap92", "replace")
        (src / f"k{i}.johab").write_bytes(data + (b"\xd8\x30" if i % 5 == 0 else b""))
    # Two-byte codes cut by the job's chunks of 1 MiB.
    (src / "big.johab").write_bytes(("가" * 700_001 + "A").encode("johap92"))
    run = run_job("-f", "JOHAP92", "-t", "UTF-8", "--workers", "2", str(src), str(tmp_path / "out"))
    failures = check_against_icvconv(src, tmp_path / "out", run.stderr, [], "JOHAP92", "UTF-8")
    assert run.returncode == (1 if failures else 0)


@pytest.mark.parametrize(
    "args, message",
    [
        (["-f", "UCS-4BE", "-t", "NOPE", "IN", "OUT"], "not available"),
        (["-f", "UCS-4BE", "-t", "JOHAP92", "--errors", "bogus", "IN", "OUT"], "invalid choice"),
        (["-f", "UCS-4BE", "-t", "JOHAP92", "IN", "IN/sub"], "inside"),
        (["-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "0", "IN", "OUT"], "at least 1"),
        (["-f", "UCS-4BE", "-t", "JOHAP92", "--timeout", "0", "IN", "OUT"], "--timeout must be more than 0"),
    ],
)
def test_usage_errors(tmp_path, args, message):
    (tmp_path / "IN").mkdir()
    args = [str(tmp_path / a) if a in ("IN", "OUT", "IN/sub") else a for a in args]
    run = run_job(*args)
    assert run.returncode == 2
    assert message in run.stderr


def _link(path, target):
    os.symlink(target, path)
    return path


@pytest.mark.parametrize(
    "make",
    [
        lambda root: (root / "o" / "in", root / "o"),  # INPUT_DIR inside OUTPUT_DIR
        lambda root: (root / "o", root / "o"),
        lambda root: (root / "o", root / "o" / "in" / "deeper"),
        lambda root: (root / "o", _link(root / "alias", root / "o")),
        lambda root: (_link(root / "alias", root / "o" / "in"), root / "o"),
        lambda root: (root / "o" / "in", _link(root / "alias", root / "o") / "."),
    ],
    ids=["input inside output", "the same", "output inside input", "output a link to input",
         "input a link inside output", "output a link around input"],
)
def test_overlapping_folders_are_refused(tmp_path, make):
    (tmp_path / "o" / "in").mkdir(parents=True)
    original = "\uac00 text\n".encode("utf-32-be")
    (tmp_path / "o" / "in" / "f.txt").write_bytes(original)
    src, dst = make(tmp_path)
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "1", str(src), str(dst))
    assert run.returncode == 2, run.stderr
    assert "must not overlap" in run.stderr
    assert "files converted" not in run.stderr  # refused before any work
    assert (tmp_path / "o" / "in" / "f.txt").read_bytes() == original
    assert sorted(p.name for p in (tmp_path / "o" / "in").iterdir()) == ["f.txt"]


def _as_user_launcher(tmp_path):
    """Root reads every folder: the job then runs as nobody, in a folder
    nobody can use. Returns (command prefix, folder to work in)."""
    if os.geteuid() != 0:
        return [], tmp_path
    if not os.path.exists("/usr/bin/setpriv"):
        pytest.skip("root reads every folder, and there is no setpriv to run the job as nobody")
    import tempfile

    work = tempfile.mkdtemp(prefix="icv_dask_")
    os.chmod(work, 0o777)
    return ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], pathlib.Path(work)


def test_entries_that_are_not_files_are_reported(tmp_path):
    import shutil
    import stat

    launcher, work = _as_user_launcher(tmp_path)
    try:
        src, outside = work / "in", work / "outside"
        (src / "sub").mkdir(parents=True)
        (outside / "folder").mkdir(parents=True)
        text = "\ud55c\uae00\n".encode("utf-32-be")
        for path in (src / "a.txt", src / "sub" / "b.txt", outside / "secret.txt", outside / "folder" / "c.txt"):
            path.write_bytes(text)
        os.mkfifo(src / "fifo")
        os.symlink("nowhere", src / "dangling")
        os.symlink("sub", src / "sub-link")
        os.symlink("a.txt", src / "a-link")
        os.symlink(outside / "secret.txt", src / "out-link")
        os.symlink(outside / "folder", src / "out-folder")
        (src / "shut").mkdir()
        (src / "shut" / "d.txt").write_bytes(text)
        for folder, _, _ in os.walk(work):
            os.chmod(folder, 0o777)
        os.chmod(src / "shut", 0)
        env = dict(os.environ, HOME=str(work), TMPDIR=str(work))

        def job(out, *options):
            command = [*launcher, sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92",
                       "--workers", "1", *options, str(src), str(work / out)]
            return subprocess.run(command, capture_output=True, text=True, cwd=work, env=env)

        want = subprocess.run([ICVCONV, "-f", "UCS-4BE", str(src / "a.txt")], capture_output=True).stdout
        plain = job("out")
        assert plain.returncode == 1, plain.stderr
        for name, reason in [
            ("fifo", "skipped: a FIFO"),
            ("dangling", "skipped: a dangling link (to nowhere)"),
            ("sub-link", "skipped: a link to a folder"),
            ("out-link", "skipped: a link to a file outside INPUT_DIR"),
            ("out-folder", "skipped: a link to a folder"),
            ("shut", "cannot read the folder: Permission denied"),
        ]:
            assert f"icv.dask: {src / name}: {reason}" in plain.stderr, plain.stderr
        converted = sorted(str(p.relative_to(work / "out")) for p in (work / "out").rglob("*") if p.is_file())
        assert converted == ["a-link", "a.txt", "sub/b.txt"]
        assert all((work / "out" / name).read_bytes() == want for name in converted)
        assert "3 of 3 files converted; 5 entries skipped" in plain.stderr

        followed = job("followed", "--follow-links")
        assert followed.returncode == 1, followed.stderr  # the folder that cannot be read
        converted = sorted(str(p.relative_to(work / "followed"))
                           for p in (work / "followed").rglob("*") if p.is_file())
        assert converted == ["a-link", "a.txt", "out-folder/c.txt", "out-link", "sub/b.txt"]
        assert f"icv.dask: {src / 'sub-link'}: skipped: a folder already walked" in followed.stderr
    finally:
        for folder, _, _ in os.walk(work):
            os.chmod(folder, 0o777)
        if work != tmp_path:
            shutil.rmtree(work)


def _outputs(root):
    return {str(p.relative_to(root)): p for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def test_interrupted_run_leaves_whole_files_and_a_second_run_converts_the_rest(tmp_path):
    import random
    import signal
    import time

    rng = random.Random(23)
    src = tmp_path / "in"
    for i in range(40):
        folder = src / f"d{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        # Large enough that a run on two threads outlasts the wait for its
        # first output and the signal.
        (folder / f"f{i}.ucs4").write_bytes(random_text(rng, 2000).encode("utf-32-be") * 400)
    out = tmp_path / "out"
    command = [sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "2",
               str(src), str(out)]
    # Ctrl-C reaches the whole process group of a terminal: so here too.
    job = subprocess.Popen(command, stderr=subprocess.PIPE, text=True, start_new_session=True,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + 120
    while not any(p.suffix == ".ucs4" for p in out.rglob("*")) and time.monotonic() < deadline:
        time.sleep(0.01)
    os.killpg(job.pid, signal.SIGINT)
    _, stderr = job.communicate(timeout=120)
    assert job.returncode == 130, stderr
    assert "interrupted" in stderr
    first = _outputs(out)
    assert all(not name.endswith(".icv-part") for name in first), "no temporary file is left"
    assert 0 < len(first) < 40, "the run was cut short"
    want = {name: subprocess.run([ICVCONV, "-f", "UCS-4BE", str(src / name)], capture_output=True).stdout
            for name in _outputs(src)}
    for name, path in first.items():
        assert path.read_bytes() == want[name], f"{name} is whole"

    kept = {name: path.stat().st_ino for name, path in first.items()}
    again = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "2", str(src), str(out))
    assert again.returncode == 0, again.stderr
    assert f"{40 - len(first)} of {40 - len(first)} files converted; {len(first)} left as they were" in again.stderr
    second = _outputs(out)
    assert {name: path.read_bytes() for name, path in second.items()} == want
    assert all(second[name].stat().st_ino == ino for name, ino in kept.items()), "done files not written again"

    redo = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "2", "--overwrite", str(src), str(out))
    assert redo.returncode == 0, redo.stderr
    assert "40 of 40 files converted" in redo.stderr
    assert all(second[name].stat().st_ino != ino for name, ino in kept.items()), "--overwrite writes them again"


# --- set-up errors, clusters, registration ---------------------------------


def _one_line(stderr):
    lines = stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in stderr, stderr
    return lines[0]


@pytest.mark.parametrize(
    "args, message",
    [
        (["IN", "FILE"], "FILE: exists and is not a folder"),
        (["FILE", "OUT"], "FILE: not a folder"),
        (["IN", "FILE/OUT"], "cannot create FILE/OUT: Not a directory"),
        (["--scheduler", "tcp://127.0.0.1:1", "--timeout", "1", "IN", "OUT"],
         "cannot connect to the scheduler at tcp://127.0.0.1:1"),
    ],
    ids=["output a file", "input a file", "output under a file", "scheduler out of reach"],
)
def test_set_up_errors_are_one_line_and_status_2(tmp_path, args, message):
    import time

    (tmp_path / "IN").mkdir()
    (tmp_path / "IN" / "a.txt").write_bytes("a".encode("utf-32-be"))
    (tmp_path / "FILE").write_bytes(b"kept")
    args = [str(tmp_path / a) if a in ("IN", "OUT", "FILE", "FILE/OUT") else a for a in args]
    started = time.monotonic()
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", *args)
    assert run.returncode == 2, run.stderr
    assert message in _one_line(run.stderr.replace(str(tmp_path) + "/", ""))
    assert time.monotonic() - started < 30, "--timeout bounds the wait for the scheduler"
    assert (tmp_path / "FILE").read_bytes() == b"kept"
    assert not (tmp_path / "OUT").exists()


@pytest.fixture
def cluster_without_icv(tmp_path):
    """A scheduler in this process and one worker process whose Python
    cannot import icv."""
    from distributed import Client, LocalCluster

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None, host="127.0.0.1") as cluster:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
                                   "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"],
                                  env=env, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with Client(cluster) as client:
                client.wait_for_workers(1, timeout=60)
                yield cluster, client
        finally:
            worker.terminate()
            worker.wait(timeout=60)


def test_worker_without_icv_is_found_before_any_work(tmp_path, cluster_without_icv):
    import icv.dask

    cluster, client = cluster_without_icv
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.txt").write_bytes("\ud55c".encode("utf-32-be"))
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--scheduler", cluster.scheduler_address,
                  str(tmp_path / "in"), str(tmp_path / "out"))
    assert run.returncode == 2, run.stderr
    assert "cannot import icv" in _one_line(run.stderr)
    assert not (tmp_path / "out").exists()
    with pytest.raises(icv.dask.SetupError, match="cannot import icv"):
        icv.dask.register(client)


def test_register_puts_the_codec_on_present_and_later_workers():
    from distributed import Client, LocalCluster

    import icv.dask

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                      host="127.0.0.1") as cluster, Client(cluster) as client:
        # A builtin as the task, so that nothing imports icv on the worker by unpickling it.
        before = client.run(str.encode, "\ud55c", "johap92", on_error="return")
        assert all(isinstance(reply, LookupError) for reply in before.values()), before
        icv.dask.register(client)
        cluster.scale(2)
        client.wait_for_workers(2, timeout=60)
        after = client.run(str.encode, "\ud55c\uae00", "johap92")
        assert len(after) == 2
        assert set(after.values()) == {"\ud55c\uae00".encode("johap92")}


def test_workers_default_to_the_cpus_the_process_may_use():
    usable = sorted(os.sched_getaffinity(0))
    for cpus in ({usable[0]}, set(usable[:2])):
        run = subprocess.run([sys.executable, "-c", "from icv.dask import parse_args; "
                              "print(parse_args(['-f', 'A', '-t', 'B', 'IN', 'OUT']).workers)"],
                             capture_output=True, text=True, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        assert run.stdout.strip() == str(len(cpus)), run.stderr


# --- what the tree looks like afterwards ------------------------------------


def test_modes_times_and_empty_folders_are_kept(tmp_path):
    import stat

    src = tmp_path / "in"
    (src / "empty" / "deeper").mkdir(parents=True)
    (src / "shut").mkdir()
    files = {"a.txt": 0o640, "shut/run.sh": 0o751, "empty/../b.txt": 0o444}
    for number, (name, mode) in enumerate(files.items()):
        path = src / name
        path.write_bytes(f"\ud55c {number}".encode("utf-32-be"))
        os.chmod(path, mode)
        os.utime(path, ns=(1_500_000_000_123_456_789 + number, 1_600_000_000_987_654_321 + number))
    for number, folder in enumerate([src / "empty" / "deeper", src / "empty", src / "shut"]):
        os.utime(folder, ns=(1_400_000_000_000_000_000 + number, 1_450_000_000_000_000_000 + number))
    os.chmod(src / "shut", 0o750)
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--workers", "2", str(src), str(tmp_path / "out"))
    assert run.returncode == 0, run.stderr
    for path in [p for p in src.rglob("*")]:
        copy = tmp_path / "out" / path.relative_to(src)
        want, got = path.stat(), copy.stat()
        assert stat.S_IMODE(got.st_mode) == stat.S_IMODE(want.st_mode), copy
        assert got.st_mtime_ns == want.st_mtime_ns, copy
        assert stat.S_ISDIR(got.st_mode) == stat.S_ISDIR(want.st_mode), copy


def test_shown_names_escape_bytes_as_ls_b():
    from icv.dask import shown

    for name, want in [
        ("plain/\ud55c\uae00.txt", "plain/\ud55c\uae00.txt"),
        (os.fsdecode(b"caf\xe9/x\xff"), "caf\\351/x\\377"),
        ("tab\tand\nnewline", "tab\\011and\\012newline"),
        ("back\\slash", "back\\\\slash"),
        (os.fsdecode(b"\xed\x95\x9c\xed\x95"), "\ud55c\\355\\225"),  # a character cut short
    ]:
        assert shown(name) == want, name


def test_names_that_are_not_utf8_are_reported_escaped(tmp_path):
    src = os.fsencode(tmp_path / "in")
    os.makedirs(os.path.join(src, b"d\xfe"))
    bad = "\ud55c".encode("utf-32-be") + b"\x00\x00\xd8\x00"
    with open(os.path.join(src, b"d\xfe", b"bad\xff.txt"), "wb") as f:
        f.write(bad)
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", str(tmp_path / "in"), str(tmp_path / "out"))
    assert run.returncode == 1, run.stderr
    assert f"icv.dask: {tmp_path}/in/d\\376/bad\\377.txt: illegal input sequence at byte 4\n" in run.stderr
    assert "\\udc" not in run.stderr
    out = os.path.join(os.fsencode(tmp_path / "out"), b"d\xfe", b"bad\xff.txt")
    assert open(out, "rb").read() == "\ud55c".encode("johap92")  # what came before the error, under its own name


# --- the library call --------------------------------------------------------


@pytest.mark.parametrize("where", ["threads", "client"])
def test_convert_tree_returns_a_report(tmp_path, where):
    import contextlib

    from distributed import Client, LocalCluster

    import icv.dask

    src = tmp_path / "in"
    (src / "sub").mkdir(parents=True)
    (src / "good.txt").write_bytes("\ud55c\uae00\n".encode("utf-32-be"))
    (src / "sub" / "cut.txt").write_bytes("A".encode("utf-32-be") + b"\x00\xac")
    (src / "sub" / "bad.txt").write_bytes(b"\x00\x00\xd8\x00")
    os.mkfifo(src / "fifo")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "good.txt").write_bytes(b"from before")
    seen = []
    with contextlib.ExitStack() as stack:
        client = None
        if where == "client":
            cluster = stack.enter_context(LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                                       dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        report = icv.dask.convert_tree(client, src, tmp_path / "out", "UCS-4BE", "JOHAP92", threads=2,
                                       progress=lambda done, total: seen.append((done, total)))
    assert (report.files, report.todo, report.converted, report.kept) == (3, 2, 0, 1)
    assert report.failed == [(str(src / "sub" / "bad.txt"), "illegal input sequence at byte 0"),
                             (str(src / "sub" / "cut.txt"), "incomplete character at end of input")]
    assert report.skipped == [(str(src / "fifo"), "a FIFO")]
    assert not report.ok
    assert (tmp_path / "out" / "good.txt").read_bytes() == b"from before"
    assert seen and seen[-1] == (6 + 4, 6 + 4), "progress counts the bytes of the files to convert"

    again = icv.dask.convert_tree(None, src, tmp_path / "out", "UCS-4BE", "JOHAP92", overwrite=True)
    assert again.converted == 1
    assert (tmp_path / "out" / "good.txt").read_bytes() == icvconv_file(src / "good.txt")


def icvconv_file(path):
    return subprocess.run([ICVCONV, "-f", "UCS-4BE", str(path)], capture_output=True).stdout


def test_convert_tree_refuses_overlap_and_unknown_conversions(tmp_path):
    import icv.dask

    (tmp_path / "in").mkdir()
    for output, source, message in [(tmp_path / "in" / "out", "UCS-4BE", "must not overlap"),
                                    (tmp_path / "out", "NOPE", "not available")]:
        with pytest.raises(icv.dask.SetupError, match=message):
            icv.dask.convert_tree(None, tmp_path / "in", output, source, "JOHAP92")
        assert not output.exists()


# --- the terminal ------------------------------------------------------------


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_counts_bytes_on_stderr_only(tmp_path, quiet):
    import pty

    src = tmp_path / "in"
    src.mkdir()
    for i in range(3):
        (src / f"f{i}").write_bytes(("\ud55c" * 250_000).encode("utf-32-be"))
    controller, terminal = pty.openpty()
    options = ["--quiet"] if quiet else []
    job = subprocess.Popen([sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92", *options,
                            str(src), str(tmp_path / "out")], stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the job closed its end
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    stdout, _ = job.communicate(timeout=60)
    assert job.returncode == 0, shown
    assert stdout == b""
    if quiet:
        assert shown == b""
    else:
        assert b"] 3 of 3 MB" in shown, shown
        assert b"3 of 3 files converted" in shown


# --- U+3400..U+3D2D ----------------------------------------------------------


@pytest.mark.parametrize("options, unicode11", [([], False), (["--unicode11-hangul"], True)])
def test_extension_a_to_johap92(tmp_path, options, unicode11):
    from icv import _icv
    from icv.dask import CJK_EXT_A, ENGINE_HANDLERS

    text = "\u3400\u3d2d \ud55c".encode("utf-32-be")
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "ext-a.txt").write_bytes(text)
    run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--errors", "replace", *options, str(tmp_path / "in"),
                  str(tmp_path / "out"))
    assert run.returncode == 0, run.stderr
    got = (tmp_path / "out" / "ext-a.txt").read_bytes()
    flags = ENGINE_HANDLERS["replace"][0] | (0 if unicode11 else CJK_EXT_A)
    conv = _icv.Conversion("UCS-4BE", "JOHAP92", flags)
    assert got == conv.convert(text, 0, True)[0]
    conv.close()
    hangul = b"\x88\x61" not in got and got.startswith(b"??")
    assert hangul != unicode11, got


def test_a_worker_killed_during_the_run_costs_no_file_and_no_traceback(tmp_path):
    import random
    import signal
    import time

    from distributed import Client, LocalCluster

    rng = random.Random(31)
    src = tmp_path / "in"
    src.mkdir()
    text = random_text(rng, 4000).encode("utf-32-be") * 100
    for i in range(48):
        (src / f"f{i:02d}").write_bytes(text)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      host="127.0.0.1") as cluster, Client(cluster) as client:
        pids = client.run(os.getpid)
        job = subprocess.Popen([sys.executable, "-m", "icv.dask", "-f", "UCS-4BE", "-t", "JOHAP92", "--scheduler",
                                cluster.scheduler_address, str(src), str(tmp_path / "out")],
                               stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and job.poll() is None:
            busy = [worker for worker, keys in client.processing().items() if keys]
            if busy:
                os.kill(pids[busy[0]], signal.SIGKILL)
                break
            time.sleep(0.005)
        else:
            pytest.fail("no task was seen running")
        _, stderr = job.communicate(timeout=120)
    assert job.returncode == 0, stderr
    assert "Traceback" not in stderr and "ERROR" not in stderr, stderr
    assert "icv.dask: 48 of 48 files converted" in stderr
    want = icvconv_file(src / "f00")
    assert all((tmp_path / "out" / f"f{i:02d}").read_bytes() == want for i in range(48))


def test_a_scheduler_without_workers_is_a_set_up_error(tmp_path):
    from distributed import LocalCluster

    (tmp_path / "in").mkdir()
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None, host="127.0.0.1") as cluster:
        run = run_job("-f", "UCS-4BE", "-t", "JOHAP92", "--scheduler", cluster.scheduler_address, "--timeout", "1",
                      str(tmp_path / "in"), str(tmp_path / "out"))
    assert run.returncode == 2, run.stderr
    assert _one_line(run.stderr) == "icv.dask: no worker joined the scheduler within 1 s"
    assert not (tmp_path / "out").exists()


# --- one batch, converted in one call ----------------------------------------

HANGUL = "\ud55c\uae00 A\n".encode("utf-32-be")


def _plain(src, out):
    src.write_bytes(HANGUL)
    return src, out / "plain.txt"


def _missing_input(src, out):
    return src, out / "missing.txt"  # removed after the walk found it


def _input_a_folder(src, out):
    src.mkdir()
    return src, out / "folder.txt"


def _output_folder_missing(src, out):
    src.write_bytes(HANGUL)
    return src, out / "gone" / "x.txt"


def _output_folder_a_file(src, out):
    src.write_bytes(HANGUL)
    (out / "file").write_bytes(b"kept")
    return src, out / "file" / "x.txt"


def _output_a_full_folder(src, out):
    src.write_bytes(HANGUL)
    (out / "full" / "inside").mkdir(parents=True)
    return src, out / "full"


def _cut_character(src, out):
    src.write_bytes(HANGUL + b"\x00\xac")
    return src, out / "cut.txt"


def _illegal(src, out):
    src.write_bytes(HANGUL[:4] + b"\x00\x00\xd8\x00" + HANGUL[4:])
    return src, out / "illegal.txt"


def _part_left_before(src, out):
    src.write_bytes(HANGUL)
    dst = out / "again.txt"
    (out / ".again.txt.part").write_bytes(b"an earlier attempt's output, cut short")
    return src, dst


def _part_a_folder(src, out):
    src.write_bytes(HANGUL)
    (out / ".taken.txt.part" / "inside").mkdir(parents=True)
    return src, out / "taken.txt"


# (name, make(src, out) -> (src, dst), message with {dst}, whether dst is
# icvconv's output of src afterwards)
BATCH_CASES = [
    ("converted", _plain, None, True),
    ("input missing", _missing_input, "cannot read: No such file or directory", False),
    ("input a folder", _input_a_folder, "cannot read: Is a directory", False),
    ("output folder missing", _output_folder_missing, "cannot write {dst}: No such file or directory", False),
    ("output folder a file", _output_folder_a_file, "cannot write {dst}: Not a directory", False),
    ("output a folder with files", _output_a_full_folder, "cannot write {dst}: Is a directory", False),
    ("cut character", _cut_character, "incomplete character at end of input", True),
    ("illegal input", _illegal, "illegal input sequence at byte 4", True),
    ("part left by an earlier attempt", _part_left_before, None, True),
    ("part name a folder", _part_a_folder, "cannot write {dst}: Is a directory", False),
]


def test_a_batch_reports_each_file_as_the_job_words_it(tmp_path):
    import icv.dask

    out = tmp_path / "out"
    out.mkdir()
    batch = []
    for number, (_, make, _, _) in enumerate(BATCH_CASES):
        src, dst = make(tmp_path / f"in{number}", out)
        if src.is_file():
            os.chmod(src, 0o640)
            os.utime(src, ns=(1_500_000_000_000_000_001, 1_600_000_000_000_000_002))
        batch.append((str(src), str(dst), str(dst.parent / f".{dst.name}.part")))
    before = {p for p in out.rglob("*") if ".part" in p.name}
    results = icv.dask.convert_batch(batch, "UCS-4BE", "JOHAP92", icv.dask.CJK_EXT_A)
    assert [src for src, _ in results] == [src for src, _, _ in batch]
    for (name, _, message, converted), (src, dst, part), (_, got) in zip(BATCH_CASES, batch, results):
        assert got == (message and message.format(dst=dst)), name
        if converted:
            assert pathlib.Path(dst).read_bytes() == icvconv_file(src), name
            got = os.stat(dst)
            assert (got.st_mode & 0o777, got.st_mtime_ns) == (0o640, 1_600_000_000_000_000_002), name
    # A part is renamed or removed; one that is a folder is not the batch's to remove.
    assert {p for p in out.rglob("*") if ".part" in p.name} == before - {out / ".again.txt.part"}
    assert (out / "file").read_bytes() == b"kept"


def test_a_cancelled_run_converts_no_file_more(tmp_path):
    import icv.dask
    from icv import _icv

    (tmp_path / "a").write_bytes(HANGUL)
    batch = [(str(tmp_path / "a"), str(tmp_path / "b"), str(tmp_path / ".b.part"))]
    conv = _icv.Conversion("UCS-4BE", "JOHAP92")
    assert conv.convert_files(batch, *icv.dask.buffers(), bytearray(b"\x01")) == []
    conv.close()
    run_id = "cancelled-" + os.urandom(4).hex()
    icv.dask._cancel(run_id)
    assert icv.dask.convert_batch(batch, "UCS-4BE", "JOHAP92", 0, run_id) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a"]
    assert icv.dask.convert_batch(batch, "UCS-4BE", "JOHAP92", 0, "another run") == [(batch[0][0], None)]
    assert (tmp_path / "b").read_bytes() == icvconv_file(tmp_path / "a")


@pytest.mark.parametrize(
    "batch, cancel, error, words",
    [
        ([("a", "b")], bytearray(1), TypeError, ""),
        ([("a", "b\0", "c")], bytearray(1), ValueError, "null"),
        ([("a", "b", "c")], bytearray(0), ValueError, "at least one byte"),
        ([("a", "b", "c")], b"\x00", TypeError, ""),
        (None, bytearray(1), TypeError, "sequence"),
    ],
    ids=["a pair", "a NUL in a name", "no cancel byte", "a cancel byte not writable", "no sequence"],
)
def test_a_batch_call_refuses_what_is_not_a_batch(tmp_path, monkeypatch, batch, cancel, error, words):
    import icv.dask
    from icv import _icv

    conv = _icv.Conversion("UCS-4BE", "JOHAP92")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=words):
        conv.convert_files(batch, *icv.dask.buffers(), cancel)
    conv.close()
    with pytest.raises(ValueError, match="closed"):
        conv.convert_files([], *icv.dask.buffers(), bytearray(1))
    assert list(tmp_path.iterdir()) == []
