"""The agent client library against real agents, through the test program krl_probe: connecting and its
refusals, the order of a request's events in each mode, cancellation, and a connection lost mid-request."""

import os
import select
import signal
import socket
import subprocess
import time

import pytest

from agents import TEST_BIN, write_container

# Only keeps a broken run from hanging; no test depends on how long anything takes.
GUARD = 60


def probe(*args, env=None):
    """Runs krl_probe to its end; returns (stdout lines, stderr)."""
    completed = subprocess.run([str(TEST_BIN / "krl_probe"), *map(str, args)], capture_output=True, text=True,
                               env=env, timeout=GUARD)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines(), completed.stderr


class RunningProbe:
    """krl_probe in the background, its output read line by line as it comes."""

    def __init__(self, *args):
        self.process = subprocess.Popen([str(TEST_BIN / "krl_probe"), *map(str, args)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, bufsize=0)
        self.lines = []
        self.pending = b""  # read but not yet split into lines

    def read_until(self, wanted):
        deadline = time.monotonic() + GUARD
        while wanted not in self.lines:
            if b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                self.lines.append(line.decode())
                continue
            ready, _, _ = select.select([self.process.stdout], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise AssertionError(f"no {wanted!r} line; got {self.lines}")
            self.pending += chunk

    def finish(self):
        """Waits for the end; returns (all stdout lines, stderr)."""
        out, err = self.process.communicate(timeout=GUARD)
        self.lines += (self.pending + out).decode().splitlines()
        assert self.process.returncode == 0, err
        return self.lines, err.decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


@pytest.fixture
def running():
    started = []

    def start(*args):
        started.append(RunningProbe(*args))
        return started[-1]

    yield start
    for each in started:
        each.kill()


def request_events(lines):
    """The lines of one request's handler events, from its binding on."""
    return lines[lines.index("bound"):]


def check_async_order(lines, expected_events, returned="returned 0"):
    """The first request, sent async: its handler's events in order, unbinding last, and the call's own
    result. Finish wakes the main thread, whose own lines may come before the unbinding."""
    first = lines[lines.index("bound"):lines.index("unbound") + 1]
    own = ("returned ", "path ")
    assert [line for line in first if not line.startswith(own)] == expected_events + ["unbound"]
    assert returned in lines


def test_local_connection_reads_the_environments(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {"NAME": "web", "HOSTNAME": "web.local"})
    write_container(agent.root, 202, {"VEID": "7"})
    agent.start()
    lines, err = probe("local")
    assert lines == ["connected", "env node hn1 -", "env calvento 101 101", "env calvento 202 7"]
    assert err == ""


@pytest.mark.parametrize("case", ["no socket file", "stale socket file"])
def test_no_local_agent_fails_at_once_without_calling_the_handler(runtime_dir, case):
    runtime_dir.mkdir(parents=True)
    if case == "stale socket file":
        # A socket file nobody serves any more, as a killed agent leaves it.
        with socket.socket(socket.AF_UNIX) as stale:
            stale.bind(str(runtime_dir / "krlnpipe.sock"))
    lines, err = probe("local")
    assert lines == ["initialize -6", "handler calls 0"]
    assert err == ""


def test_an_attempt_that_cannot_start_still_ends_at_its_handler(agents):
    # A second initialize of a connected access point is refused; its handler sees the error and the finish,
    # so that code waiting for the finish does not block.
    agents.local()
    lines, err = probe("local", "--then", "reinitialize")
    assert lines[-2:] == ["initialize -1", "handler calls 2"]
    assert err == ""


@pytest.mark.slow
def test_remote_connection_and_its_refusals(agents):
    remote = agents.remote(users={"alice": "pw-Alice-1"})
    cases = [
        (["--login", "alice", "--password", "pw-Alice-1"], "connected"),
        (["--login", "alice", "--password", "wrong"], "connect error -7 invalid credentials"),
        (["--login", "mallory", "--password", "pw-Alice-1"], "connect error -7 invalid credentials"),
    ]
    for args, first in cases:
        lines, err = probe(remote.ip, *args)
        assert (lines[0], err) == (first, ""), args
    # Nothing listens on the first address; the second takes connections but never answers; a channel URI
    # is no agent address.
    with socket.socket() as silent:
        silent.bind(("127.0.0.44", 7431))
        silent.listen()
        for address, reason in [("127.0.0.9", "connection refused"), ("127.0.0.44", "timed out"),
                                ("unix:/tmp/x", "invalid address")]:
            lines, err = probe(address, "--login", "alice", "--password", "pw-Alice-1")
            assert lines == [f"connect error -6 failed to connect to {address}: {reason}"]
            assert err == ""


def test_request_events_in_each_mode(agents):
    agent = agents.local()
    path = f"path {agent.root / 'backups'}"
    done = ["bound", "start", "success", "finish"]

    lines, err = probe("local", "--then", "storage", "--mode", "async")
    check_async_order(lines, done)
    assert lines[-1] == path or path in lines
    assert err == ""

    # sync returns only once the outcome, the finish and the unbinding have been delivered.
    lines, err = probe("local", "--then", "storage", "--mode", "sync")
    assert request_events(lines) == done + ["unbound", "returned 0", path]
    assert err == ""

    lines, err = probe("local", "--then", "storage", "--mode", "blocking")
    assert lines[-2:] == ["returned 0", path] and "bound" not in lines
    assert err == ""


def test_remote_request_fails_with_the_agents_error(agents):
    remote = agents.remote(users={"alice": "pw-Alice-2"}, faults=["get_storage_config:fail"])
    lines, err = probe(remote.ip, "--login", "alice", "--password", "pw-Alice-2", "--then", "storage",
                       "--mode", "sync")
    events = request_events(lines)
    assert events[:2] == ["bound", "start"]
    assert events[2].startswith("error -") and events[3:5] == ["finish", "unbound"]
    code = events[2].split()[1]
    assert events[5] == f"returned {code}" and code != "0"
    assert err == ""


@pytest.mark.parametrize("kind, code", [
    ("failed", -1), ("unknown_operation", -8), ("invalid_argument", -9), ("not_found", -10), ("cancelled", -3),
    ("busy", -11), ("denied", -7)])
def test_an_agents_error_reaches_the_handler_with_its_own_code(agents, kind, code):
    # The agent's kinds of error and the library's own outcomes (broken, disconnected...) share one code
    # space: an agent's "not found" must not read as a broken request.
    agents.local(faults=[f"get_storage_config:fail={kind}"])
    lines, err = probe("local", "--then", "storage", "--mode", "sync")
    assert request_events(lines) == ["bound", "start", f"error {code} injected failure", "finish", "unbound",
                                      f"returned {code}"]
    assert err == ""


def test_cancel_reaches_the_agent(agents):
    agent = agents.local(faults=["get_storage_config:delay=5000"])
    lines, err = probe("local", "--then", "storage", "--cancel-after-start")
    check_async_order(lines, ["bound", "start", "cancel", "error -3 request cancelled", "finish"])
    assert err == ""
    assert agent.wait_for_log("get_storage_config cancelled")


@pytest.mark.parametrize("how", ["killed", "frozen"])
def test_agent_lost_mid_request_ends_it_as_disconnected(agents, running, how):
    agent = agents.local(faults=["get_storage_config:delay=30000"])
    probe_run = running("local", "--then", "storage")
    probe_run.read_until("start")
    # A killed agent's socket closes; a frozen one stops answering the keepalive pings.
    agent.process.send_signal(signal.SIGKILL if how == "killed" else signal.SIGSTOP)
    try:
        lines, err = probe_run.finish()
    finally:
        if how == "frozen":
            agent.process.send_signal(signal.SIGCONT)
    check_async_order(lines, ["bound", "start", "disconnect", "error -5 connection to kragent was lost", "finish"])
    assert err == ""


def test_finalize_ends_running_requests_and_refuses_new_ones(agents):
    agents.local(faults=["get_storage_config:delay=30000"])
    lines, err = probe("local", "--then", "storage", "--finalize-after-start")
    check_async_order(lines, ["bound", "start", "disconnect", "error -5 connection to kragent was lost", "finish"])
    # The request sent after finalize is refused at once, its handler still told.
    assert lines[-4:] == ["disconnect", "error -5 connection to kragent was lost", "finish",
                          "after finalize returned -5"]
    assert err == ""


def test_one_time_credentials_let_a_peer_log_in_through_the_access_address(agents):
    agents.local(listen=["127.0.0.41"])
    lines, err = probe("local", "--then", "credentials")
    tail = lines[lines.index("access address 0 127.0.0.41"):]
    # The credentials are filled before finish wakes the main thread, which may print before the unbinding.
    assert [line for line in tail if line != "unbound"] == [
        "access address 0 127.0.0.41", "bound", "start", "success", "finish", "returned 0", "credentials received",
        # The login is accepted; the session carries a backup stream only, so reading environments is not.
        "peer connect error -7 one-time credentials only carry a backup stream"]
    assert err == ""
