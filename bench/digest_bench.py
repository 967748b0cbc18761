#!/usr/bin/env python3
"""Times a full backup and a whole restore through the engine of this build against a build of the commit
before archives carried zstd checksums and the index the files' digests, on the same tree, and prints what
that costs.

    bench/digest_bench.py [--size-mb 1000] [--small-files 20000] [--rounds 3] [--baseline REV] [--keep DIR]

Needs this build (scripts/build) and git. The baseline's sources come from `git archive` of REV (default:
the parent of the commit that added store/zstd_sink.cc) into a temporary folder, with this tree's
tests/engine_tree.cc added, and only that program is built there. Both run the engine alone
(tests/engine_tree: no agent, no storage folder), one after the other in each round, at zstd level 1 and
without compression, where the digests are nearly all that differs; the best time of each counts, wall-clock
and CPU (user and system, all threads), which a machine busy with other work disturbs less."""

import argparse
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from backup_bench import REPO, fresh, make_tree

ENGINE_TREE = """
add_executable(engine_tree engine_tree.cc)
target_link_libraries(engine_tree PRIVATE store)
set_target_properties(engine_tree PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
"""


def git(*args):
    return subprocess.run(["git", "-C", str(REPO), *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def build_baseline(rev, folder):
    """The baseline's engine_tree, built from REV's sources in `folder`."""
    source = folder / "source"
    source.mkdir()
    archive = subprocess.run(["git", "-C", str(REPO), "archive", rev], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
    shutil.copy(REPO / "tests" / "engine_tree.cc", source / "tests" / "engine_tree.cc")
    cmake_lists = source / "tests" / "CMakeLists.txt"
    if "engine_tree" not in cmake_lists.read_text():
        cmake_lists.write_text(cmake_lists.read_text() + ENGINE_TREE)
    build = folder / "build"
    print(f"building the engine of {rev} in {build}", flush=True)
    subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "engine_tree"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "tests" / "engine_tree"


def timed(command):
    """Runs the command; gives its wall-clock and CPU seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline", help="the commit to compare with")
    parser.add_argument("--keep", help="a folder to keep the tree and the baseline's build in between runs")
    args = parser.parse_args()

    current = REPO / "build" / "tests" / "engine_tree"
    if not current.exists():
        sys.exit(f"{current} is missing: build first (scripts/build)")
    rev = args.baseline or git("log", "--diff-filter=A", "--format=%H", "--", "store/zstd_sink.cc").split()[-1] + "^"
    base = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="krdigest"))
    baseline_folder = base / ("baseline-" + git("rev-parse", "--short", rev))
    if not (baseline_folder / "build" / "tests" / "engine_tree").exists():
        shutil.rmtree(baseline_folder, ignore_errors=True)
        baseline_folder.mkdir(parents=True)
        baseline = build_baseline(rev, baseline_folder)
    else:
        baseline = baseline_folder / "build" / "tests" / "engine_tree"
    private = base / "private"
    if not private.exists():
        print(f"generating {args.size_mb} MB with {args.small_files} small files in {private}", flush=True)
        make_tree(private, args.size_mb, args.small_files)

    builds = {"without digests": baseline, "with digests": current}
    times = {}  # (build, level, phase) -> [seconds]
    for _ in range(args.rounds):
        for level in (1, 0):
            for name, program in builds.items():
                archive, index, target = base / "archive", base / "index.db", base / "restored"
                fresh(target)
                backup = timed([str(program), "backup", str(private), str(archive), str(index), str(level)])
                subprocess.run(["cat", str(archive)], stdout=subprocess.DEVNULL, check=True)  # into the page cache
                restore = timed([str(program), "restore", str(archive), str(index), str(target)])
                times.setdefault((name, level, "backup"), []).append(backup)
                times.setdefault((name, level, "restore"), []).append(restore)
    same = subprocess.run(["diff", "-r", "--no-dereference", str(private), str(base / "restored")],
                          stdout=subprocess.DEVNULL).returncode == 0

    size = sum(f.stat().st_size for f in private.rglob("*") if f.is_file()) >> 20
    print(f"tree: {size} MB; baseline {rev}; rounds: {args.rounds}, best of each")
    for level in (1, 0):
        for phase in ("backup", "restore"):
            label = f"{'full backup' if phase == 'backup' else 'whole restore'}, {'zstd -1' if level else 'no compression'}"
            for measure, index in (("wall", 0), ("CPU", 1)):
                without = min(t[index] for t in times[("without digests", level, phase)])
                with_ = min(t[index] for t in times[("with digests", level, phase)])
                print(f"{label:31} {measure:4} {without:6.2f} s without, {with_:6.2f} s with digests: "
                      f"{100 * (with_ / without - 1):+5.1f}% (target < +5%)")
    print(f"restored tree identical to the source: {'yes' if same else 'NO'}")
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
