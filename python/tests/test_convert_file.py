"""Conversion.convert_file, the file loop that icvconv shares, as Python
calls it: its report, its errors, and its output against the peer's."""
import errno
import mmap
import os

import pytest

from conftest import icvconv
from icv import _icv

UCS4 = "A \uac00\ud55c \u00e9x\U00010000\n".encode("utf-32-be")
SURROGATE_AT_8 = "AB".encode("utf-32-be") + b"\x00\x00\xd8\x00" + "C".encode("utf-32-be")


def run(conv, path, out_path, chunk, out_room=64):
    in_fd = os.open(path, os.O_RDONLY)
    out_fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        return conv.convert_file(in_fd, out_fd, bytearray(chunk), mmap.mmap(-1, out_room))
    finally:
        os.close(in_fd)
        os.close(out_fd)


# (name, input, chunk, stop, offset, non-identical count)
CASES = [
    ("chunks cut characters", UCS4, 6, "completed", len(UCS4), 2),
    ("illegal input cut by a chunk", SURROGATE_AT_8, 10, "illegal", 8, 0),
    ("cut character at the end", UCS4 + b"\x00\x00", 8, "incomplete", len(UCS4), 2),
    ("character longer than a chunk", UCS4, 3, "too-long", 0, 0),
]


@pytest.mark.parametrize("name,data,chunk,stop,offset,count", CASES, ids=[c[0] for c in CASES])
def test_report_and_output_as_icvconv(tmp_path, name, data, chunk, stop, offset, count):
    src, dst = tmp_path / "in", tmp_path / "out"
    src.write_bytes(data)
    conv = _icv.Conversion("UCS-4BE", "JOHAP92")
    bytes_in, bytes_out, non_identical, got_stop, got_offset, error, write_error = run(conv, src, dst, chunk)
    conv.close()
    written = dst.read_bytes()
    assert (got_stop, got_offset, non_identical, error, write_error) == (stop, offset, count, 0, 0)
    assert (bytes_in, bytes_out) == (offset, len(written))
    # A chunk too short for any character converts nothing; any other, all that icvconv does.
    assert written == (b"" if stop == "too-long" else icvconv(data, check=False))


def test_read_and_write_errors(tmp_path):
    src = tmp_path / "in"
    src.write_bytes(UCS4)
    conv = _icv.Conversion("UCS-4BE", "JOHAP92")
    report = run(conv, tmp_path, tmp_path / "out", 64)
    assert report[3:] == ("read-error", 0, errno.EISDIR, 0)
    report = run(conv, src, "/dev/full", 64)
    # The chunk was converted whole before its output could not be written.
    assert report[3:] == ("write-error", len(UCS4), errno.ENOSPC, errno.ENOSPC)
    conv.close()


def test_refuses_empty_buffers_and_a_closed_conversion(tmp_path):
    conv = _icv.Conversion("UCS-4BE", "JOHAP92")
    with pytest.raises(ValueError, match="at least one byte"):
        conv.convert_file(0, 1, bytearray(0), bytearray(8))
    with pytest.raises(TypeError):
        conv.convert_file(0, 1, b"read-only", bytearray(8))
    conv.close()
    with pytest.raises(ValueError, match="closed"):
        conv.convert_file(0, 1, bytearray(8), bytearray(8))
