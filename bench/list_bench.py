#!/usr/bin/env python3
"""Times `krarestore -l` over a catalogue of 10 backups and over one of 10,000 (100 containers), and prints the
ratio: the listing must stay close to the cost of starting the tool and reaching the agent.

    bench/list_bench.py [--small 10] [--large 10000] [--runs 11]

Needs the built programs and test programs (scripts/build). Runs a local agent on a temporary root; the
records are written into its catalogue through the engine (tests/catalogue_seed), without backup data."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BIN = REPO / "build" / "bin"
TEST_BIN = REPO / "build" / "tests"
CONFIG = "".join(f'{key}="{value}"\n' for key, value in {
    "NAME": "web", "HOSTNAME": "web.example", "IP_ADDRESS": "10.0.0.1", "ONBOOT": "yes",
    "OSTEMPLATE": "centos-7/20240101", "DISKSPACE": "10G:11G", "VE_ROOT": "/vz/root/$VEID"}.items())


def records(first, count, containers):
    for i in range(first, first + count):
        ct = i % containers
        yield {"id": f"2024{i:012d}Z-{i:08x}", "created": 1700000000 + i, "size": 1000 * i, "type": int(i % 7 != 0),
               "veid": str(100 + ct), "title": f"container {ct}", "name": f"ct{ct}", "hostname": f"ct{ct}.example",
               "source_eid": f"eid-{ct:04d}", "parent_eid": "node", "parent_env_title": "hn1",
               "description": "nightly backup", "config": CONFIG}


def seed(folder, batch):
    lines = "".join(json.dumps(record) + "\n" for record in batch)
    subprocess.run([str(TEST_BIN / "catalogue_seed"), str(folder)], input=lines, text=True, check=True)


def start_agent(base, records_):
    """An agent on a root of its own whose catalogue holds the records; returns it and its environment."""
    root, runtime = base / "root", base / "run"
    seed(root / "backups", records_)
    env = dict(os.environ, KRL_RUNTIME_DIR=str(runtime))
    agent = subprocess.Popen([str(BIN / "kragent"), "--root", str(root), "--runtime-dir", str(runtime)],
                             stderr=subprocess.DEVNULL, env=env)
    while not (runtime / "krlnpipe.sock").exists():
        time.sleep(0.05)
    return agent, env


def timed_listing(env):
    start = time.monotonic()
    subprocess.run([str(BIN / "krarestore"), "-l"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", type=int, default=10)
    parser.add_argument("--large", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()

    base = Path(tempfile.mkdtemp(prefix="krlist", dir="/tmp"))
    agents = []
    try:
        small_agent, small_env = start_agent(base / "small", records(0, args.small, min(args.small, 100)))
        agents.append(small_agent)
        large_agent, large_env = start_agent(base / "large", records(0, args.large, 100))
        agents.append(large_agent)
        rows = subprocess.run([str(BIN / "krarestore"), "-l"], env=large_env, check=True,
                              capture_output=True).stdout.count(b"\n") - 1
        timed_listing(small_env)  # warm the caches
        # Alternated, so that both see the same load of the machine.
        small, large = [], []
        for _ in range(args.runs):
            small.append(timed_listing(small_env))
            large.append(timed_listing(large_env))
    finally:
        for agent in agents:
            agent.terminate()
            agent.wait()
        shutil.rmtree(base, ignore_errors=True)
    small, large = statistics.median(small), statistics.median(large)
    print(f"krarestore -l over {args.small:6d} backups: {small * 1000:7.1f} ms (median of {args.runs})")
    print(f"krarestore -l over {args.large:6d} backups: {large * 1000:7.1f} ms ({rows} rows)")
    print(f"ratio {large / small:.2f} (target <= 3)")


if __name__ == "__main__":
    sys.exit(main())
