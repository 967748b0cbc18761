"""Hostile TCP clients: connections over the limits are refused, idle ones are closed by their deadlines, and
the local socket and genuine remote logins are served all the while (at the limit in all, connections that
have not logged in make room for new ones); the log sums the refusals up."""

import resource
import select
import socket
import ssl
import subprocess
import time

import pytest

from agents import AGENT_PORT, TEST_BIN
from tools import run_tool

PASSWORD = "door-Pw-7"
LIMITS = {"MAX_CONNECTIONS": 12, "MAX_CONNECTIONS_PER_ADDRESS": 4, "HANDSHAKE_DEADLINE": 1,
          "LOGIN_DEADLINE": 2}


def limited_agent(agents, **limits):
    """The local node's agent, listening on an address of its own with small limits; returns (agent, ip)."""
    ip = agents.reserve_ip()
    conf = {"NAME": "door", "ADDRESSES": ip, **LIMITS, **limits}
    agents.secrets.add(PASSWORD)
    return agents.local(listen=[ip], users={"alice": PASSWORD}, node_conf=conf), ip


def idle_connection(source, ip):
    """A TCP connection from the source address that sends nothing."""
    s = socket.socket()
    s.bind((source, 0))
    s.connect((ip, AGENT_PORT))
    return s


def tls_connection(source, ip):
    """A connection from the source address that completes its TLS handshake as a gRPC client would, then
    sends nothing."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    connection = context.wrap_socket(idle_connection(source, ip))
    assert connection.selected_alpn_protocol() == "h2"
    return connection


def closed(connection):
    """Whether the agent has closed the connection (without waiting for it)."""
    if not select.select([connection], [], [], 0)[0]:
        return False
    try:
        return connection.recv(1) == b""
    except (ConnectionResetError, ssl.SSLError):
        return True


def wait_closed(connections, within):
    """Waits until the agent has closed every connection; returns the seconds it took."""
    began = time.monotonic()
    open_ = list(connections)
    while open_:
        assert time.monotonic() - began < within, f"{len(open_)} connections still open"
        open_ = [c for c in open_ if not closed(c)]
        time.sleep(0.02)
    return time.monotonic() - began


def view_folder():
    """The local administrator's view of the storage folder, through the local socket."""
    return run_tool("krabackup", ["--view-folder", "localhost"])


def lines_with(log, text):
    return [line for line in log.splitlines() if text in line]


def test_idle_connections_over_the_limits_leave_the_agent_serving(agents):
    agent, ip = limited_agent(agents)
    attacker = "127.0.0.9"
    # Two connections that finish their handshake, then hundreds that never begin one.
    handshaken = [tls_connection(attacker, ip) for _ in range(2)]
    idle = [idle_connection(attacker, ip) for _ in range(300)]
    flooded = time.monotonic()
    folder = f" path = {agent.root / 'backups'}\n login = \n".encode()
    assert view_folder() == (b"", folder, 0)
    genuine = agent.probe_tcp("--login", "alice", "--password", PASSWORD, "get_storage_config")
    assert genuine.rc == 0, genuine
    assert time.monotonic() - flooded < 3
    # The genuine login is logged with its own address, not the relay's.
    assert agent.wait_for_log('kragent: "alice" logged in from ipv4:127.0.0.1:')

    # All but the four the address may hold were refused at once; those end at their deadlines.
    wait_closed(idle[2:], within=5)
    assert wait_closed(idle[:2] + handshaken, within=5) < 3
    agent.stop()
    log = agent.log()
    assert lines_with(log, "127.0.0.9") == [
        "kragent: refusing TCP connections from 127.0.0.9: 4 are open from there, the most for one address "
        "(MAX_CONNECTIONS_PER_ADDRESS)",
        "kragent: closed a TCP connection from 127.0.0.9: no TLS handshake within 1 s (HANDSHAKE_DEADLINE)",
        "kragent: closed a TCP connection from 127.0.0.9: no login within 2 s (LOGIN_DEADLINE)",
        "kragent: refused 297 more connections from 127.0.0.9 over the limit for one address",
    ]
    assert "kragent: closed 1 more connection without a TLS handshake in time\n" in log
    assert "kragent: closed 1 more connection without a login in time\n" in log


def test_at_the_total_connections_without_a_login_make_room_for_new_ones(agents):
    agent, ip = limited_agent(agents, HANDSHAKE_DEADLINE=30, LOGIN_DEADLINE=30)
    held = []
    for n in range(12):
        held.append(idle_connection(f"127.0.0.{10 + n // 4}", ip))
        time.sleep(0.01)  # arrivals in order
    # Held until their deadlines, they don't keep a genuine client out: the oldest give way.
    genuine = agent.probe_tcp("--login", "alice", "--password", PASSWORD, "get_storage_config")
    assert genuine.rc == 0, genuine
    assert view_folder()[2] == 0
    wait_closed(held[:1], within=2)
    assert not any(closed(c) for c in held[4:])
    assert agent.wait_for_log("kragent: closed a TCP connection from 127.0.0.10 that had not logged in, for a new "
                              "one (12 are open, the most in all: MAX_CONNECTIONS)\n")


@pytest.mark.slow
def test_at_the_total_logged_in_clients_keep_their_connections(agents):
    agent, ip = limited_agent(agents, MAX_CONNECTIONS=2, LOGIN_DEADLINE=30)
    agent.stop()
    agent.faults = ["get_environments:delay=4000"]
    agent.start()
    # Two clients logged in and waiting for their calls hold every connection the agent allows. Each logs in
    # before the next connection comes: one still logging in may give way to it (or to one the start-up's
    # check of the port left open a moment).
    busy = []
    try:
        for n in range(1, 3):
            busy.append(subprocess.Popen([str(TEST_BIN / "agent_probe"), f"{ip}:{AGENT_PORT}", "--login", "alice",
                                          "--password", PASSWORD, "get_environments"], stdout=subprocess.PIPE,
                                         text=True))
            deadline = time.monotonic() + 10
            while agent.log().count("injected fault: delaying") < n:
                assert time.monotonic() < deadline, agent.log()
                time.sleep(0.02)
        refused = [idle_connection("127.0.0.20", ip) for _ in range(3)]
        wait_closed(refused, within=2)
        assert view_folder()[2] == 0
    finally:
        assert [p.wait(timeout=30) for p in busy] == [0, 0]
    assert agent.wait_for_log("kragent: refusing TCP connections: 2 are open, the most in all (MAX_CONNECTIONS); "
                              "the first refused came from 127.0.0.20\n")


def test_a_connection_that_sends_no_tls_is_closed_at_once(agents):
    agent, ip = limited_agent(agents, HANDSHAKE_DEADLINE=30)
    garbage = [idle_connection("127.0.0.9", ip) for _ in range(3)]
    for connection in garbage:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    wait_closed(garbage, within=2)
    agent.stop()
    assert lines_with(agent.log(), "TLS handshake") == [
        "kragent: closed a TCP connection from 127.0.0.9: its TLS handshake failed (http request)",
        "kragent: closed 2 more connections whose TLS handshake failed",
    ]


@pytest.mark.slow
def test_a_call_with_a_session_counts_as_logged_in(agents):
    # The calls last past the login deadline on a connection of their own: one that logs in first, and one
    # that carries a session opened before (a client whose connection broke carries on so).
    agent, ip = limited_agent(agents, LOGIN_DEADLINE=1)
    agent.stop()
    agent.faults = ["get_environments:delay=2500"]
    agent.start()
    session = agent.probe_tcp("--login", "alice", "--password", PASSWORD, "login").login["session"]
    agents.secrets.add(session)
    for credentials in (["--login", "alice", "--password", PASSWORD], ["--session", session]):
        result = agent.probe_tcp(*credentials, "get_environments")
        assert result.rc == 0, (credentials, result)
    assert "no login within" not in agent.log()


def test_the_agent_raises_its_file_limit_and_keeps_tcp_clients_well_within_it(agents):
    agent, _ = limited_agent(agents, MAX_CONNECTIONS=512)
    agent.stop()
    # Started with a soft limit of 64 files and a hard one of 300: it takes all 300, and TCP clients get a
    # sixth (three descriptors each, half of all kept for the local socket and files).
    def limited():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 300))

    with open(agent.log_path, "ab") as log:
        process = subprocess.Popen(agent.command(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   preexec_fn=limited)
    try:
        began = time.monotonic()
        while agent.log().count(" ready on ") < 2:
            assert process.poll() is None and time.monotonic() - began < 15, agent.log()
            time.sleep(0.02)
        assert "kragent: MAX_CONNECTIONS lowered to 50: the agent may have only 300 files open\n" in agent.log()
        assert view_folder()[2] == 0
    finally:
        process.terminate()
        assert process.wait(timeout=15) == 0
