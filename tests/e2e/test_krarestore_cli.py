"""krarestore's command line: usage, option rules, bad values and exit statuses, with no agent running."""

import pytest

from tools import case_id, data, run_tool

USAGE = data("krarestore_usage.txt")
NO_AGENT = b"Can't initialize local connection, possible kragent does not running.\n"


@pytest.fixture
def krarestore(tmp_path):
    """Runs krarestore against an empty runtime folder, where no agent can be reached."""
    runtime = tmp_path / "runtime"
    runtime.mkdir()
    return lambda args: run_tool("krarestore", args, env={"KRL_RUNTIME_DIR": str(runtime)})


def unknown(word: str) -> bytes:
    return b"Unknown or invalid option: " + word.encode() + b"\n" + USAGE


def rule(message: str) -> bytes:
    return message.encode() + b"\n" + USAGE


def bad_value(names: str) -> bytes:
    return b"Invalid argument for option " + names.encode() + b"\n"


CASES = [
    # The usage text, also when no agent runs: nothing is contacted for it.
    ([], USAGE, 1),
    (["/?"], USAGE, 1),
    (["-h"], USAGE, 1),
    (["--help"], USAGE, 1),
    (["-help"], USAGE, 1),
    (["-l", "-h"], USAGE, 1),
    (["-r", "b1", "--help"], USAGE, 1),
    (["--browse"], USAGE, 1),
    # Words that no phase takes: the phases run in a fixed order.
    (["--force", "101"], unknown("101"), 1),
    (["101", "102"], unknown("102"), 1),
    (["/?", "x"], unknown("x"), 1),
    (["--storage", "h", "-l"], unknown("-l"), 1),
    (["-l", "--storage", "h", "extra"], unknown("extra"), 1),
    (["-lf"], unknown("-lf"), 1),
    (["--l"], unknown("--l"), 1),
    (["--"], unknown("--"), 1),
    (["--storage=h"], unknown("--storage=h"), 1),
    (["-l", "-z"], unknown("-z"), 1),
    (["-r", "b1", "--force"], unknown("--force"), 1),
    (["--print-ct-config", "b1", "-f"], unknown("-f"), 1),
    (["--browse", "b1", "--latest"], unknown("--latest"), 1),
    # Contradictory restore options.
    (["101", "-e", "102"], rule("Invalid usage of -e option."), 1),
    (["101", "-x", "102"], rule("Invalid usage of -x option."), 1),
    (["-e", "101", "--skip-ct-config"], rule("Incompatible options: e and skip-ct-config"), 1),
    (["-x", "101", "--skip-ve-config"], rule("Incompatible options: x and skip-ve-config"), 1),
    (["-e", "1", "--skip-ve-config", "--skip-ct-config"], rule("Incompatible options: e and skip-ct-config"), 1),
    (["101", "-e", "1", "--skip-ct-config"], rule("Incompatible options: e and skip-ct-config"), 1),
    (["--files", "/etc/hosts"], rule("Invalid use option files, destination environment does not specified."), 1),
    (["-e", "1", "--files", "/a"], rule("Invalid use option files, destination environment does not specified."), 1),
    (["-b", "b1"], rule("Option b can be used only when single destination environment specified."), 1),
    (["101:202", "-b", "b1"], rule("Option b cannot be used when new CTID is specified"), 1),
    # A new ID that names no container: read as none it would restore over the live container.
    (["301:abc"], rule('Invalid new CTID "abc" in 301:abc'), 1),
    (["301:0"], rule('Invalid new CTID "0" in 301:0'), 1),
    (["301:"], rule('Invalid new CTID "" in 301:'), 1),
    (["301:2147483648"], rule('Invalid new CTID "2147483648" in 301:2147483648'), 1),
    (["301:-5", "--force"], rule('Invalid new CTID "-5" in 301:-5'), 1),
    (["301:1:2", "--skip-ct-config"], rule('Invalid new CTID "1:2" in 301:1:2'), 1),
    (["-e", "101:102", "301:x1", "-x", "5"], rule('Invalid new CTID "x1" in 301:x1'), 1),
    (["-B", "-e", "b1:0"], rule('Invalid new CTID "0" in b1:0'), 1),
    # Missing or ill-typed values name the option.
    (["-r"], bad_value("-r, --remove"), 1),
    (["--remove"], bad_value("-r, --remove"), 1),
    (["-e"], bad_value("-e"), 1),
    (["-x"], bad_value("-x"), 1),
    (["-b"], bad_value("-b"), 1),
    (["101", "--files"], bad_value("--files"), 1),
    (["--storage"], bad_value("--storage"), 1),
    (["-l", "--backup-folder-path"], bad_value("--backup-folder-path"), 1),
    (["-l", "-e", "5", "-B"], bad_value("-B"), 1),
    (["--print-ct-config"], bad_value("--print-ct-config"), 1),
    (["--browse", "b1", "-d"], bad_value("-d, --dir"), 1),
    # A failed command.
    (["-r", "--storage", "h"], b"Please, specify Backup IDs to remove.\n", 2),
    # Every accepted command line needs the storage server's agent.
    (["-l"], NO_AGENT, 1),
    (["--list", "-f", "--latest", "-e", "1", "2", "--compat-mode", "-B", "5", "6"], NO_AGENT, 1),
    (["-l", "--storage", "user:secret@127.0.0.2", "--backup-folder-path", "/p"], NO_AGENT, 1),
    (["-r", "-l"], NO_AGENT, 1),
    (["-r", "b1", "b2"], NO_AGENT, 1),
    (["--browse", "-x", "-d", "/etc", "--compat-mode", "--storage", "h"], NO_AGENT, 1),
    (["--print-ct-config", "b1"], NO_AGENT, 1),
    (["--print-ve-config", "b1"], NO_AGENT, 1),
    (["101", "--force"], NO_AGENT, 1),
    (["101:202", "--skip-ct-config"], NO_AGENT, 1),
    (["101", "--files", "/a", "/b", "--skip-locked"], NO_AGENT, 1),
    (["-e", "1", "2", "-x", "3", "-B", "--force"], NO_AGENT, 1),
    (["--force"], NO_AGENT, 1),
    (["101", "-b", "b1"], b"Restore environment 101 from backup: b1\n" + NO_AGENT, 1),
]


@pytest.mark.parametrize("args,stderr,status", CASES, ids=[case_id(c[0]) for c in CASES])
def test_command_line(krarestore, args, stderr, status):
    result = krarestore(args)
    assert (result.stdout, result.stderr, result.status) == (b"", stderr, status)


def test_usage_text_bytes():
    # CRLF line ends, one tab and eight trailing blanks: scripts that compare the text rely on them.
    assert USAGE.count(b"\r\n") == USAGE.count(b"\n") == 80
    assert USAGE.count(b"\t") == 1
    assert USAGE.count(b" \r\n") == 8
