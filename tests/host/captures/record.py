#!/usr/bin/env python3
"""Records the captures that the image reads on the simulated instrument, for the host test of the
transform on recorded captures (tests/host/rms_recorded_test.cpp): a Fast and a Slow sweep of the
default circuit (lowpass:1000, converter noise 0.3 counts, seed 1), traced, and of the chosen
points every capture that the point made, word for word, with its sample-clock reload and range.

Usage: tests/host/captures/record.py [--sim build/host/ds203-sim] [--image build/firmware/analyzer.elf]
                                     [--commit COMMIT] [--out tests/host/captures/recorded.txt]
The device model's FIFO words carry channel B's idle 0x80 in bits 8-15, so only channel A's
samples (bits 0-7) are written, two hexadecimal digits each.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# (point of the run, what it shows): 44 Fast points, then the Slow ones.
POINTS = [
    (0, "Fast 10 Hz, kept at once"),
    (26, "Fast, below 20 counts: thrown away, two probes, the capture kept at range 1"),
    (38, "Fast 63096 Hz, kept at once"),
    (44, "Slow 10 Hz, above 230 counts at range 0: thrown away, four probes, kept at range 3"),
]
EVENT = re.compile(r"^t=\d+\.\d+ (.*)$")
FOLD = re.compile(r"^\(the line above (\d+) more times, up to here\)$")
SAMPLES_PER_LINE = 64
CHANNEL_B_IDLE = 0x8000


def captures_by_point(trace):
    """Per point (from each `write PSC`), its captures: (reload, range, [words])."""
    points, arr, rng, last = [], None, 4, None
    for line in open(trace, errors="replace"):
        m = EVENT.match(line.rstrip("\n"))
        if not m:
            continue
        what = m.group(1)
        fold = FOLD.match(what)
        if fold:
            if last is not None and last.startswith("Read_FIFO"):
                points[-1][-1][2].extend([int(last.split()[-1], 16)] * int(fold.group(1)))
            continue
        last = what
        if what.startswith("write PSC"):
            points.append([])
        elif what.startswith("Set kind=8 "):
            arr = int(what.split("value=")[1].split()[0])
        elif what.startswith("Set kind=10 "):
            rng = int(what.split("value=")[1].split()[0])
        elif what.startswith("Set kind=6 ") and points:
            points[-1].append((arr, rng, []))
        elif what.startswith("Read_FIFO") and points and points[-1]:
            points[-1][-1][2].append(int(what.split()[-1], 16))
    return points


def frequencies(disk):
    """The measured frequency of every point, from the two CSV files in order."""
    out = []
    for name in ("FREQ000.CSV", "FREQ001.CSV"):
        for line in open(os.path.join(disk, name), "rb").read().split(b"\r\n")[1:]:
            parts = line.split()
            if parts and parts[0].isdigit():
                out.append(int(parts[0]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sim", default=os.path.join(ROOT, "build", "host", "ds203-sim"))
    ap.add_argument("--image", default=os.path.join(ROOT, "build", "firmware", "analyzer.elf"))
    ap.add_argument("--commit", help="the commit the image was built from (default: HEAD)")
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "host", "captures", "recorded.txt"))
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="record-")
    cmd = [os.path.abspath(args.sim), "--seed", "1", "--actions", "save-csv,slow,save-csv",
           "--disk", "disk", "--trace", "trace.txt", "--quiet", os.path.abspath(args.image)]
    if subprocess.run(cmd, cwd=work).returncode != 0:
        sys.exit("record: the run failed")
    points = captures_by_point(os.path.join(work, "trace.txt"))
    hz = frequencies(os.path.join(work, "disk"))
    commit = args.commit or subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                           capture_output=True, text=True).stdout.strip()
    with open(args.out, "w") as out:
        out.write(f"# Captures read by the image of commit {commit} on ds203-sim: Fast and Slow sweeps of the\n"
                  "# default circuit, noise seed 1 (tests/host/captures/record.py). Per point its index and\n"
                  "# frequency, then each capture with its sample-clock reload (kind 8), its range (the last\n"
                  "# kind 10) and its number of words, 150 dropped and the kept ones; then channel A's\n"
                  "# samples, two hexadecimal digits each (the words are 0x8000 and the sample).\n")
        for index, what in POINTS:
            out.write(f"point {index} {hz[index]} {what}\n")
            for arr, rng, words in points[index]:
                if any(w & ~0xFF != CHANNEL_B_IDLE for w in words):
                    sys.exit(f"record: point {index} read a word other than 0x80nn")
                out.write(f"capture {arr} {rng} {len(words)}\n")
                for k in range(0, len(words), SAMPLES_PER_LINE):
                    out.write("".join(f"{w & 0xFF:02X}" for w in words[k:k + SAMPLES_PER_LINE]) + "\n")
    subprocess.run(["rm", "-rf", work])
    print(f"record: {len(POINTS)} points written to {args.out}")


if __name__ == "__main__":
    main()
