"""The agent's own behaviour, seen from outside: start-up and refusals, signals, users and logins, sessions,
environments, the storage configuration and the fault switch."""

import hashlib
import os
import re
import signal
import socket
import ssl
import stat
import subprocess

import pytest

from agents import BIN, REPO, TEST_BIN, kragent, tcp_target, write_container
from terminal import TerminalRun

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
UNAUTHENTICATED = 16
UNAVAILABLE = 14
INTERNAL = 13
CANCELLED = 1
UNKNOWN = 2


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# --- start-up and refusals -------------------------------------------------------------------------------

def test_first_start_creates_the_layout_and_keeps_the_identity(agents):
    agent = agents.local(node_conf={"NAME": "alpha"})
    assert (agent.root / "containers").is_dir() and (agent.root / "backups").is_dir()
    assert stat.S_ISSOCK(os.stat(agent.socket_path).st_mode)
    assert mode_of(agent.socket_path) == 0o600
    assert mode_of(agent.root / "node.key") == 0o600
    first = agent.probe("login")
    assert first.rc == 0 and UUID.match(first.login["root_eid"])
    assert first.login["master_eid"] == ""

    assert agent.stop() == 0
    agent.start()
    assert agent.probe("login").login["root_eid"] == first.login["root_eid"]


def test_second_agent_on_the_same_runtime_dir_refuses_and_the_first_keeps_serving(agents, runtime_dir):
    first = agents.local()
    second = kragent("--root", agents.node_root("other"))
    assert (second.returncode, second.stdout) == (1, "")
    assert second.stderr == f"kragent: another kragent already serves {runtime_dir}\n"
    assert first.socket_path.exists()
    assert first.probe("get_environments").rc == 0


def test_second_agent_on_the_same_root_refuses(agents, short_dir):
    first = agents.local()
    second = kragent("--root", first.root, "--runtime-dir", short_dir / "other")
    assert second.returncode == 1
    assert second.stderr == f"kragent: another kragent already runs on {first.root}\n"
    assert not (short_dir / "other" / "krlnpipe.sock").exists()


@pytest.mark.parametrize("ip", ["127.0.0.2", "::1"])
def test_taken_tcp_address_is_refused(agents, short_dir, ip):
    first = agents.local(listen=[ip], users={"alice": "pw-taken-1"})
    assert first.probe_tcp("--login", "alice", "--password", "pw-taken-1", "get_environments").rc == 0
    second = kragent("--root", agents.node_root("other"), "--runtime-dir", short_dir / "other",
                     "--listen", ip)
    assert second.returncode == 1
    assert second.stderr == (f"kragent: can't listen on {tcp_target(ip)}: "
                             "the address is in use or not on this machine\n")
    assert not (short_dir / "other" / "krlnpipe.sock").exists()
    assert first.probe_tcp("--login", "alice", "--password", "pw-taken-1", "login").rc == 0


@pytest.mark.parametrize("case", ["unquoted", "garbage", "too large", "root is a file", "bad eid file",
                                  "foreign key", "tls key alone", "tls key for all", "not a certificate"])
def test_bad_configuration_is_refused_with_one_line(agents, tmp_path, runtime_dir, case):
    root = tmp_path / "node"
    root.mkdir()
    expected = {
        "unquoted": (root / "node.conf", "NAME=alpha\n",
                     f"kragent: bad configuration: {root}/node.conf, line 1: "
                     "the value of NAME is not in double quotes\n"),
        "garbage": (root / "node.conf", 'NAME="a"\n\n# fine\n=x\n',
                    f"kragent: bad configuration: {root}/node.conf, line 4: expected KEY=\"value\"\n"),
        "too large": (root / "node.conf", 'NAME="' + "x" * 65530 + '"\n',
                      f"kragent: bad configuration: {root}/node.conf: larger than 65536 bytes\n"),
        "bad eid file": (root / "node.eid", "not-an-eid\n",
                         f"kragent: bad configuration: {root}/node.eid: not an EID\n"),
        "foreign key": (root / "node.key", "short",
                        f"kragent: bad configuration: {root}/node.key: not a node key\n"),
        "tls key alone": (root / "node.conf", 'TLS_KEY="node.pem"\n',
                          f"kragent: bad configuration: {root}/node.conf: TLS_CERTIFICATE and TLS_KEY must be "
                          "given together\n"),
        "tls key for all": (root / "tls.key", "key",
                            f"kragent: bad configuration: {root}/tls.key: the TLS key must be readable by its "
                            "owner only (mode 0600)\n"),
        "not a certificate": (root / "tls.crt", "garbage",
                              f"kragent: bad configuration: {root}/tls.crt: not a PEM certificate\n"),
    }
    if case == "root is a file":
        root.rmdir()
        root.write_text("")
        stderr = f"kragent: can't use {root}: not a folder\n"
    else:
        path, text, stderr = expected[case]
        path.write_text(text)
        if path.name == "node.key":
            path.chmod(0o600)
        # The node's own TLS key is private, unless the case is about one that is not.
        (root / "tls.key").touch(mode=0o600)
        os.chmod(root / "tls.key", 0o644 if case == "tls key for all" else 0o600)
    result = kragent("--root", root)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", stderr)
    assert not (runtime_dir / "krlnpipe.sock").exists()


@pytest.mark.parametrize("args, message", [
    ([], "--root is required"),
    (["--root", "x", "--listen", "node1"], "--listen node1: not an IP address"),
    (["--root", "x", "--bogus"], "unknown option --bogus"),
    (["--root", "x", "user", "add"], "expected: user add LOGIN"),
])
def test_usage_errors(args, message):
    result = kragent(*args)
    assert result.returncode == 2
    assert result.stderr.splitlines()[0] == f"kragent: {message}"
    assert result.stderr.splitlines()[1].startswith("usage: kragent --root DIR")


def test_help_and_version_go_to_stdout_whatever_else_is_given():
    version = re.search(r"project\(krtools VERSION (\S+)", (REPO / "CMakeLists.txt").read_text()).group(1)
    usage = kragent("--help").stdout
    assert usage.startswith("usage: kragent --root DIR") and usage.endswith("kragent --help | --version\n")
    shown = f"kragent {version}\n"
    for args, stdout in [(["--help"], usage), (["-h", "--root", "x"], usage), (["--version"], shown),
                         (["--root", "x", "--version", "--bogus"], shown)]:
        result = kragent(*args)
        assert (result.stdout, result.stderr, result.returncode) == (stdout, "", 0), args


@pytest.mark.parametrize("abstract", [False, True])
def test_service_manager_hears_ready_and_stopping(agents, short_dir, abstract):
    name = f"@krtest-notify-{os.getpid()}" if abstract else str(short_dir / "notify")
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
        manager.bind("\0" + name[1:] if abstract else name)
        manager.settimeout(10)
        agent = agents.local(start=False)
        agent.extra_env = {"NOTIFY_SOCKET": name}
        agent.start()
        assert manager.recv(100) == b"READY=1"
        assert agent.stop() == 0
        assert manager.recv(100) == b"STOPPING=1"


@pytest.mark.parametrize("fault", ["nothing:fail", "login:explode", "get_environments:delay=x", "login",
                                   "get_environments:fail=broken"])
def test_malformed_fault_is_refused(agents, fault):
    agent = agents.local(faults=[fault], start=False)
    with pytest.raises(RuntimeError):
        agent.start()
    assert agent.returncode == 1
    assert agent.log().startswith(f"kragent: --fault {fault}: ")
    assert len(agent.log().splitlines()) == 1


# --- stopping --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_stops_cleanly_and_the_runtime_dir_is_reusable(agents, signum):
    agent = agents.local(listen=["127.0.0.2"])
    assert agent.stop(signum) == 0
    assert not agent.socket_path.exists()
    assert agent.log().endswith("kragent: stopped\n")
    agent.start()  # the lock is free and the address too
    assert agent.probe("login").rc == 0


def test_stop_cancels_a_call_in_flight(agents):
    agent = agents.local(faults=["get_environments:delay=600000"])
    call = subprocess.Popen([str(TEST_BIN / "agent_probe"), agent.local_target, "get_environments"],
                            stdout=subprocess.PIPE, text=True)
    assert call.stdout.readline() == "started\n"
    assert agent.stop() == 0
    assert call.wait(timeout=30) == 2
    assert not agent.socket_path.exists()


def test_peer_of_another_user_is_refused(agents):
    if os.geteuid() != 0:
        pytest.skip("needs root to connect as another user")
    agent = agents.local()
    # Only the peer check stands in the way now.
    os.chmod(agent.runtime_dir.parent, 0o755)
    os.chmod(agent.socket_path, 0o666)
    pid = os.fork()
    if pid == 0:
        try:
            os.setuid(65534)
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(agent.socket_path))
                s.settimeout(20)
                os._exit(0 if s.recv(1) == b"" else 3)
        except BaseException:
            os._exit(4)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0  # closed without a byte
    assert agent.wait_for_log("local socket: refused a connection from uid 65534")
    assert agent.probe("login").rc == 0


# --- users, logins and sessions --------------------------------------------------------------------------

def test_user_add_stores_only_a_slow_hash(agents, tmp_path):
    root = tmp_path / "node"
    result = kragent("--root", root, "user", "add", "alice", stdin="Sekr3t-pass\n")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", 'kragent: user "alice" stored\n')
    users = root / "users"
    assert mode_of(users) == 0o600
    text = users.read_text()
    assert "Sekr3t-pass" not in text
    assert re.fullmatch(r"alice:\$argon2id\$\S+\n", text)

    # The same password again gets a new salt.
    assert kragent("--root", root, "user", "add", "alice", stdin="Sekr3t-pass\n").returncode == 0
    assert users.read_text() != text


@pytest.mark.parametrize("stdin, login, message", [
    ("", "alice", "no password given on standard input"),
    ("\n", "alice", "no password given on standard input"),
    ("pw-long-enough\n", "al:ice", 'invalid login "al:ice": it must be printable, without blanks or \':\''),
    ("pw-long-enough\n", b"al\xffice", "invalid login: it is not valid UTF-8"),
    (" \n", "alice", "a password of blanks only is refused"),
    (" \t  \t  \t \n", "alice", "a password of blanks only is refused"),
    ("short12\n", "alice", "the password is too short: use at least 8 characters"),
    ("\u00e9t\u00e9-\u00e0\u00e9\n", "alice", "the password is too short: use at least 8 characters"),
])
def test_user_add_refusals(tmp_path, stdin, login, message):
    root = tmp_path / "node"
    result = subprocess.run([BIN / "kragent", "--root", root, "user", "add", login], input=stdin.encode(),
                            capture_output=True)
    result.stderr = result.stderr.decode()
    assert (result.returncode, result.stderr) == (1, f"kragent: {message}\n")
    assert not (tmp_path / "node" / "users").exists()


@pytest.mark.parametrize("keys, status", [(b"pw-typed\r", 0), (b"pw-ty\x03", -signal.SIGINT)])
def test_user_add_at_a_terminal_hides_the_password_and_always_restores_echo(tmp_path, keys, status):
    run = TerminalRun("kragent", ["--root", str(tmp_path / "node"), "user", "add", "alice"])
    try:
        assert run.read_until(b"Password: ")
        assert not run.echo_on()
        run.type(keys)
        assert run.finish() == status
        assert run.echo_on()
        assert b"pw-ty" not in run.output
        assert (tmp_path / "node" / "users").exists() == (status == 0)
    finally:
        run.close()


def test_tcp_login_checks_users(agents):
    agents.secrets.update({"first-pw", "second-pw", "wrong-pw"})
    agent = agents.local(listen=["127.0.0.2"], users={"alice": "first-pw", "bob": "x-other-pw"})
    cases = [
        (["--login", "alice", "--password", "first-pw"], None),
        (["--login", "alice", "--password", "wrong-pw"], "invalid credentials"),  # the same as unknown
        (["--login", "carol", "--password", "first-pw"], "invalid credentials"),
        (["--login", "first-pw", "--password", "first-pw"], "invalid credentials"),  # never logged
        ([], "invalid credentials"),
    ]
    for args, refusal in cases:
        result = agent.probe_tcp(*args, "login")
        if refusal is None:
            assert result.rc == 0 and UUID.match(result.login["root_eid"])
            agents.secrets.add(result.login["session"])
        else:
            assert result.status == (UNAUTHENTICATED, refusal), args

    # A user added (or changed) while the agent runs counts at once.
    agents.add_users(agent.root, {"alice": "second-pw", "dave": "x-dave-pw"})
    assert agent.probe_tcp("--login", "alice", "--password", "first-pw", "login").status == (
        UNAUTHENTICATED, "invalid credentials")
    assert agent.probe_tcp("--login", "dave", "--password", "x-dave-pw", "get_environments").rc == 0
    assert 'login of "alice" from ' in agent.log()


def test_login_that_cant_be_checked_is_refused_without_logging_the_login(agents):
    agent = agents.local(listen=["127.0.0.2"])
    (agent.root / "users").mkdir()
    agents.secrets.add("pw-in-the-login-field")
    result = agent.probe_tcp("--login", "pw-in-the-login-field", "--password", "x", "login")
    assert result.status == (INTERNAL, "the agent can't check logins now")
    assert agent.wait_for_log(f"kragent: can't check a login: {agent.root}/users: not a regular file\n")
    assert agent.wait_for_log("kragent: login of an unknown user from ")


def test_sessions_belong_to_their_transport(agents):
    agent = agents.local(listen=["127.0.0.2"], users={"alice": "pw-sessions"})
    local = agent.probe("login").login["session"]
    remote = agent.probe_tcp("--login", "alice", "--password", "pw-sessions", "login").login["session"]
    agents.secrets.update({local, remote})
    assert agent.probe("--session", local, "get_storage_config").rc == 0
    assert agent.probe_tcp("--session", remote, "get_storage_config").rc == 0
    for result in [agent.probe_tcp("--session", local, "get_storage_config"),
                   agent.probe("--session", remote, "get_storage_config"),
                   agent.probe("--session", "0" * 64, "get_storage_config")]:
        assert result.lines == [f"status {UNAUTHENTICATED} invalid session"]


def test_one_time_credentials_log_in_once(agents):
    agent = agents.local(listen=["127.0.0.2"])
    made = agent.probe("generate_pass", "--fetch", "20260101000000").success["auth"]
    agents.secrets.add(made["password"])
    assert made["has_login"] and made["login"] and made["password"]
    login, password = made["login"], made["password"]
    assert agent.probe_tcp("--login", login, "--password", password + "x", "login").status == (
        UNAUTHENTICATED, "invalid credentials")
    # The session they open carries a backup stream from a peer agent, and no request.
    assert agent.probe_tcp("--login", login, "--password", password, "get_environments").error == (
        -7, "one-time credentials only carry a backup stream")
    assert agent.probe_tcp("--login", login, "--password", password, "login").status == (
        UNAUTHENTICATED, "invalid credentials")


def test_access_address_is_the_first_listen_ip(agents, short_dir):
    agent = agents.local(listen=["127.0.0.3", "127.0.0.2"])
    # With the identity the node presents there, which the peer is to check.
    der = ssl.PEM_cert_to_DER_cert((agent.root / "tls.crt").read_text())
    assert agent.probe("get_access_address", "127.0.0.9").success == {
        "access_address": {"address": "127.0.0.3", "fingerprint": "SHA256:" + hashlib.sha256(der).hexdigest()}}
    quiet = agents.start("quiet", short_dir / "quiet")
    assert quiet.probe("get_access_address", "127.0.0.9").error == (
        -10, "the agent listens on no network address")


# --- requests ----------------------------------------------------------------------------------------------

def test_environments_are_the_node_and_its_containers_now(agents):
    agent = agents.local(node_conf={"NAME": "alpha", "HOSTNAME": "alpha.example",
                                    "ADDRESSES": "10.1.1.1 alpha"})
    web_conf = {"NAME": "web", "HOSTNAME": "web.example", "IP_ADDRESS": "10.0.0.1 10.0.0.2",
                "DESCRIPTION": 'say "hi" \\o/'}
    write_container(agent.root, 101, web_conf)
    envs = agent.probe("get_environments").success["envs"]["envs"]
    root_eid = agent.probe("login").login["root_eid"]
    node = envs[0]
    assert (node["eid"], node["parent_eid"], node["type"], node["text"]) == (root_eid, "", "node", "alpha")
    assert node["config"] == {"name": "alpha", "hostname": "alpha.example",
                              "addresses": ["10.1.1.1", "alpha"], "values": {}}
    web = envs[1]
    assert (web["parent_eid"], web["type"], web["text"]) == (root_eid, "calvento", "101")
    assert UUID.match(web["eid"]) and web["eid"] != root_eid
    assert web["config"] == {"name": "web", "hostname": "web.example", "addresses": ["10.0.0.1", "10.0.0.2"],
                             "values": web_conf}

    # Containers written while the agent runs appear in the next list, in CTID order; folders that are no
    # container are left out, one with a broken ve.conf is listed without its configuration, with a line in
    # the log.
    write_container(agent.root, 9, {"OSTEMPLATE": "debian"})
    write_container(agent.root, 1000, {"NAME": "db"})
    (agent.root / "containers" / "0102").mkdir()
    (agent.root / "containers" / "0102" / "ve.conf").write_text('NAME="x"\n')
    (agent.root / "containers" / "abc").mkdir()
    (agent.root / "containers" / "103").mkdir()
    broken = write_container(agent.root, 104, {})
    (broken / "ve.conf").write_text("NAME=broken\n")
    envs = agent.probe("get_environments").success["envs"]["envs"]
    assert [(e["text"], e["config"]["name"], e.get("config_problem", "")) for e in envs] == [
        ("alpha", "alpha", ""), ("9", "9", ""), ("101", "web", ""),
        ("104", "104", f"its configuration can't be read: {broken}/ve.conf, line 1: "
                       "the value of NAME is not in double quotes"), ("1000", "db", "")]
    assert agent.wait_for_log("container 104 listed without its configuration: ")
    eids = {e["text"]: e["eid"] for e in envs}

    # The EIDs survive a restart.
    agent.stop()
    agent.start()
    assert {e["text"]: e["eid"] for e in agent.probe("get_environments").success["envs"]["envs"]} == eids


def test_requests_without_a_known_operation_or_target_fail(agents):
    agent = agents.local()
    assert agent.probe("none").lines == ["started", "error -8 unknown operation"]
    assert agent.probe("server_group_list", "generic").lines == [
        "started", "error -10 the node belongs to no server group"]
    assert agent.probe("--target-eid", "nope", "get_storage_config").lines == [
        "started", "error -10 unknown environment nope"]
    root_eid = agent.probe("login").login["root_eid"]
    assert agent.probe("--target-eid", root_eid, "get_storage_config").rc == 0


def test_storage_config_keeps_the_password_sealed(agents):
    agents.secrets.update({"share-pw-1", "share-pw-2"})
    agent = agents.local()
    no_login = {"has_login": False, "login": "", "password": ""}
    default = {"kind": 0, "path": str(agent.root / "backups"), "auth": no_login, "has_password": False}
    assert agent.probe("get_storage_config").success == {"storage_config": default}

    def stored():
        return agent.probe("get_storage_config").success["storage_config"]

    conf = agent.root / "storage.conf"
    assert agent.probe("set_storage_config", 1, r"\\srv\share", "--set-login", "bob",
                       "--set-password", "share-pw-1").rc == 0
    assert stored() == {"kind": 1, "path": r"\\srv\share",
                        "auth": {"has_login": True, "login": "bob", "password": ""}, "has_password": False}
    assert mode_of(conf) == 0o600
    text = conf.read_text()
    assert "share-pw-1" not in text and re.search(r'^PASSWORD="[0-9a-f]+"$', text, re.M)

    # Without a given password the stored one stays; a given empty one removes it.
    assert agent.probe("set_storage_config", 0, "/srv/other", "--set-login", "carol").rc == 0
    assert stored()["path"] == "/srv/other" and stored()["auth"]["login"] == "carol"
    assert "PASSWORD=" in conf.read_text()
    assert agent.probe("set_storage_config", 0, "/srv/other").rc == 0
    assert stored()["auth"] == no_login
    assert "PASSWORD=" in conf.read_text()
    assert agent.probe("set_storage_config", 0, "/srv/other", "--set-password", "").rc == 0
    assert "PASSWORD=" not in conf.read_text()

    assert agent.probe("set_storage_config", 0, "").lines == ["started", "error -9 invalid storage path"]
    assert agent.probe("set_storage_config", 7, "/x").lines == [
        "started", "error -9 the storage kind must be 0 or 1"]

    # The sealed password opens again after a restart; an altered one stops the agent from starting.
    assert agent.probe("set_storage_config", 1, "//srv/s", "--set-login", "bob",
                       "--set-password", "share-pw-2").rc == 0
    agent.stop()
    agent.start()
    assert stored()["path"] == "//srv/s"
    agent.stop()
    # Alter the first byte of the sealed value.
    conf.write_text(re.sub(r'PASSWORD="([0-9a-f]{2})',
                           lambda m: 'PASSWORD="' + ("00" if m.group(1) != "00" else "11"), conf.read_text()))
    with pytest.raises(RuntimeError):
        agent.start()
    assert agent.returncode == 1
    assert agent.log().endswith(f"kragent: bad configuration: {conf}: the password can't be opened: "
                                "sealed with another key or altered\n")


# --- fault switch ------------------------------------------------------------------------------------------

def test_fault_fail_answers_the_injected_error(agents):
    agent = agents.local(faults=["get_storage_config:fail", "login:delay=1"])
    assert agent.probe("get_storage_config").lines == ["started", "error -1 injected failure"]
    assert agent.probe("get_environments").rc == 0
    failing_login = agents.start("other", agents.short_base / "other", faults=["login:fail"])
    assert failing_login.probe("login").lines == [f"status {UNKNOWN} injected failure"]


def test_fault_delay_ends_when_the_call_is_cancelled(agents):
    agent = agents.local(faults=["get_environments:delay=600000"])
    result = agent.probe("--cancel-after", 300, "get_environments")
    assert result.lines == ["started", f"status {CANCELLED} CANCELLED"]
    # Without honouring the cancel the agent would go on waiting for ten minutes.
    assert agent.wait_for_log("kragent: get_environments cancelled\n")


@pytest.mark.slow
def test_a_long_call_outlasts_the_clients_keepalive_pings(agents):
    # The client pings every second; an agent that took that for abuse would end the call.
    agent = agents.local(listen=["127.0.0.2"], users={"alice": "pw-pings"},
                         faults=["get_environments:delay=4000"])
    assert agent.probe("get_environments").rc == 0
    assert agent.probe_tcp("--login", "alice", "--password", "pw-pings", "get_environments").rc == 0


def test_fault_drop_ends_the_agent_during_the_call(agents):
    agent = agents.local(faults=["get_storage_config:drop"])
    result = agent.probe("get_storage_config")
    assert result.lines[0] == "started" and result.status[0] == UNAVAILABLE
    assert agent.wait() == 1
    # The stale socket is no obstacle to the next start.
    agent.faults = []
    agent.start()
    assert agent.probe("get_storage_config").rc == 0
