#!/usr/bin/env python3
"""What an incremental backup costs now that its entry index holds only what changed, on a real tree (a copy
of this machine's /usr/share, /usr/include and /usr/bin, made once into --keep), against GNU tar's
incremental archives (`tar -g SNAPSHOT | zstd -1 -T0`) of the same tree, in one run:

- the unchanged incremental: time (wall and the agent's CPU) and bytes stored (archive, index and
  manifest) against tar -g level 1;
- 1% of the files changed (one byte appended to every hundredth file): time and bytes against tar -g level 2;
- the storage after those three backups against tar's three levels (with its snapshot file);
- browsing folders of the last backup of a 30-long chain (`krarestore --browse`, the process's wall time).

    bench/index_bench.py --keep DIR [--rounds 2] [--browse-runs 5] [--bin DIR]

--bin runs the programs of another build (for example the main checkout's, for the figures before).

Needs the built programs (scripts/build), GNU tar and zstd. The page cache stays warm for both sides (the
machine is shared); each figure is the best of --rounds runs of the whole sequence, each in a fresh storage."""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import time
from pathlib import Path

import backup_bench
from restore_bench import start_agent

BIN = backup_bench.BIN

SOURCES = ["/usr/share", "/usr/include", "/usr/bin"]


def agent_cpu(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def tree_of(keep):
    private = keep / "root" / "containers" / "101" / "private"
    if not private.exists():
        print(f"copying {' '.join(SOURCES)} into {private}", flush=True)
        staging = private.with_name("private.copying")
        shutil.rmtree(staging, ignore_errors=True)
        staging.mkdir(parents=True)
        for source in SOURCES:
            subprocess.run(["cp", "-a", source, str(staging)], check=True)
        staging.rename(private)
        (private.parent / "ve.conf").write_text('NAME="bench"\n')
    return private


def files_of(private):
    found = []
    for folder, _, names in os.walk(private):
        for name in sorted(names):
            path = Path(folder) / name
            if path.is_file() and not path.is_symlink():
                found.append(path)
    return sorted(found)


class Run:
    """One sequence: full, unchanged incremental, 1% changed, then unchanged ones up to a 30-long chain."""

    def __init__(self, keep, private):
        self.root, self.private = keep / "root", private
        self.runtime = keep / "run"
        self.env = {"KRL_RUNTIME_DIR": str(self.runtime), "PATH": "/usr/bin:/bin"}
        self.tar = keep / "tar"

    def backup(self, *flags):
        data = self.root / "backups" / "data"
        # Backup IDs order by the second only: the new one is the folder that was not there before.
        before = set(data.iterdir()) if data.exists() else set()
        cpu = agent_cpu(self.agent.pid)
        start = time.monotonic()
        subprocess.run([str(BIN / "krabackup"), "-q", *flags, "--chain-length", "100", "localhost"],
                       env=self.env, stdout=subprocess.DEVNULL, check=True)
        wall = time.monotonic() - start
        [newest] = [p for p in set(data.iterdir()) - before if not p.name.startswith(".")]
        stored = sum(f.stat().st_size for f in newest.iterdir())
        return wall, agent_cpu(self.agent.pid) - cpu, stored, newest.name

    def tar_level(self, level):
        snapshot = self.tar / "snapshot"
        if level > 0:
            shutil.copy(self.tar / f"snapshot{level - 1}", snapshot)
        out = self.tar / f"level{level}.tar.zst"
        cpu = children_cpu()
        start = time.monotonic()
        subprocess.run(["sh", "-c", f"tar -C '{self.private}' -g '{snapshot}' -cf - . 2>/dev/null "
                        f"| zstd -1 -T0 -q -f -o '{out}'"], check=True)
        wall = time.monotonic() - start
        shutil.copy(snapshot, self.tar / f"snapshot{level}")
        return wall, children_cpu() - cpu, out.stat().st_size + snapshot.stat().st_size

    def browse(self, backup_id, folder, runs):
        best = None
        for _ in range(runs):
            start = time.monotonic()
            subprocess.run([str(BIN / "krarestore"), "--browse", backup_id, "-d", folder], env=self.env,
                           stdout=subprocess.DEVNULL, check=True)
            took = time.monotonic() - start
            best = took if best is None else min(best, took)
        return best

    def run(self, changed, browse_runs):
        shutil.rmtree(self.root / "backups", ignore_errors=True)
        shutil.rmtree(self.tar, ignore_errors=True)
        self.tar.mkdir()
        self.runtime.mkdir(exist_ok=True)
        self.root.chmod(0o700)
        self.agent = start_agent(self.root, self.env, self.runtime)
        try:
            figures = {}
            figures["full"] = self.backup()
            figures["tar0"] = self.tar_level(0)
            figures["unchanged"] = self.backup("-i")
            figures["tar1"] = self.tar_level(1)
            for path in changed:
                with open(path, "ab") as f:
                    f.write(b"\n")
            figures["changed"] = self.backup("-i")
            figures["tar2"] = self.tar_level(2)
            last = figures["changed"][3]
            for _ in range(27):
                last = self.backup("-i")[3]
            figures["browse"] = {folder: self.browse(last, folder, browse_runs)
                                 for folder in ["/", "/bin", "/share/doc", "/include/linux"]}
            return figures
        finally:
            self.agent.terminate()
            self.agent.wait()
            for path in changed:  # the next round starts from the same tree
                with open(path, "r+b") as f:
                    f.truncate(f.seek(0, 2) - 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", required=True, help="a folder to keep the tree copy in between runs")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--browse-runs", type=int, default=5)
    parser.add_argument("--bin", help="the folder of the programs to run (default: this build's)")
    args = parser.parse_args()
    if args.bin:
        global BIN
        BIN = Path(args.bin).resolve()
    keep = Path(args.keep).resolve()
    private = tree_of(keep)
    files = files_of(private)
    changed = files[::100]
    print(f"{len(files)} files, {len(changed)} changed for the 1% step", flush=True)

    rounds = [Run(keep, private).run(changed, args.browse_runs) for _ in range(args.rounds)]
    best = {key: min((r[key] for r in rounds), key=lambda figure: figure[0]) for key in rounds[0] if key != "browse"}
    spread = {key: max(r[key][0] for r in rounds) / min(r[key][0] for r in rounds) for key in best}

    def line(name, ours, tar, goal):
        print(f"{name:24s} {ours[0]:6.2f} s (agent CPU {ours[1]:5.2f} s) {ours[2] / 1e6:8.2f} MB | "
              f"tar -g {tar[0]:6.2f} s (CPU {tar[1]:5.2f} s) {tar[2] / 1e6:8.2f} MB | "
              f"time {ours[0] / tar[0]:.2f}x (goal <= {goal}), spread {spread[name.split()[0]]:.2f}")

    print(f"full                     {best['full'][0]:6.2f} s {best['full'][2] / 1e6:8.2f} MB")
    line("unchanged incremental", best["unchanged"], best["tar1"], 0.5)
    line("changed 1%", best["changed"], best["tar2"], 1.0)
    ours = sum(best[k][2] for k in ("full", "unchanged", "changed"))
    theirs = sum(best[k][2] for k in ("tar0", "tar1", "tar2"))
    print(f"storage after three      {ours / 2**20:8.1f} MiB | tar -g {theirs / 2**20:8.1f} MiB | "
          f"{ours / theirs:.2f}x (goal <= 1.0)")
    for folder in rounds[0]["browse"]:
        ms = min(r["browse"][folder] for r in rounds) * 1000
        print(f"browse {folder:17s} {ms:6.1f} ms (krarestore process, 30-long chain; goal <= 100)")


if __name__ == "__main__":
    sys.exit(main())
