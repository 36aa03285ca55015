#!/usr/bin/env python3
"""Converts demo/sample.txt to JOHAP92 with icvconv and shows the result.

Usage: run_demo.py BUILD_DIR

The UTF-8 sample becomes UCS-4BE here, icvconv converts that, and the
output is shown character by character beside the code point, so that each
code can be checked. JOHAP92 codes are one byte below 0x80 and two bytes
from a lead byte of 0x80 or above, which is how the output is split.
"""
import pathlib
import subprocess
import sys
import unicodedata

HERE = pathlib.Path(__file__).resolve().parent


def icvconv(tool, data, *options):
    run = subprocess.run([str(tool), *options], input=data, capture_output=True)
    if run.returncode != 0:
        sys.exit(f"icvconv failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
    return run.stdout, run.stderr.decode()


def width(ch):
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    tool = build / "bin" / "icvconv"
    text = (HERE / "sample.txt").read_text(encoding="utf-8")
    print("Sample text (demo/sample.txt):\n")
    print(text)

    johab, report = icvconv(tool, text.encode("utf-32-be"), "--verbose")
    out_dir = build / "demo"
    out_dir.mkdir(exist_ok=True)
    (out_dir / "sample.johab").write_bytes(johab)
    print(f"icvconv wrote {len(johab)} bytes to {out_dir / 'sample.johab'}; {report.strip()}\n")

    codes = {}
    pos = 0
    for ch in text:
        size = 1 if johab[pos] < 0x80 else 2
        codes.setdefault(ch, johab[pos:pos + size])
        pos += size
    if pos != len(johab):
        sys.exit("the output does not split into one code per character")

    print("char  code point  JOHAP92")
    missing = []
    for ch, code in codes.items():
        if ch.isspace():
            continue
        note = ""
        if code == b"?" and ch != "?":
            note = "  no JOHAP92 character"
            missing.append(ch)
        print(f"{ch}{' ' * (6 - width(ch))}U+{ord(ch):04X}      {code.hex(' ').upper()}{note}")

    for ch in missing:
        print(f"\nU+{ord(ch):04X} {ch} under two behaviours:")
        for options in ([], ["--hex-non-identical"]):
            out, _ = icvconv(tool, ch.encode("utf-32-be"), *options)
            shown = " ".join(options) or "(default)"
            print(f"  {shown:22} {out.decode('ascii')}")


if __name__ == "__main__":
    main()
