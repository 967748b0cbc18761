#!/usr/bin/env python3
"""The agent's memory on a tree of very many entries: a full backup, an unchanged incremental and a restore in
place of N empty files (default 2,000,000) in folders of 1,000, with the agent's resident size idle, at its
peak (VmHWM) after each step, and after the jobs; and each step's time.

    bench/many_entries_bench.py [--entries 2000000] [--keep DIR]

Needs the built programs (scripts/build). The tree is made once and kept under --keep."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from backup_bench import BIN
from limit_bench import memory_kib
from remote_view_bench import start


def make_tree(private, entries):
    per_folder = 1000
    for folder in range(0, entries, per_folder):
        path = private / f"d{folder // per_folder:05d}"
        path.mkdir(parents=True)
        for index in range(min(per_folder, entries - folder)):
            os.close(os.open(path / f"f{index:04d}", os.O_CREAT | os.O_WRONLY, 0o644))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=2000000)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    args = parser.parse_args()
    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="krmany"))
    root = base / "root"
    private = root / "containers" / "101" / "private"
    if not private.exists():
        print(f"making {args.entries} entries in {private}", flush=True)
        make_tree(private, args.entries)
        (root / "containers" / "101" / "ve.conf").write_text('NAME="many"\n')
    shutil.rmtree(root / "backups", ignore_errors=True)
    root.chmod(0o700)
    runtime = Path(tempfile.mkdtemp(prefix="krm", dir="/tmp"))
    agent = start(BIN, root, runtime)
    env = dict(os.environ, KRL_RUNTIME_DIR=str(runtime))
    try:
        time.sleep(1)
        print(f"agent idle: {memory_kib(agent.pid, 'VmRSS') / 1024:.0f} MB", flush=True)
        for step, command in (("full backup", ["krabackup", "-q", "localhost"]),
                              ("unchanged incremental", ["krabackup", "-q", "-i", "localhost"]),
                              ("restore in place", ["krarestore", "101"])):
            started = time.monotonic()
            subprocess.run([str(BIN / command[0]), *command[1:]], env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            print(f"{step}: {time.monotonic() - started:.1f} s, agent peak so far "
                  f"{memory_kib(agent.pid, 'VmHWM') / 1024:.0f} MB", flush=True)
        time.sleep(2)
        print(f"agent after the jobs: {memory_kib(agent.pid, 'VmRSS') / 1024:.0f} MB")
    finally:
        agent.terminate()
        agent.wait()
        shutil.rmtree(runtime, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
