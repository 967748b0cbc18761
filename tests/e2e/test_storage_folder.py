"""The storage folder commands of krabackup against real agents: the local node and remote storage servers."""

import signal
import subprocess

import pytest

from tools import bin_dir, run_tool

NO_PROMPT = b""


def backup(*args, stdin=b""):
    return run_tool("krabackup", list(args), stdin=stdin)


def folder_lines(path, login=""):
    return f" path = {path}\n login = {login}\n".encode()


@pytest.fixture
def local(agents):
    return agents.local()


@pytest.fixture
def storage(agents, local):
    """A remote storage server on 127.0.0.2 with the user admin."""
    agents.secrets.update({"s3cret-pw", "wrong1", "wrong2", "wrong3"})
    return agents.remote(users={"admin": "s3cret-pw"})


def test_view_shows_the_local_folder(local):
    assert backup("--view-folder", "localhost") == (b"", folder_lines(local.root / "backups"), 0)


def test_set_changes_only_what_was_given(agents, local):
    agents.secrets.add("sharepass")
    assert backup("--set-folder", "--backup-folder-path", "/srv/backups", "localhost") == (b"", b"", 0)
    assert backup("--view-folder", "localhost") == (b"", folder_lines("/srv/backups"), 0)
    # A login alone keeps the path; the password given with the credentials is never shown.
    assert backup("--set-folder", "--backup-folder-login", "bob", "localhost") == (b"", b"", 0)
    assert backup("--view-folder", "localhost") == (b"", folder_lines("/srv/backups", "bob"), 0)
    result = backup("--set-folder-creds", "carol:sharepass", "--backup-folder-path", "//nas/share", "localhost")
    assert result == (b"", b"", 0)
    assert backup("--view-folder", "127.0.0.1") == (b"", folder_lines("//nas/share", "carol"), 0)


def test_view_wins_over_set(local):
    result = backup("--view-folder", "--set-folder", "--backup-folder-path", "/elsewhere", "localhost")
    assert result == (b"", folder_lines(local.root / "backups"), 0)
    assert backup("--view-folder", "localhost") == (b"", folder_lines(local.root / "backups"), 0)


def test_remote_storage_server(storage):
    assert backup("--storage", "admin:s3cret-pw@127.0.0.2", "--set-folder", "--backup-folder-path", "/remote",
                  "localhost") == (b"", b"", 0)
    result = backup("--storage", "admin:s3cret-pw@127.0.0.2", "--view-folder", "localhost")
    assert result == (b"", folder_lines("/remote"), 0)


def test_login_and_password_are_asked_when_the_address_has_none(storage):
    result = backup("--storage", "127.0.0.2", "--view-folder", "localhost", stdin=b"admin\ns3cret-pw\n")
    assert result == (b"Login to 127.0.0.2: admin@127.0.0.2's password:  ", folder_lines(storage.root / "backups"), 0)


@pytest.mark.parametrize("address, stdin, prompts", [
    # Given in the address: three attempts, a new password asked before each further one.
    ("admin:wrong1@127.0.0.2", b"wrong2\nwrong3\n", 2),
    # Asked before the first attempt: that prompt counts as one of the three attempts.
    ("admin@127.0.0.2", b"wrong1\nwrong2\n", 2),
])
def test_refused_password(storage, address, stdin, prompts):
    result = backup("--storage", address, "--view-folder", "localhost", stdin=stdin)
    assert result.stdout == b"admin@127.0.0.2's password:  " * prompts
    assert result.stderr == (b"Permission denied, please try again.\n" * (prompts if "wrong1@" in address else 1)
                             + b"Can't initialize connection, permission denied.\n")
    assert result.status == 1


CANCELLED = b"\nCan't initialize connection, cancelled by user.\n"


# Standard input ends at a prompt (None: /dev/null): the attempt ends as after Ctrl-C, and nothing more is
# sent to the storage server's agent.
@pytest.mark.parametrize("tool, args", [
    ("krabackup", ["--storage", "ADDRESS", "--view-folder", "localhost"]),
    ("krarestore", ["-l", "--storage", "ADDRESS"]),
])
@pytest.mark.parametrize("address, stdin, stdout, stderr, logins", [
    ("127.0.0.2", None, b"Login to 127.0.0.2: ", CANCELLED, 0),
    ("admin@127.0.0.2", None, b"admin@127.0.0.2's password:  ", CANCELLED, 0),
    ("127.0.0.2", b"admin\n", b"Login to 127.0.0.2: admin@127.0.0.2's password:  ", CANCELLED, 0),
    ("admin:wrong1@127.0.0.2", b"", b"admin@127.0.0.2's password:  ",
     b"Permission denied, please try again.\n" + CANCELLED, 1),
])
def test_end_of_input_at_a_prompt_cancels_the_connection(storage, tool, args, address, stdin, stdout, stderr, logins):
    result = run_tool(tool, [address if arg == "ADDRESS" else arg for arg in args], stdin=stdin)
    assert result == (stdout, stderr, 1)
    assert storage.log().count("login of") == logins
    assert "logged in" not in storage.log()


def test_credentials_for_the_local_node_are_never_asked(local):
    result = backup("--storage", "someone:pw@localhost", "--view-folder", "localhost")
    assert result == (NO_PROMPT, folder_lines(local.root / "backups"), 0)


def test_names_of_the_local_node(agents):
    local = agents.local(node_conf={"NAME": "alpha", "ADDRESSES": "10.1.1.1 10.1.1.2"})
    for name in ("alpha", "10.1.1.2", "::1"):
        assert backup("--storage", name, "--view-folder", "localhost") == (NO_PROMPT, folder_lines(
            local.root / "backups"), 0), name


def test_no_local_agent(runtime_dir):
    result = backup("--view-folder", "localhost")
    assert result == (b"", b"Can't initialize local connection, possible kragent does not running.\n", 1)


def test_unreachable_remote(local):
    result = backup("--storage", "a:b@127.0.0.9", "--view-folder", "localhost")
    assert result == (b"", b"Can't initialize connection: failed to connect to 127.0.0.9: connection refused\n", 1)


def test_invalid_address(local):
    result = backup("--storage", ":pw@node", "--view-folder", "localhost")
    assert result == (b"", b"Invalid address format, must be follow [login[:passw]@]address.\n", 1)


@pytest.mark.parametrize("fault, args, stderr", [
    ("get_storage_config:fail", ["--view-folder"], b"Error: can't get storage parameters\n"),
    ("get_storage_config:fail", ["--set-folder", "--backup-folder-path", "/x"],
     b"Error: can't get storage parameters\n\n"),
    ("set_storage_config:fail", ["--set-folder", "--backup-folder-path", "/x"],
     b"Operation failed: injected failure\nError: can't set storage parameters\n\n"),
])
def test_agent_failures(agents, fault, args, stderr):
    agents.local(faults=[fault])
    assert backup(*args, "localhost") == (b"", stderr, 1)


@pytest.mark.parametrize("fault, args, stderr", [
    ("get_storage_config:drop", ["--view-folder"], b"Error: can't get storage parameters\n"),
    ("set_storage_config:drop", ["--set-folder", "--backup-folder-path", "/x"],
     b"Operation failed: connection to kragent was lost\nError: can't set storage parameters\n\n"),
])
def test_agent_dies_during_the_request(agents, fault, args, stderr):
    agent = agents.local(faults=[fault])
    assert backup(*args, "localhost") == (b"", stderr, 1)
    # The agent ended itself, and may still be on its way out when the tool has seen the connection go.
    assert agent.wait() == 1


def test_frozen_agent_is_noticed(agents):
    agent = agents.local(faults=["set_storage_config:delay=60000"])
    tool = subprocess.Popen([str(bin_dir() / "krabackup"), "--set-folder", "--backup-folder-path", "/x",
                             "localhost"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert agent.wait_for_log("injected fault: delaying")
        agent.process.send_signal(signal.SIGSTOP)
        # Keepalive notices the silent agent; the timeout only keeps a hang from blocking the run.
        stdout, stderr = tool.communicate(timeout=60)
    finally:
        agent.process.send_signal(signal.SIGCONT)
        if tool.poll() is None:
            tool.kill()
    assert (stdout, stderr, tool.returncode) == (
        b"", b"Operation failed: connection to kragent was lost\nError: can't set storage parameters\n\n", 1)
