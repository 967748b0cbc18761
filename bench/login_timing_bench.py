#!/usr/bin/env python3
"""Compares how long the agent takes to refuse a TCP login for a known login (wrong password) and for an
unknown one: the two must not be told apart, or logins could be found by timing.

    bench/login_timing_bench.py [--runs 21] [BUILD]      (default BUILD: build/)

Runs an agent on 127.0.0.2 (the address must be free) with throttling relaxed so that every attempt is
checked, and logs in with build/tests/agent_probe, alternating the two kinds. Prints the median and the
spread (quartiles) of each in milliseconds; process start and the TLS handshake are in both alike."""

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from remote_view_bench import storage_node

REPO = Path(__file__).resolve().parents[1]


def refusal_ms(probe, login):
    began = time.monotonic()
    out = subprocess.run([str(probe), "127.0.0.2:7431", "--login", login, "--password", "wrong-Pw-1", "login"],
                         capture_output=True, text=True).stdout
    elapsed = (time.monotonic() - began) * 1000
    if not out.startswith("status 16 "):
        sys.exit(f"unexpected answer for {login}: {out!r}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("build", nargs="?", default=str(REPO / "build"))
    options = parser.parse_args()
    build = Path(options.build).resolve()
    base = Path(tempfile.mkdtemp(prefix="krbench", dir="/tmp"))
    agent = None
    try:
        agent = storage_node(build / "bin", base / "node", base / "run",
                             'LOGIN_FAILURES="1000000"\nLOGIN_DELAY="0"\n')
        probe = build / "tests" / "agent_probe"
        times = {"known": [], "unknown": []}
        for _ in range(options.runs):
            times["known"].append(refusal_ms(probe, "admin"))
            times["unknown"].append(refusal_ms(probe, "nobody"))
        for kind, values in times.items():
            quartiles = statistics.quantiles(values, n=4)
            print(f"{kind:8} login: median {statistics.median(values):.1f} ms, quartiles {quartiles[0]:.1f}-"
                  f"{quartiles[2]:.1f} ms ({options.runs} runs)")
    finally:
        if agent is not None:
            agent.terminate()
            agent.wait()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
