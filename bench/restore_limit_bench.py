#!/usr/bin/env python3
"""Times the in-place restore of a container through krarestore and a real agent against the practical limit,
`zstd -d | tar -x` of the same archive with and without a final `sync`, side by side in one run, on three
trees; prints best-of times, CPU times, the ratios and the agent's memory.

    bench/restore_limit_bench.py [--trees real,generated,small] [--rounds 2] [--keep DIR] [--bin DIR]

Trees: "real", a copy of this machine's /usr/share, /usr/include and /usr/bin; "generated", 600 MB in
20,000 small files and four large ones; "small", 400 folders of 1,000 files of about 100 bytes. Each is
backed up once by krabackup; then each round runs the three steps, the page cache dropped before each when
this process may (root). The restore's time is what an administrator waits for; the old tree's removal after
the swap runs in the agent's background, and the next step waits until it is gone (its time is printed).
Memory: the agent's resident size idle, its peak, and its resident size after each restore.
Needs the built programs (scripts/build), GNU tar and zstd. --keep keeps the trees between runs."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]

# The same three trees as the backup side measures.
from limit_bench import TREES, children_cpu  # noqa: E402


def drop_caches():
    subprocess.run(["sync"], check=True)
    try:
        Path("/proc/sys/vm/drop_caches").write_text("3\n")
        return True
    except OSError:
        return False


def agent_cpu(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def run_step(command, env=None, agent=None):
    """Wall and CPU seconds of `command`; CPU of the agent too when given."""
    cpu0, agent0 = children_cpu(), agent_cpu(agent) if agent else 0
    start = time.monotonic()
    subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    cpu = children_cpu() - cpu0 + (agent_cpu(agent) - agent0 if agent else 0)
    return wall, cpu


def wait_removed(containers):
    """Seconds until no old tree is left beside the container's folder."""
    start = time.monotonic()
    while any(p.name.startswith((".restoring-", ".retired-")) for p in containers.iterdir()):
        time.sleep(0.05)
    return time.monotonic() - start


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()


def bench_tree(name, base, bin_dir, rounds):
    root = base / name / "root"
    private = root / "containers" / "101" / "private"
    if not private.exists():
        print(f"[{name}] generating {private}", flush=True)
        shutil.rmtree(root, ignore_errors=True)
        TREES[name](private)
        (root / "containers" / "101" / "ve.conf").write_text('NAME="bench"\n')
    shutil.rmtree(root / "backups", ignore_errors=True)
    root.chmod(0o700)
    runtime = Path(tempfile.mkdtemp(prefix="krb", dir="/tmp"))
    env = {"KRL_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin"}
    agent = subprocess.Popen([str(bin_dir / "kragent"), "--root", str(root), "--runtime-dir", str(runtime)],
                             stderr=subprocess.DEVNULL, env=env)
    result = {"synced": [], "plain": [], "restore": [], "removal": [], "after": []}
    out = base / name / "extracted"
    try:
        while not (runtime / "krlnpipe.sock").exists():
            time.sleep(0.05)
        subprocess.run([str(bin_dir / "krabackup"), "-q", "localhost"], env=env, stdout=subprocess.DEVNULL, check=True)
        archive = next(p for p in (root / "backups" / "data").iterdir() if not p.name.startswith(".")) / "archive.tar.zst"
        entries = int(subprocess.run(f"zstd -d -q -c '{archive}' | tar -tf - | wc -l", shell=True, check=True,
                                     capture_output=True, text=True).stdout)
        time.sleep(1)
        idle = status_kib(agent.pid, "VmRSS")
        extract = f"zstd -d -q -c '{archive}' | tar -xpf - -C '{out}'"
        dropped = False
        for _ in range(rounds):
            fresh(out)
            dropped = drop_caches()
            result["synced"].append(run_step(["sh", "-c", extract + " && sync"]))
            fresh(out)
            drop_caches()
            result["plain"].append(run_step(["sh", "-c", extract]))
            fresh(out)
            drop_caches()
            result["restore"].append(run_step([str(bin_dir / "krarestore"), "101"], env=env, agent=agent.pid))
            result["removal"].append(wait_removed(root / "containers"))
            time.sleep(0.5)
            result["after"].append(status_kib(agent.pid, "VmRSS"))
        peak = status_kib(agent.pid, "VmHWM")
    finally:
        agent.terminate()
        agent.wait()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
    size = archive.stat().st_size >> 20
    print(f"\n[{name}] {entries} entries, archive {size} MB; rounds {rounds}, best of each"
          f"{'' if dropped else ' (page cache NOT dropped: not permitted)'}")

    def line(label, runs):
        best = min(runs)
        print(f"  {label:28} {best[0]:7.2f} s  cpu {best[1]:6.2f} s  (all: {', '.join(f'{w:.2f}' for w, _ in runs)})")
        return best[0]

    synced = line("zstd -d | tar -x && sync", result["synced"])
    plain = line("zstd -d | tar -x", result["plain"])
    restore = line("krarestore 101 (in place)", result["restore"])
    print(f"  ratio to extract + sync      {restore / synced:7.2f}   (goal <= 1.0)")
    print(f"  ratio to plain extract       {restore / plain:7.2f}   (goal <= 1.3)")
    print(f"  old tree gone after reply    {max(result['removal']):7.2f} s (background)")
    print(f"  agent memory: idle {idle / 1024:.0f} MB, peak {peak / 1024:.0f} MB, after each restore "
          f"{', '.join(f'{a / 1024:.0f}' for a in result['after'])} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trees", default="real,generated,small")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--keep", help="a folder to keep the trees in between runs")
    parser.add_argument("--bin", default=str(REPO / "build" / "bin"), help="the programs to time")
    args = parser.parse_args()
    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="krrestore"))
    base.mkdir(parents=True, exist_ok=True)
    try:
        for name in args.trees.split(","):
            bench_tree(name, base, Path(args.bin), args.rounds)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
