"""The suite's network: a namespace of its own where the machine allows one (own_network.py), else a check at
the start that no other process holds the fixed addresses the tests' agents listen on."""

import socket
import subprocess
import sys
from pathlib import Path

import pytest

from agents import AGENT_PORT

HERE = Path(__file__).resolve().parent

# Listens where the caller already listens, and talks to itself there and over a Unix socket.
USES_THE_NETWORK = f"""
import socket, tempfile, os
with socket.socket() as server, socket.socket() as client:
    server.bind(("127.0.0.5", {AGENT_PORT}))
    server.listen()
    client.connect(("127.0.0.5", {AGENT_PORT}))
with socket.socket(socket.AF_INET6) as server:
    server.bind(("::1", {AGENT_PORT}))
folder = tempfile.mkdtemp(dir="/tmp")
path = os.path.join(folder, "s")
with socket.socket(socket.AF_UNIX) as server, socket.socket(socket.AF_UNIX) as client:
    server.bind(path)
    server.listen()
    client.connect(path)
os.unlink(path)
os.rmdir(folder)
"""


def listener(ip):
    s = socket.socket(socket.AF_INET6 if ":" in ip else socket.AF_INET)
    # Connections an earlier test's agent left in TIME_WAIT must not stop the bind; a listener still does.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((ip, AGENT_PORT))
    s.listen()
    return s


def test_a_command_gets_a_network_of_its_own():
    with listener("127.0.0.5"):
        completed = subprocess.run([sys.executable, str(HERE / "own_network.py"), sys.executable, "-c",
                                    USES_THE_NETWORK], capture_output=True, text=True, timeout=60)
    if completed.stderr.startswith("e2e: no network namespace of its own"):
        pytest.skip(completed.stderr.strip())
    assert (completed.returncode, completed.stdout, completed.stderr) == (
        0, "", "e2e: in a network namespace of its own\n")


@pytest.mark.parametrize("taken, message", [
    (["127.0.0.5"], "127.0.0.5:7431 is in use by another process; the end-to-end tests need it free"),
    (["127.0.0.7", "::1", "127.0.0.3"], "127.0.0.3:7431 and 2 more of the tests' addresses are in use by "
                                        "another process; the end-to-end tests need them free"),
])
def test_without_a_network_of_its_own_a_taken_address_stops_the_suite_at_once(taken, message):
    listeners = [listener(ip) for ip in taken]
    try:
        # Only collects: should the check let it through, the suite does not run inside itself.
        completed = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                    "--collect-only", str(HERE)], capture_output=True, text=True, timeout=60)
    finally:
        for each in listeners:
            each.close()
    # pytest's way with a usage error: the line, then a blank one.
    assert (completed.returncode, completed.stdout, completed.stderr) == (4, "", f"ERROR: {message}\n\n")
