#!/usr/bin/env python3
"""Times a full backup and the whole restore of one tree with the storage folder in a local folder and on an
SMB share served by a throwaway smbd over loopback, alternating, and prints how much slower the share is.

    bench/share_bench.py [--size-mb 1000] [--small-files 20000] [--rounds 3] [--compression 1] [--keep DIR]

Needs the built programs (scripts/build) and Samba's smbd (scripts/install-deps). The tree is generated as
bench/backup_bench.py does; the smbd comes from tests/e2e/smb_server.py on a free port of 127.0.0.1, with
`sync always = yes` as the README asks for. Page caches are not dropped: both sides read the same cached
tree, and the share's files pass through the same machine's page cache."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from backup_bench import BIN, REPO, bench_node, timed
from remote_view_bench import start

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from smb_server import SmbServer  # noqa: E402


def tool(env, name, *args):
    return [str(BIN / name), *args], dict(env=env, stdout=subprocess.DEVNULL)


def run_round(env, path, login, compression):
    """(backup seconds, restore seconds) with the storage folder at `path`."""
    command, kwargs = tool(env, "krabackup", "--set-folder", "--backup-folder-path", path, *login, "localhost")
    subprocess.run(command, check=True, **kwargs)
    subprocess.run(["sync"], check=True)
    command, kwargs = tool(env, "krabackup", "-q", f"-C{compression}", "localhost")
    backup = timed(command, **kwargs)
    subprocess.run(["sync"], check=True)
    command, kwargs = tool(env, "krarestore", "101")
    restore = timed(command, stderr=subprocess.DEVNULL, **kwargs)  # its progress
    return backup, restore


def run_rounds(env, sides, rounds, compression):
    """{side: [(backup s, restore s) per round]}, the sides (name: (path of round N, login arguments, clear
    round N)) alternating within each round."""
    times = {side: [] for side in sides}
    for number in range(rounds):
        for side, (path, login, clear) in sides.items():
            clear(number - 1)
            backup, restore = run_round(env, path(number), login, compression)
            times[side].append((backup, restore))
            print(f"round {number + 1}, {side}: backup {backup:.2f} s, restore {restore:.2f} s", flush=True)
    return times


def report(times, mine, theirs):
    """Prints each step's medians of the two sides and how much slower `theirs` is."""
    for index, step in enumerate(("backup", "restore")):
        first = statistics.median(t[index] for t in times[mine])
        second = statistics.median(t[index] for t in times[theirs])
        print(f"{step}: {mine} {first:.2f} s, {theirs} {second:.2f} s (median of {len(times[mine])}): "
              f"{second / first:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--compression", type=int, default=1)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    args = parser.parse_args()

    base, root, private, runtime = bench_node(args)
    smb_base = Path(tempfile.mkdtemp(prefix="krsmb", dir="/tmp"))
    os.chmod(smb_base, 0o711)
    server = SmbServer(smb_base / "srv")
    server.start()
    agent = start(BIN, root, runtime)
    env = dict(os.environ, KRL_RUNTIME_DIR=str(runtime), KRL_KNOWN_NODES=str(base / "known_nodes"))
    # A new folder each round: an agent keeps a storage it opened, and its folder must not go under it.
    sides = {
        "local folder": (lambda n: str(base / f"local-storage-{n}"), [],
                         lambda n: shutil.rmtree(base / f"local-storage-{n}", ignore_errors=True)),
        "SMB share": (lambda n: f"{server.url}/bench-{n}",
                      ["--backup-folder-login", server.user, "--backup-folder-passwd", server.password],
                      lambda n: shutil.rmtree(Path(server.share_path) / f"bench-{n}", ignore_errors=True)),
    }
    try:
        times = run_rounds(env, sides, args.rounds, args.compression)
    finally:
        agent.terminate()
        agent.wait()
        server.stop()
        shutil.rmtree(smb_base, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    report(times, "local folder", "SMB share")


if __name__ == "__main__":
    main()
