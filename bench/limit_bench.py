#!/usr/bin/env python3
"""Measures the backup engine against its practical limits on three trees, side by side in one run: a copy of
this machine's /usr/share, /usr/include and /usr/bin ("real"), a generated 600 MB tree of 20,000 small files
and 4 large ones ("generated"), and 400 folders of 1,000 files of about 100 bytes ("small").

    bench/limit_bench.py --keep DIR [--trees real,generated,small] [--rounds 1] [--bin build/bin] [--cpus 2]

For each tree, with the page cache dropped before each step:
    full backup            tar -cf - . | zstd -1 -T0 && sync    krabackup -q localhost
    unchanged incremental  tar -g (level 1) | zstd && sync       krabackup -q -i localhost
      the walk alone       find . -printf %s (every entry examined, the floor of a walking incremental)
    1% of files changed    tar -g (level 2) | zstd && sync       krabackup -q -i localhost
    storage                tar's three archives                   the storage folder's data/
    restore in place       zstd -d | tar -x of the full (+ sync) krarestore 101
and the agent's resident size: idle, peak (VmHWM) and after the jobs. Times are the best of the rounds, with
the CPU time of that round (the agent's for ours, the pipeline's for tar). The trees are made once and kept
under --keep (the real one with `cp -a`); each round starts with an empty storage. Everything runs on --cpus
of the machine's processors (2, the machine the figures are quoted for; 0: all of them). Needs root for
dropping the page cache (said when it can't), the built programs (scripts/build), GNU tar and zstd."""

import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from backup_bench import make_tree  # noqa: E402

REPO = Path(__file__).resolve().parents[1]
BIN = REPO / "build" / "bin"  # --bin, to measure another build
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
REAL_SOURCES = ["/usr/share", "/usr/include", "/usr/bin"]


def make_real(private):
    private.mkdir(parents=True)
    for source in REAL_SOURCES:
        subprocess.run(["cp", "-a", source, str(private)], check=True)


def make_generated(private):
    make_tree(private, 600, 20000, large_files=4)


def make_small(private):
    rng = random.Random(11)
    for folder in range(400):
        path = private / f"d{folder:03d}"
        path.mkdir(parents=True)
        for i in range(1000):
            (path / f"f{i:04d}").write_bytes(rng.randbytes(50) + b"x" * rng.randint(0, 100))


TREES = {"real": make_real, "generated": make_generated, "small": make_small}


class Caches:
    """Drops the page cache before a step, when the machine lets us."""

    def __init__(self):
        self.allowed = True

    def drop(self):
        subprocess.run(["sync"], check=True)
        if not self.allowed:
            return
        try:
            Path("/proc/sys/vm/drop_caches").write_text("3\n")
        except OSError:
            self.allowed = False


def process_cpu(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def memory_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def folder_bytes(folder):
    total = 0
    for base, _, files in os.walk(folder):
        for name in files:
            total += os.lstat(os.path.join(base, name)).st_size
    return total


class Agent:
    """A kragent on the tree's node root, stopped on exit."""

    def __init__(self, root, programs=None):
        self.programs = programs or BIN
        self.runtime = Path(tempfile.mkdtemp(prefix="krlim", dir="/tmp"))
        self.env = dict(os.environ, KRL_RUNTIME_DIR=str(self.runtime))
        self.process = subprocess.Popen(
            [str(self.programs / "kragent"), "--root", str(root), "--runtime-dir", str(self.runtime)],
            stderr=subprocess.DEVNULL, env=self.env)
        while not (self.runtime / "krlnpipe.sock").exists():
            if self.process.poll() is not None:
                raise RuntimeError("kragent did not start")
            time.sleep(0.05)
        time.sleep(0.3)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def run(self, *args):
        """Runs a tool; returns (wall seconds, the agent's CPU seconds)."""
        cpu = process_cpu(self.process.pid)
        start = time.monotonic()
        done = subprocess.run([str(self.programs / args[0]), *args[1:]], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.stderr.buffer.write(done.stderr)
            raise RuntimeError(f"{args[0]} failed with status {done.returncode}")
        return time.monotonic() - start, process_cpu(self.process.pid) - cpu


def shell(command):
    """Runs a shell pipeline; returns (wall seconds, its CPU seconds)."""
    cpu = children_cpu()
    start = time.monotonic()
    subprocess.run(["sh", "-c", command], check=True)
    return time.monotonic() - start, children_cpu() - cpu


def change_one_percent(private, seed):
    files = []
    for base, _, names in os.walk(private):
        files.extend(os.path.join(base, name) for name in names)
    files = [f for f in sorted(files) if os.path.isfile(f) and not os.path.islink(f)]
    for path in random.Random(seed).sample(files, max(1, len(files) // 100)):
        with open(path, "ab") as out:
            out.write(b"changed\n")


def one_round(name, base, private, caches, seed):
    root = base / "root"
    work = base / "work"
    shutil.rmtree(root / "backups", ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    q = f"'{private}'"
    levels = [work / f"level{i}.tar.zst" for i in range(3)]
    snap = work / "snapshot"
    times = {}
    with Agent(root) as agent:
        pid = agent.process.pid
        idle = memory_kib(pid, "VmRSS")
        caches.drop()
        times["full", "tar"] = shell(f"tar -C {q} -cf - . | zstd -1 -T0 -q -o '{levels[0]}' && sync")
        caches.drop()
        times["full", "ours"] = agent.run("krabackup", "-q", "localhost")
        # tar's level 0 snapshot without reading the data again: GNU tar skips reading files for /dev/null.
        subprocess.run(["tar", "-C", str(private), "-g", str(snap), "-cf", "/dev/null", "."], check=True)
        caches.drop()
        times["unchanged", "tar"] = shell(
            f"tar -C {q} -g '{snap}' -cf - . | zstd -1 -T0 -q -o '{levels[1]}' && sync")
        caches.drop()
        times["unchanged", "ours"] = agent.run("krabackup", "-q", "-i", "localhost")
        # The floor of any incremental that walks the tree: examining every entry, nothing else.
        caches.drop()
        times["walk", "find"] = shell(f"find {q} -printf '%s' > /dev/null")
        change_one_percent(private, seed)
        caches.drop()
        times["changed", "tar"] = shell(
            f"tar -C {q} -g '{snap}' -cf - . | zstd -1 -T0 -q -o '{levels[2]}' && sync")
        caches.drop()
        times["changed", "ours"] = agent.run("krabackup", "-q", "-i", "localhost")
        sizes = {"tar": sum(level.stat().st_size for level in levels),
                 "ours": folder_bytes(root / "backups" / "data")}
        extracted = work / "extracted"
        extracted.mkdir()
        caches.drop()
        times["extract", "tar"] = shell(f"zstd -d -q -c '{levels[0]}' | tar -C '{extracted}' -xpf -")
        times["sync", "tar"] = shell("sync")
        times["restore", "tar"] = tuple(a + b for a, b in zip(times["extract", "tar"], times["sync", "tar"]))
        shutil.rmtree(extracted)
        caches.drop()
        times["restore", "ours"] = agent.run("krarestore", "101")
        memory = {"idle": idle, "peak": memory_kib(pid, "VmHWM")}
        time.sleep(1)
        memory["after"] = memory_kib(pid, "VmRSS")
    shutil.rmtree(work, ignore_errors=True)
    return times, sizes, memory


STEPS = [("full", "full backup"), ("unchanged", "unchanged incremental"), ("changed", "1% changed incremental"),
         ("restore", "restore in place")]


def report(name, rounds):
    best = {}
    for times, _, _ in rounds:
        for key, value in times.items():
            if key not in best or value[0] < best[key][0]:
                best[key] = value
    walls = {key: sorted(r[0][key][0] for r in rounds) for key in best}
    print(f"\n== {name}: best of {len(rounds)} (wall s, CPU s; spread = worst/best) ==")
    print(f"{'step':26} {'tar':>16} {'ours':>16} {'ratio':>6} {'spread tar/ours':>16}")
    for key, title in STEPS:
        tar, ours = best[key, "tar"], best[key, "ours"]
        spread = f"{walls[key, 'tar'][-1] / tar[0]:.2f}/{walls[key, 'ours'][-1] / ours[0]:.2f}"
        print(f"{title:26} {tar[0]:7.2f} ({tar[1]:6.2f}) {ours[0]:7.2f} ({ours[1]:6.2f}) "
              f"{ours[0] / tar[0]:6.2f} {spread:>16}")
    walk = best["walk", "find"]
    print(f"{'  walk alone (find)':26} {walk[0]:7.2f} ({walk[1]:6.2f}) {'':16} "
          f"{walk[0] / best['unchanged', 'tar'][0]:6.2f} of tar -g's unchanged")
    extract = best["extract", "tar"]
    print(f"{'  plain extract, no sync':26} {extract[0]:7.2f} ({extract[1]:6.2f}) "
          f"{'':16} {best['restore', 'ours'][0] / extract[0]:6.2f}")
    sizes = rounds[-1][1]
    print(f"{'storage after three (MiB)':26} {sizes['tar'] / 2**20:16.1f} {sizes['ours'] / 2**20:16.1f} "
          f"{sizes['ours'] / sizes['tar']:6.2f}")
    memory = rounds[-1][2]
    print(f"agent memory (MB): idle {memory['idle'] / 1024:.1f}, peak {memory['peak'] / 1024:.1f}, "
          f"after the jobs {memory['after'] / 1024:.1f}")


def run_on(cpus, parser):
    """Holds this process, and so the agent and the pipelines it starts, to `cpus` processors (0: all)."""
    if cpus > 0:
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < cpus:
            parser.error(f"only {len(allowed)} processors to run on")
        os.sched_setaffinity(0, allowed[:cpus])


def keep_tree(keep, name):
    """Makes the tree `name` under `keep` unless it is there; returns its folder (holding root/)."""
    base = keep.resolve() / name
    private = base / "root" / "containers" / "101" / "private"
    if not (base / "root" / "containers" / "101" / "ve.conf").exists():
        print(f"making the {name} tree in {private}", flush=True)
        shutil.rmtree(base, ignore_errors=True)
        TREES[name](private)
        (private.parent / "ve.conf").write_text(f'NAME="{name}"\n')
    (base / "root").chmod(0o700)  # the agent takes only a root nobody else may enter
    return base


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", required=True, help="a folder to keep the trees in between runs")
    parser.add_argument("--trees", default="real,generated,small")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--bin", default=str(BIN), help="the folder of the programs to measure")
    parser.add_argument("--cpus", type=int, default=2, help="processors to run on (0: all)")
    args = parser.parse_args()
    run_on(args.cpus, parser)
    BIN = Path(args.bin).resolve()
    names = args.trees.split(",")
    unknown = [n for n in names if n not in TREES]
    if unknown:
        parser.error("unknown trees: " + ", ".join(unknown))
    caches = Caches()
    results = {}
    for name in names:
        keep_tree(Path(args.keep), name)
        results[name] = []
    for number in range(args.rounds):
        for name in names:
            base = Path(args.keep).resolve() / name
            private = base / "root" / "containers" / "101" / "private"
            print(f"round {number + 1}: {name}", flush=True)
            results[name].append(one_round(name, base, private, caches, seed=number))
    if not caches.allowed:
        print("\nthe page cache could not be dropped (not root?): steps after the first ran on a warm cache")
    for name in names:
        report(name, results[name])


if __name__ == "__main__":
    sys.exit(main())
