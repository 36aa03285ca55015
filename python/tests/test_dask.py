"""The Dask job on a few hundred generated files, against icvconv file by file."""
import os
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
