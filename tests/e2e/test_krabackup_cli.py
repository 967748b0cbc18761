"""krabackup's command line: usage, option rules, bad values and exit statuses, with no agent running."""

import pytest

from tools import case_id, data, run_tool

USAGE = data("krabackup_usage.txt")
NO_AGENT = b"Can't initialize local connection, possible kragent does not running.\n"
BAD_TYPE = b"Error: Bad argument type.\n"
INVALID = b"Error: Invalid argument.\n"
ONE_LEVEL = b"Error: Only one compression level can be specified.\n"
NO_NODES = b"Error: empty nodes list.\n" + USAGE


@pytest.fixture
def krabackup(tmp_path):
    """Runs krabackup against an empty runtime folder, where no agent can be reached."""
    runtime = tmp_path / "runtime"
    runtime.mkdir()
    return lambda args: run_tool("krabackup", args, env={"KRL_RUNTIME_DIR": str(runtime)})


def unknown(word: str) -> bytes:
    return b"Unknown option " + word.encode() + b"\n" + USAGE


CASES = [
    # The usage text, also when no agent runs: nothing is contacted for it.
    ([], USAGE, 1),
    (["/?"], USAGE, 1),
    (["-h"], USAGE, 1),
    (["--help"], USAGE, 1),
    (["-i", "-help", "node1"], USAGE, 1),
    (["-h", "--chain-length", "-1", "-C1", "-C2"], USAGE, 1),
    # --set-folder-creds: a login is needed, and the folder path the credentials belong to.
    (["--set-folder-creds", "user:secret", "node1"], USAGE, 1),
    (["--set-folder-creds", "user", "node1"], USAGE, 1),
    (["--set-folder-creds", ":", "node1"], USAGE, 1),
    (["--backup-folder-path", "/p", "--set-folder-creds", ":secret", "node1"], USAGE, 1),
    (["--set-folder-creds", "user:secret", "-C1", "-C2", "node1"], USAGE, 1),
    # Backup options come before the nodes, container options after them.
    (["node1", "-i"], unknown("-i"), 1),
    (["-C", "node1"], unknown("-C"), 1),
    (["--Tfull=1", "node1"], unknown("--Tfull=1"), 1),
    (["node1", "--"], unknown("--"), 1),
    (["node1", "-e", "101", "--force"], unknown("--force"), 1),
    # Nodes are required, also by the storage folder commands.
    (["-i", "-e", "101", "node1"], NO_NODES, 1),
    (["-i"], NO_NODES, 1),
    (["--view-folder"], NO_NODES, 1),
    (["--set-folder", "--backup-folder-path", "/p"], NO_NODES, 1),
    # Compression levels: aliases name one level.
    (["-C1", "-C2", "node1"], ONE_LEVEL, 1),
    (["-Cg", "-Cb", "node1"], ONE_LEVEL, 1),
    (["--Cn", "-C3", "node1"], ONE_LEVEL, 1),
    (["--chain-length", "-1", "-C0", "-C1", "node1"], ONE_LEVEL, 1),
    # Bad values.
    (["--chain-length", "-5", "node1"], INVALID, 1),
    (["--chain-days", "-1", "node1"], INVALID, 1),
    (["--chain-days", "4294967295", "node1"], INVALID, 1),
    (["--chain-length", "abc", "node1"], BAD_TYPE, 1),
    (["--chain-days"], BAD_TYPE, 1),
    (["-D"], BAD_TYPE, 1),
    (["-rm-tag"], BAD_TYPE, 1),
    (["--storage"], BAD_TYPE, 1),
    (["--backup-folder-passwd"], BAD_TYPE, 1),
    (["node1", "-e"], BAD_TYPE, 1),
    (["node1", "--include-files"], BAD_TYPE, 1),
    (["node1", "-e", "101", "-x"], BAD_TYPE, 1),
    # Every accepted command line needs an agent.
    (["node1"], NO_AGENT, 1),
    (["-Cn", "--C0", "node1"], NO_AGENT, 1),
    (["-Cg", "--C1", "-C1", "node1"], NO_AGENT, 1),
    (["--chain-length", "7x", "--chain-days", "0", "node1"], NO_AGENT, 1),
    (["-s", "-p", "-A", "-U", "-P", "-u", "node1"], NO_AGENT, 1),
    (["-F", "-I", "--Tfull", "-i", "-Tinc", "--Tdiff", "node1"], NO_AGENT, 1),
    (["-i", "-J", "--force", "-q", "-o", "-rm-tag", "b1", "-D", "nightly", "node1", "node2",
      "-e", "101", "-x", "102", "--include-files", "/a", "--exclude-files", "/b"], NO_AGENT, 1),
    (["node1", "-e", "101", "node2"], NO_AGENT, 1),
    (["--view-folder", "node1"], NO_AGENT, 1),
    (["--view-folder", "--set-folder", "--backup-folder-path", "/p", "node1"], NO_AGENT, 1),
    (["--set-folder", "--backup-folder-login", "user", "node1"], NO_AGENT, 1),
    (["--set-folder", "node1"], NO_AGENT, 1),
    (["--backup-folder-path", "/p", "--set-folder-creds", "user:secret", "node1"], NO_AGENT, 1),
    (["--backup-folder-path", "/p", "--set-folder-creds", ":", "node1"], NO_AGENT, 1),
    (["--backup-folder-path", "//srv/share", "--backup-folder-login", "u", "--backup-folder-passwd", "p", "node1"],
     NO_AGENT, 1),
    # The storage server is connected right after the backup options, before the rest is checked.
    (["--storage", "user:secret@127.0.0.2", "node1"], NO_AGENT, 1),
    (["--storage", "127.0.0.2"], NO_AGENT, 1),
    (["--storage", "127.0.0.2", "node1", "-z"], NO_AGENT, 1),
]


@pytest.mark.parametrize("args,stderr,status", CASES, ids=[case_id(c[0]) for c in CASES])
def test_command_line(krabackup, args, stderr, status):
    result = krabackup(args)
    assert (result.stdout, result.stderr, result.status) == (b"", stderr, status)


def test_usage_text_bytes():
    # CRLF line ends, tab indents and five trailing-blank lines: scripts that compare the text rely on them.
    assert USAGE.count(b"\r\n") == USAGE.count(b"\n")
    assert USAGE.count(b" \r\n") == 5
    assert b"\r\n    \r\n" in USAGE
    assert USAGE.count(b"\t") == 11
