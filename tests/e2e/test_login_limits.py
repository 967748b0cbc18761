"""Hostile network clients against the agent's logins and sessions: a crowd of wrong passwords from one
address, locked addresses and their unlocking, a full password-check queue, session caps and one-time
credentials. Attackers come from another address than the genuine client through a relay whose connections
to the agent start from that address."""

import re
import subprocess
import threading
import time

import pytest
from collections import Counter

from agents import TEST_BIN, kragent, tcp_target
from relay import Relay
from tools import run_tool

UNAUTHENTICATED = 16
RESOURCE_EXHAUSTED = 8
PASSWORD = "pw-genuine-1"
BUSY = "the agent is busy checking other logins; try again"


def attacker(agents, agent, source=None):
    """A relay to the agent whose connections come from a new address (or `source`); returns (relay, its
    target for agent_probe, the address the agent sees)."""
    source = source or agents.reserve_ip()
    relay_ip = agents.reserve_ip()
    return Relay(relay_ip, agent.ip, source=source), tcp_target(relay_ip), source


def probe_lines(target, *args):
    completed = subprocess.run([str(TEST_BIN / "agent_probe"), target, *args], capture_output=True, text=True,
                               timeout=60)
    return completed.stdout.splitlines()


def view_folder(address):
    """A tool's login to a storage node, with the password in the node address."""
    return run_tool("krabackup", ["--storage", address, "--view-folder", "localhost"])


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


@pytest.mark.slow
def test_a_crowd_of_wrong_passwords_leaves_genuine_logins_served(agents):
    agents.secrets.add("pw-guess")
    agents.local()
    storage = agents.remote(users={"alice": PASSWORD})
    relay, target, source = attacker(agents, storage)
    outcomes = Counter()
    stop = threading.Event()

    def attack():
        while not stop.is_set():
            outcomes.update(probe_lines(target, "--login", "alice", "--password", "pw-guess", "--times", "200",
                                        "login"))

    thread = threading.Thread(target=attack)
    thread.start()
    try:
        assert storage.wait_for_log(f"kragent: logins from {source} locked for 900 s after 10 failures\n")
        # Quiet, the tool takes well under a second; the bound leaves room for a loaded machine, and the
        # attack's own processes compete for the same two cores.
        for _ in range(3):
            result, seconds = timed(lambda: view_folder(f"alice:{PASSWORD}@{storage.ip}"))
            assert result.status == 0 and seconds < 3, (result, seconds)
            login, seconds = timed(lambda: storage.probe("login"))
            assert login.rc == 0 and seconds < 2
    finally:
        stop.set()
        thread.join()
        relay.close()
    # Every guess was answered at once: refused as a wrong password while checked, then as too early.
    kinds = Counter(re.sub(r"in \d+ s$", "in N s", line) for line in outcomes.elements())
    assert set(kinds) <= {f"status {UNAUTHENTICATED} invalid credentials", f"status {RESOURCE_EXHAUSTED} {BUSY}",
                          f"status {RESOURCE_EXHAUSTED} too many failed logins from this address; try again in N s"}
    # Ten failures lock the address; the checks in the address's two places when the tenth was counted may
    # end after it (a place is given up just before its failure is counted, so up to two).
    assert kinds[f"status {UNAUTHENTICATED} invalid credentials"] in (10, 11, 12)
    assert sum(kinds.values()) >= 200
    # The log tells of the checked guesses and the lock, not of every refusal.
    log = storage.log()
    assert log.count('kragent: login of "alice" from ') == kinds[f"status {UNAUTHENTICATED} invalid credentials"]
    assert log.count("locked for") == 1
    assert len(log.splitlines()) < 30


@pytest.mark.slow
def test_a_locked_address_is_refused_until_the_lock_ends(agents):
    agents.secrets.add("pw-guess")
    agents.local()
    storage = agents.remote(users={"alice": PASSWORD},
                            node_conf={"LOGIN_FAILURES": "3", "LOGIN_LOCK": "3", "LOGIN_DELAY": "0"})
    relay, target, source = attacker(agents, storage)
    relay_ip = target.split(":")[0]
    try:
        for _ in range(3):
            assert probe_lines(target, "--login", "alice", "--password", "pw-guess", "login") == [
                f"status {UNAUTHENTICATED} invalid credentials"]
        assert storage.wait_for_log(f"kragent: logins from {source} locked for 3 s after 3 failures\n")
        # The right password too is refused from the locked address, at once and with a clear line.
        result = view_folder(f"alice:{PASSWORD}@{relay_ip}")
        assert result.stdout == b"" and result.status == 1
        assert re.fullmatch(rb"Can't initialize connection: login failed: too many failed logins from this address; "
                            rb"try again in [123] s\n", result.stderr), result
        for _ in range(4):
            assert probe_lines(target, "--login", "alice", "--password", PASSWORD, "login")[0].startswith(
                f"status {RESOURCE_EXHAUSTED} too many failed logins from this address; try again in ")
        # Other addresses are not slowed.
        assert storage.probe_tcp("--login", "alice", "--password", PASSWORD, "login").rc == 0
        time.sleep(3.2)
        assert probe_lines(target, "--login", "alice", "--password", PASSWORD, "login")[0].startswith("login ")
    finally:
        relay.close()
    assert storage.wait_for_log(f"kragent: logins from {source} unlocked; attempts refused: 5\n")


@pytest.mark.slow
def test_a_login_that_finds_the_password_checks_busy_is_refused_at_once(agents):
    agents.local()
    storage = agents.remote(users={"alice": PASSWORD}, node_conf={"LOGIN_QUEUE": "0"},
                            faults=["password_check:delay=4000"])
    relay, target, _ = attacker(agents, storage)
    try:
        # Two slow checks from one address take both turns; nobody may wait for one.
        holders = subprocess.Popen([str(TEST_BIN / "agent_probe"), target, "--login", "alice", "--password",
                                    PASSWORD, "--times", "2", "login"], stdout=subprocess.PIPE, text=True)
        time.sleep(1.5)
        result, seconds = timed(lambda: view_folder(f"alice:{PASSWORD}@{storage.ip}"))
        assert result == (b"", f"Can't initialize connection: login failed: {BUSY}\n".encode(), 1)
        assert seconds < 2
        # A third check from the holders' address finds its share taken.
        assert probe_lines(target, "--login", "alice", "--password", PASSWORD, "login") == [
            f"status {RESOURCE_EXHAUSTED} {BUSY}"]
        out, _ = holders.communicate(timeout=30)
        assert [line.split(" ")[0] for line in out.splitlines()] == ["login", "login"]
    finally:
        relay.close()
    assert storage.log().count("kragent: password checks busy; logins refused: ") == 1


def test_network_sessions_are_capped_per_login_and_in_total(agents):
    agents.secrets.update({"pw-bob-1", "pw-carol-1"})
    agent = agents.local(listen=["127.0.0.2"],
                         users={"alice": PASSWORD, "bob": "pw-bob-1", "carol": "pw-carol-1"},
                         node_conf={"USER_SESSIONS": "2", "SESSIONS": "3"})

    def login(name, password):
        result = agent.probe_tcp("--login", name, "--password", password, "login")
        if result.login:
            agents.secrets.add(result.login["session"])
        return result

    assert login("alice", PASSWORD).rc == 0 and login("alice", PASSWORD).rc == 0
    assert login("alice", PASSWORD).status == (RESOURCE_EXHAUSTED,
                                                "too many sessions open for this login; try again later")
    assert login("bob", "pw-bob-1").rc == 0
    assert login("carol", "pw-carol-1").status == (RESOURCE_EXHAUSTED,
                                                   "too many sessions open on this node; try again later")
    assert view_folder("carol:pw-carol-1@127.0.0.2") == (
        b"", b"Can't initialize connection: login failed: too many sessions open on this node; try again later\n",
        1)
    # The caps are the network's: the local administrator's tools work all the same.
    assert run_tool("krabackup", ["--view-folder", "localhost"]).status == 0


@pytest.mark.slow
def test_a_session_ends_when_idle_but_never_during_a_call(agents):
    agent = agents.local(node_conf={"SESSION_IDLE": "2"}, faults=["get_environments:delay=3000"])
    session = agent.probe("login").login["session"]
    agents.secrets.add(session)
    assert agent.probe("--session", session, "get_environments").rc == 0
    assert agent.probe("--session", session, "get_storage_config").rc == 0
    time.sleep(2.2)
    assert agent.probe("--session", session, "get_storage_config").lines == [
        f"status {UNAUTHENTICATED} invalid session"]


def test_one_time_credentials_are_made_only_for_the_local_socket_and_not_in_bulk(agents):
    agent = agents.local(listen=["127.0.0.2"], users={"alice": PASSWORD},
                         node_conf={"ONE_TIME_CREDENTIALS": "2"})
    assert agent.probe_tcp("--login", "alice", "--password", PASSWORD, "generate_pass", "--fetch", "1").error == (
        -7, "one-time credentials are only given on the local socket")
    for _ in range(2):
        made = agent.probe("generate_pass", "--fetch", "1").success["auth"]
        agents.secrets.add(made["password"])
    assert agent.probe("generate_pass", "--fetch", "1").error[1] == "too many one-time credentials asked for; try again in a minute"


def test_bad_limits_in_node_conf_are_refused_with_one_line(tmp_path, runtime_dir):
    root = tmp_path / "node"
    root.mkdir()
    for text, message in [('LOGIN_QUEUE="many"\n', "LOGIN_QUEUE must be a whole number"),
                          ('SESSIONS="0"\n', "SESSIONS must be a whole number above 0"),
                          ('LOGIN_LOCK="-5"\n', "LOGIN_LOCK must be a whole number above 0")]:
        (root / "node.conf").write_text(text)
        result = kragent("--root", root)
        assert (result.returncode, result.stderr) == (1, f"kragent: bad configuration: {root}/node.conf: {message}\n")


def test_failed_server_group_logins_count_as_failed_logins(agents):
    storage = agents.remote(users={"alice": PASSWORD},
                            node_conf={"LOGIN_FAILURES": "3", "LOGIN_LOCK": "900", "LOGIN_DELAY": "0"})
    relay, target, source = attacker(agents, storage)
    try:
        # Proofs cost the agent next to nothing to refuse: without the throttle they could be tried, and
        # logged, without end.
        lines = [probe_lines(target, "--group-proof", "1:00:00", "login")[0] for _ in range(6)]
    finally:
        relay.close()
    assert lines[:3] == [f"status {UNAUTHENTICATED} invalid credentials"] * 3
    for line in lines[3:]:
        assert re.fullmatch(f"status {RESOURCE_EXHAUSTED} too many failed logins from this address; "
                            r"try again in \d+ s", line), line
    assert storage.wait_for_log(f"kragent: logins from {source} locked for 900 s after 3 failures\n")
    assert storage.log().count("server group login from") == 3
    # The genuine client elsewhere is not slowed.
    assert storage.probe_tcp("--login", "alice", "--password", PASSWORD, "login").rc == 0
