#!/usr/bin/env python3
"""Times a full restore through the backup engine against `zstd -d | tar -x` of the same archive, in the
same run, and prints the ratio.

    bench/restore_bench.py [--size-mb 1000] [--small-files 20000] [--rounds 3] [--keep DIR]

Needs the built programs (scripts/build) and GNU tar and zstd. The tree is generated as
bench/backup_bench.py does and backed up once by krabackup through a local agent on a temporary root; the
restore is the engine's own (tests/restore_tree) from that storage folder into an empty folder. Also timed:
`krarestore 101` through the agent, the whole job an administrator waits for (the container's new tree built
beside it, synced, swapped in and the old one removed). Each side runs --rounds times, alternating, after a
sync and with the archive in the page cache; the best time of each counts."""

import argparse
import shutil
import subprocess
import sys
import time

from backup_bench import BIN, bench_node, fresh, timed

TESTS = BIN.parent / "tests"


def start_agent(root, env, runtime):
    agent = subprocess.Popen([str(BIN / "kragent"), "--root", str(root), "--runtime-dir", str(runtime)],
                             stderr=subprocess.DEVNULL, env=env)
    while not (runtime / "krlnpipe.sock").exists():
        time.sleep(0.05)
    return agent


def back_up(root, env):
    subprocess.run([str(BIN / "krabackup"), "-q", "localhost"], env=env, stdout=subprocess.DEVNULL, check=True)
    backups = [p for p in (root / "backups" / "data").iterdir() if not p.name.startswith(".")]
    assert len(backups) == 1, backups
    return backups[0].name, backups[0] / "archive.tar.zst"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", help="a folder to keep the tree in between runs")
    args = parser.parse_args()

    base, root, private, runtime = bench_node(args)
    env = {"KRL_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin"}
    agent = start_agent(root, env, runtime)
    try:
        backup_id, archive = back_up(root, env)
        subprocess.run(["cat", str(archive)], stdout=subprocess.DEVNULL, check=True)  # into the page cache

        pipeline_dir, engine_dir = base / "restored-tar", base / "restored-engine"
        pipeline, engine, tool, synced = [], [], [], []
        for _ in range(args.rounds):
            fresh(pipeline_dir)
            pipeline.append(timed(["sh", "-c", f"zstd -d -q -c '{archive}' | tar -xpf - -C '{pipeline_dir}'"]))
            fresh(engine_dir)
            engine.append(timed([str(TESTS / "restore_tree"), str(root / "backups"), backup_id, str(engine_dir)]))
            fresh(pipeline_dir)
            synced.append(timed(["sh", "-c", f"zstd -d -q -c '{archive}' | tar -xpf - -C '{pipeline_dir}' && sync"]))
            tool.append(timed(["sh", "-c", f"'{BIN / 'krarestore'}' 101 >/dev/null 2>&1"], env=env))
    finally:
        agent.terminate()
        agent.wait()
        shutil.rmtree(runtime, ignore_errors=True)
    same = subprocess.run(["diff", "-r", "--no-dereference", str(pipeline_dir), str(engine_dir)],
                          stdout=subprocess.DEVNULL).returncode == 0
    size = sum(f.stat().st_size for f in private.rglob("*") if f.is_file()) >> 20
    print(f"tree: {size} MB, archive {archive.stat().st_size >> 20} MB; rounds: {args.rounds}, best of each")
    print(f"zstd -d | tar -x:            {min(pipeline):7.2f} s  (all: {', '.join(f'{t:.2f}' for t in pipeline)})")
    print(f"full restore (engine):       {min(engine):7.2f} s  (all: {', '.join(f'{t:.2f}' for t in engine)})")
    print(f"ratio:                       {min(engine) / min(pipeline):7.2f}    (target <= 1.10)")
    # The agent syncs the new tree before it swaps it in; so does this baseline.
    print(f"zstd -d | tar -x && sync:    {min(synced):7.2f} s  (all: {', '.join(f'{t:.2f}' for t in synced)})")
    print(f"krarestore 101 (agent):      {min(tool):7.2f} s  (all: {', '.join(f'{t:.2f}' for t in tool)})")
    print(f"ratio to tar && sync:        {min(tool) / min(synced):7.2f}")
    print(f"same files as tar:           {'yes' if same else 'NO'}")
    for folder in (pipeline_dir, engine_dir):
        shutil.rmtree(folder, ignore_errors=True)
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
