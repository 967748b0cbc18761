#!/usr/bin/env python3
"""Times a full backup into another node's storage (`krabackup --storage admin:PASSWORD@127.0.0.2`: the archive
streams between the agents over TCP and TLS) and the restore of that backup from there (the archive streams
back), to compare builds on the same machine:

    bench/remote_backup_bench.py [--size-mb 1000] [--small-files 20000] [--runs 3] [--keep DIR] [BUILD...]

BUILD is a build folder (default: build/). The tree is generated as bench/backup_bench.py does; every run
starts a fresh storage node on 127.0.0.2 (the address must be free) and the local node's agent, alternating
between the builds. Prints the median and the fastest run of each build."""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

from backup_bench import REPO, bench_node, timed
from remote_view_bench import PASSWORD, start, storage_node


def run_once(build, root):
    """(backup seconds, restore seconds) of one round with the build's programs."""
    bin_dir = Path(build).resolve() / "bin"
    base = Path(tempfile.mkdtemp(prefix="krbench", dir="/tmp"))
    agents = []
    try:
        agents.append(storage_node(bin_dir, base / "storage", base / "srun"))
        agents.append(start(bin_dir, root, base / "run"))
        env = dict(os.environ, KRL_RUNTIME_DIR=str(base / "run"), KRL_KNOWN_NODES=str(base / "known_nodes"))
        remote = ["--storage", f"admin:{PASSWORD}@127.0.0.2"]
        subprocess.run(["sync"], check=True)
        backup = timed([str(bin_dir / "krabackup"), "-q", *remote, "localhost"], env=env,
                       stdout=subprocess.DEVNULL)
        restore = timed([str(bin_dir / "krarestore"), "101", *remote], env=env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        return backup, restore
    finally:
        for agent in agents:
            agent.terminate()
            agent.wait()
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    parser.add_argument("builds", nargs="*", default=[str(REPO / "build")])
    args = parser.parse_args()
    base, root, _, runtime = bench_node(args)
    shutil.rmtree(runtime, ignore_errors=True)
    times = {build: [] for build in args.builds}
    try:
        for _ in range(args.runs):
            for build in args.builds:
                times[build].append(run_once(build, root))
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    for build, rounds in times.items():
        backups, restores = [r[0] for r in rounds], [r[1] for r in rounds]
        print(f"{build}: backup median {statistics.median(backups):.2f} s (fastest {min(backups):.2f} s), "
              f"restore median {statistics.median(restores):.2f} s (fastest {min(restores):.2f} s), "
              f"{args.runs} runs")


if __name__ == "__main__":
    main()
