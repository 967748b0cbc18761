#!/usr/bin/env python3
"""Times a remote `krabackup --storage admin:PASSWORD@127.0.0.2 --view-folder localhost`: connecting to another
node's agent, logging in and one request. Give several build folders to compare them on the same machine, for
example a build without TLS against one with it:

    bench/remote_view_bench.py [--runs 21] [BUILD...]      (default BUILD: build/)

Each build runs its own local agent and a remote one on 127.0.0.2 (the address must be free). Prints the
median and the fastest run of each build in milliseconds."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PASSWORD = "bench-Pw-1"


def start(bin_dir, root, runtime, listen=None):
    args = [str(bin_dir / "kragent"), "--root", str(root), "--runtime-dir", str(runtime)]
    agent = subprocess.Popen(args + (["--listen", listen] if listen else []), stderr=subprocess.DEVNULL)
    while not (runtime / "krlnpipe.sock").exists():
        if agent.poll() is not None:
            sys.exit(f"{bin_dir / 'kragent'} did not start")
        time.sleep(0.05)
    return agent


def storage_node(bin_dir, root, runtime, node_conf=""):
    """An agent on 127.0.0.2 over a new private root, with the user admin (PASSWORD) and `node_conf`."""
    root.mkdir(mode=0o700)
    if node_conf:
        (root / "node.conf").write_text(node_conf)
    subprocess.run([str(bin_dir / "kragent"), "--root", str(root), "user", "add", "admin"],
                   input=PASSWORD + "\n", text=True, check=True, capture_output=True)
    return start(bin_dir, root, runtime, "127.0.0.2")


def measure(build, runs):
    bin_dir = Path(build).resolve() / "bin"
    base = Path(tempfile.mkdtemp(prefix="krbench", dir="/tmp"))
    agents = []
    try:
        agents.append(storage_node(bin_dir, base / "remote", base / "rrun"))
        agents.append(start(bin_dir, base / "local", base / "run"))
        env = dict(os.environ, KRL_RUNTIME_DIR=str(base / "run"), KRL_KNOWN_NODES=str(base / "known_nodes"))
        command = [str(bin_dir / "krabackup"), "--storage", f"admin:{PASSWORD}@127.0.0.2", "--view-folder",
                   "localhost"]
        times = []
        for _ in range(runs):
            began = time.monotonic()
            subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            times.append((time.monotonic() - began) * 1000)
        return times
    finally:
        for agent in agents:
            agent.terminate()
            agent.wait()
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("builds", nargs="*", default=[str(REPO / "build")])
    options = parser.parse_args()
    for build in options.builds:
        times = measure(build, options.runs)
        print(f"{build}: median {statistics.median(times):.1f} ms, fastest {min(times):.1f} ms "
              f"({options.runs} runs)")


if __name__ == "__main__":
    main()
