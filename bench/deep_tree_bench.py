#!/usr/bin/env python3
"""Backs up and restores a chain of one-letter folders deeper than a path can name, with a hard link at its
bottom, through the engine of this build (build/tests/engine_tree: no agent) held to a few descriptors, and
prints the time, peak memory and sizes of each.

    bench/deep_tree_bench.py [--depth 25000] [--descriptors 64] [--keep DIR]

Needs this build (scripts/build). The tree is made with folder descriptors, a level at a time, since its
paths are far longer than PATH_MAX; `rm -rf` removes it."""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from backup_bench import REPO


def make_chain(root, depth):
    """`depth` nested folders named "d" under root, a file and a hard link to it at the bottom."""
    root.mkdir(parents=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("d", dir_fd=fd)
        deeper = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    file = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(file, b"at the bottom\n")
    os.close(file)
    os.link("f", "g", src_dir_fd=fd, dst_dir_fd=fd)
    os.close(fd)


def timed(command, descriptors):
    """Runs the command with at most `descriptors` open files; gives its seconds and peak memory in MB."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    start = time.monotonic()
    child = subprocess.Popen(command, preexec_fn=limit)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{command[1]} failed with status {child.returncode}")
    return seconds, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depth", type=int, default=25000)
    parser.add_argument("--descriptors", type=int, default=64)
    parser.add_argument("--keep", help="a folder to work in, kept afterwards")
    args = parser.parse_args()
    engine = REPO / "build" / "tests" / "engine_tree"
    if not engine.exists():
        sys.exit(f"{engine} is missing: build first (scripts/build)")
    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="krdeep"))
    tree, archive, index, restored = base / "tree", base / "archive", base / "index.db", base / "restored"
    try:
        subprocess.run(["rm", "-rf", str(tree), str(restored), str(archive), str(index)], check=True)
        print(f"making a chain of {args.depth} folders in {tree}", flush=True)
        make_chain(tree, args.depth)
        restored.mkdir()
        backup = timed([str(engine), "backup", str(tree), str(archive), str(index), "1"], args.descriptors)
        restore = timed([str(engine), "restore", str(archive), str(index), str(restored)], args.descriptors)
        print(f"depth {args.depth}, at most {args.descriptors} descriptors")
        print(f"backup   {backup[0]:6.1f} s, peak memory {backup[1]:6.0f} MB; "
              f"index {index.stat().st_size / 1e9:.2f} GB, archive {archive.stat().st_size / 1e6:.1f} MB")
        print(f"restore  {restore[0]:6.1f} s, peak memory {restore[1]:6.0f} MB")
    finally:
        if not args.keep:
            subprocess.run(["rm", "-rf", str(base)], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
