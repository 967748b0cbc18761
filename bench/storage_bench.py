#!/usr/bin/env python3
"""Times what keeps a storage trustworthy, on a local agent on a temporary root:

- `kragent storage check --read-data` against a plain restore of the same backup (the backup benchmark's tree:
  about 1 GB, 20,000 small files and 8 large ones, half text, half random bytes): the check reads and digests
  everything a restore writes;
- the catalogue's rebuild from the manifests of 10,000 backups (clones of one real backup, their manifests
  rewritten): the first `krarestore -l` after the catalogue was deleted, against one with the catalogue.

    bench/storage_bench.py [--size-mb 1000] [--small-files 20000] [--backups 10000] [--runs 3]

Needs the built programs (scripts/build)."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from backup_bench import BIN, make_tree
from restore_bench import start_agent


class Node:
    def __init__(self, base):
        self.root, self.runtime = base / "root", base / "run"
        self.root.mkdir(mode=0o700)
        self.env = dict(os.environ, KRL_RUNTIME_DIR=str(self.runtime))
        self.agent = None

    def start(self):
        self.agent = start_agent(self.root, self.env, self.runtime)

    def stop(self):
        if self.agent:
            self.agent.terminate()
            self.agent.wait()
            self.agent = None

    def timed(self, program, *args):
        start = time.monotonic()
        done = subprocess.run([str(BIN / program), *args], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise SystemExit(f"{program} {' '.join(args)} failed: {done.stderr.decode()}")
        return time.monotonic() - start


def clone(folder, source_id, count):
    """Copies the backup `source_id` as `count` full backups with IDs and manifests of their own."""
    data = folder / "data"
    source = data / source_id
    lines = (source / "manifest").read_text().splitlines()[:-1]
    for i in range(count):
        backup_id = f"2024{i // 86400 + 101:04d}T{i % 86400:06d}Z-{i:08x}"
        target = data / backup_id
        target.mkdir(mode=0o700)
        for name in os.listdir(source):
            if name != "manifest":
                os.link(source / name, target / name)
        body = ""
        for line in lines:
            key = line.split(" ", 1)[0]
            value = {"id": backup_id, "full_id": backup_id, "created": str(1700000000 + i),
                     "committed_ns": str((1700000000 + i) * 10**9), "type": "0", "base_id": "",
                     "source_eid": f"eid-{i % 100:04d}", "veid": str(100 + i % 100)}.get(key)
            body += (line if value is None else f"{key} {value}") + "\n"
        (target / "manifest").write_text(body + "sha256 " + hashlib.sha256(body.encode()).hexdigest() + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--backups", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    base = Path(tempfile.mkdtemp(prefix="krstorage", dir="/var/tmp"))
    node = Node(base)
    try:
        make_tree(node.root / "containers" / "101" / "private", args.size_mb, args.small_files)
        (node.root / "containers" / "101" / "ve.conf").write_text('NAME="web"\n')
        node.start()
        node.timed("krabackup", "-q", "localhost", "-e", "101")
        folder = node.root / "backups"
        [backup_id] = [name for name in os.listdir(folder / "data") if not name.startswith(".")]
        restores, checks = [], []
        for _ in range(args.runs):
            restores.append(node.timed("krarestore", "101:202"))
            shutil.rmtree(node.root / "containers" / "202")
            checks.append(node.timed("kragent", "--root", str(node.root), "storage", "check", "--read-data"))
        print(f"restore of a {args.size_mb} MB tree          {min(restores):6.2f} s (best of {args.runs})")
        print(f"storage check --read-data of it       {min(checks):6.2f} s   "
              f"{min(checks) / min(restores):.2f} of the restore")

        node.stop()
        clone(folder, backup_id, args.backups - 1)
        rebuilds, listings = [], []
        for _ in range(args.runs):
            for suffix in ("", "-wal", "-shm"):
                (folder / f"catalogue.db{suffix}").unlink(missing_ok=True)
            # From the agent's start: a storage may be opened before its first request.
            start = time.monotonic()
            node.start()
            rebuilds.append(time.monotonic() - start + node.timed("krarestore", "-l"))
            listed = subprocess.run([str(BIN / "krarestore"), "-l"], env=node.env, capture_output=True,
                                    check=True).stdout.count(b"\n") - 1
            node.stop()
            start = time.monotonic()
            node.start()
            listings.append(time.monotonic() - start + node.timed("krarestore", "-l"))
            node.stop()

        print(f"agent start and krarestore -l, catalogue rebuilt from {args.backups} manifests  {min(rebuilds):6.2f} s"
              f" ({listed} rows listed)")
        print(f"agent start and krarestore -l, catalogue there                           {min(listings):6.2f} s   "
              f"rebuild {min(rebuilds) - min(listings):.2f} s")
    finally:
        node.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
