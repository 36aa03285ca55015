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
        (folder / f"f{i}.ucs4").write_bytes(random_text(rng, 2000).encode("utf-32-be") * 60)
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
