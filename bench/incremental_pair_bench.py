#!/usr/bin/env python3
"""The unchanged incremental of the copy of /usr, /usr/include and /usr/bin (limit_bench.py's "real" tree),
this build against another (--bin), in pairs: each pair runs one incremental of each build, the order
alternating from pair to pair, so that the drift of a shared disk falls on both alike and a difference of a
few percent shows. Each build backs up into a storage of its own (its full backup made first, not timed);
the page cache is dropped before each incremental (--warm: left warm, after one incremental untimed).

    bench/incremental_pair_bench.py --keep DIR --bin OTHER [--pairs 6] [--warm] [--cpus 2]

Prints each incremental's wall and the agent's CPU time, then each build's median and best. Needs root (for
dropping the page cache) and both builds' programs (scripts/build)."""

import argparse
import shutil
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from limit_bench import BIN, Agent, Caches, keep_tree, run_on  # noqa: E402


class Build:
    """A build's programs and the storage folder its backups stay in between its turns."""

    def __init__(self, name, programs, root):
        self.name = name
        self.programs = programs
        self.root = root
        self.kept = root.parent / f"backups-{name}"
        self.times = []

    def run(self, steps):
        """Puts the build's storage in place, starts its agent and runs `steps(agent)`."""
        storage = self.root / "backups"
        shutil.rmtree(storage, ignore_errors=True)
        if self.kept.exists():
            self.kept.rename(storage)
        try:
            with Agent(self.root, self.programs) as agent:
                return steps(agent)
        finally:
            if storage.exists():
                storage.rename(self.kept)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", required=True, help="the folder limit_bench.py keeps its trees in")
    parser.add_argument("--bin", required=True, help="the other build's programs")
    parser.add_argument("--pairs", type=int, default=6)
    parser.add_argument("--warm", action="store_true", help="leave the page cache warm")
    parser.add_argument("--cpus", type=int, default=2, help="processors to run on (0: all)")
    args = parser.parse_args()
    run_on(args.cpus, parser)
    root = keep_tree(Path(args.keep), "real") / "root"
    builds = [Build("this", BIN, root), Build("other", Path(args.bin).resolve(), root)]
    caches = Caches()
    for build in builds:
        shutil.rmtree(build.kept, ignore_errors=True)
        build.run(lambda agent: agent.run("krabackup", "-q", "localhost"))

    def incremental(agent):
        if args.warm:
            agent.run("krabackup", "-q", "-i", "localhost")
        else:
            caches.drop()
        return agent.run("krabackup", "-q", "-i", "localhost")

    for pair in range(args.pairs):
        for build in builds if pair % 2 == 0 else reversed(builds):
            wall, cpu = build.run(incremental)
            build.times.append(wall)
            print(f"pair {pair + 1}: {build.name:5} {wall:6.3f} s (agent CPU {cpu:5.2f} s)", flush=True)
    for build in builds:
        shutil.rmtree(build.kept, ignore_errors=True)
    if not caches.allowed:
        print("the page cache could not be dropped (not root?): the incrementals ran on a warm cache")
    cache = "warm" if args.warm or not caches.allowed else "cold"
    for build in builds:
        print(f"{build.name:5} ({cache}): median {statistics.median(build.times):.3f} s, "
              f"best {min(build.times):.3f} s")
    this, other = (statistics.median(build.times) for build in builds)
    print(f"this / other (medians): {this / other:.2f}")


if __name__ == "__main__":
    sys.exit(main())
