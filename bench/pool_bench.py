#!/usr/bin/env python3
"""Times a full backup and the whole restore of one tree with the storage folder in a local folder and in a
pool of a throwaway one-node Ceph cluster over loopback (memstore), alternating, and prints how much slower
the pool is; then times the rados tool writing and reading the archive through libradosstriper, for scale (one
object can't hold it: the cluster's objects end at 128 MiB).

    bench/pool_bench.py [--size-mb 1000] [--small-files 20000] [--rounds 3] [--compression 1] [--keep DIR]

Needs the built programs (scripts/build) and Ceph's monitor and OSD (scripts/install-deps). The tree is
generated as bench/backup_bench.py does; the cluster comes from tests/e2e/ceph_cluster.py on a free port of
127.0.0.1, its OSD holding objects in memory. Page caches are not dropped: both sides read the same cached
tree."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from backup_bench import BIN, REPO, bench_node
from remote_view_bench import start
from share_bench import report, run_rounds

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from ceph_cluster import CephCluster  # noqa: E402

POOL = "bench"


def rados_seconds(cluster, *args):
    started = time.monotonic()
    done = cluster.rados("-p", POOL, *args)
    if done.returncode != 0:
        raise RuntimeError(f"rados {' '.join(args)}: {done.stderr}")
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--compression", type=int, default=1)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    args = parser.parse_args()

    base, root, private, runtime = bench_node(args)
    ceph_base = Path(tempfile.mkdtemp(prefix="krceph", dir="/tmp"))
    # Memstore holds about twice what it keeps: room for a backup, the one before it and the rados runs.
    cluster = CephCluster(ceph_base, memstore_bytes=(args.size_mb * 6 + 2048) << 20,
                          omap_entries_per_request=131072)  # Ceph's own
    cluster.start()
    cluster.create_pool(POOL)
    key = cluster.add_client("bench", pool=POOL)
    (root / "node.conf").write_text(f'CEPH_CONF="{cluster.conf}"\n')
    agent = start(BIN, root, runtime)
    env = dict(os.environ, KRL_RUNTIME_DIR=str(runtime), KRL_KNOWN_NODES=str(base / "known_nodes"))
    # A new folder (namespace) each round: an agent keeps a storage it opened.
    sides = {
        "local folder": (lambda n: str(base / f"local-storage-{n}"), [],
                         lambda n: shutil.rmtree(base / f"local-storage-{n}", ignore_errors=True)),
        "Ceph pool": (lambda n: f"rados://{POOL}/bench-{n}",
                      ["--backup-folder-login", "bench", "--backup-folder-passwd", key],
                      lambda n: None),  # memstore has room for every round
    }
    try:
        times = run_rounds(env, sides, args.rounds, args.compression)
        archive = next((base / f"local-storage-{args.rounds - 1}" / "data").glob("*/archive.tar*"))
        size = archive.stat().st_size
        striped_put = rados_seconds(cluster, "--striper", "put", "striped", str(archive))
        striped_get = rados_seconds(cluster, "--striper", "get", "striped", "/dev/null")
    finally:
        agent.terminate()
        agent.wait()
        cluster.stop()
        shutil.rmtree(ceph_base, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    report(times, "local folder", "Ceph pool")
    pool = times["Ceph pool"]
    megabytes = size / (1 << 20)
    print(f"the archive ({megabytes:.0f} MiB) through libradosstriper (rados --striper): put "
          f"{megabytes / striped_put:.0f} MiB/s, get {megabytes / striped_get:.0f} MiB/s; the agent's own pieces: "
          f"backup {megabytes / statistics.median(t[0] for t in pool):.0f} MiB/s of archive, restore "
          f"{megabytes / statistics.median(t[1] for t in pool):.0f} MiB/s")


if __name__ == "__main__":
    main()
