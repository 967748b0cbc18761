#!/usr/bin/env python3
"""Times a full backup through krabackup against `tar -cf - | zstd -1 -T0` of the same tree, and an
incremental backup with nothing changed; prints the ratios and the agent's peak memory.

    bench/backup_bench.py [--size-mb 1000] [--small-files 20000] [--keep DIR]

Needs the built programs (scripts/build) and GNU tar and zstd. Runs a local agent on a temporary root;
the tree is generated once per run (half compressible text, half random bytes)."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BIN = REPO / "build" / "bin"


def make_tree(private, size_mb, small_files, large_files=8):
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(rng.randint(3, 9))) for _ in range(500)]
    text_block = b" ".join(rng.choice(words) for _ in range(300000))[: 1 << 20]

    def text(size):
        start = rng.randrange(0, len(text_block) - size) if size < len(text_block) else 0
        return text_block[start:start + size]

    small_total = 0
    for i in range(small_files):
        folder = private / f"d{i // 200:03d}"
        folder.mkdir(parents=True, exist_ok=True)
        size = rng.randint(1024, 16384)
        data = text(size) if i % 2 else os.urandom(size)
        (folder / f"f{i:05d}").write_bytes(data)
        small_total += size
    large_total = size_mb * (1 << 20) - small_total
    large = private / "large"
    large.mkdir(parents=True, exist_ok=True)
    chunk = 1 << 20
    for i in range(large_files):
        with open(large / f"blob{i}", "wb") as out:
            for j in range(large_total // large_files // chunk):
                # Text shifted per chunk, so that the compressor can't just repeat the last megabyte.
                out.write(text_block[j % 1024:] + text_block[: j % 1024] if (i + j) % 2 else os.urandom(chunk))


def timed(command, **kwargs):
    start = time.monotonic()
    subprocess.run(command, check=True, **kwargs)
    return time.monotonic() - start


def fresh(folder):
    """An empty folder, with what the round before wrote already on disk."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    subprocess.run(["sync"], check=True)


def peak_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def bench_node(args):
    """A node root with container 101 holding the generated tree (kept in --keep between runs) and no backups,
    and a runtime folder for its agent; returns (base, root, private, runtime)."""
    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="krbench"))
    root = base / "root"
    runtime = Path(tempfile.mkdtemp(prefix="krb", dir="/tmp"))
    private = root / "containers" / "101" / "private"
    if not private.exists():
        print(f"generating {args.size_mb} MB with {args.small_files} small files in {private}", flush=True)
        make_tree(private, args.size_mb, args.small_files)
        (root / "containers" / "101" / "ve.conf").write_text('NAME="bench"\n')
    shutil.rmtree(root / "backups", ignore_errors=True)
    root.chmod(0o700)  # the agent takes only a root nobody else may enter
    return base, root, private, runtime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    args = parser.parse_args()

    base, root, private, runtime = bench_node(args)
    env = dict(os.environ, KRL_RUNTIME_DIR=str(runtime))
    agent = subprocess.Popen([str(BIN / "kragent"), "--root", str(root), "--runtime-dir", str(runtime)],
                             stderr=subprocess.DEVNULL, env=env)
    try:
        while not (runtime / "krlnpipe.sock").exists():
            time.sleep(0.05)
        time.sleep(0.2)
        subprocess.run(["sync"], check=True)
        pipeline_out = base / "pipeline.tar.zst"
        pipeline = timed(["sh", "-c", f"tar -C '{private}' -cf - . | zstd -1 -T0 -q -o '{pipeline_out}' && sync"])
        full = timed([str(BIN / "krabackup"), "-q", "localhost"], env=env, stdout=subprocess.DEVNULL)
        incremental = timed([str(BIN / "krabackup"), "-q", "-i", "localhost"], env=env, stdout=subprocess.DEVNULL)
        peak = peak_kib(agent.pid)
    finally:
        agent.terminate()
        agent.wait()
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"tar | zstd -1 -T0:           {pipeline:7.2f} s ({pipeline_out.stat().st_size >> 20} MB)")
    print(f"full backup (krabackup):     {full:7.2f} s  ratio {full / pipeline:.2f} (target <= 1.10)")
    print(f"unchanged incremental:       {incremental:7.2f} s  {100 * incremental / full:.1f}% of full (target <= 5%)")
    print(f"agent peak memory:           {peak / 1024:7.1f} MB (target < 256)")
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
