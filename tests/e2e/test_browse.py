"""krarestore --browse on backups made by krabackup: the entries of one folder, read from the backup's entry
index on the storage server."""

import os

import pytest

from agents import group_of_two, write_container
from storage_folder import StorageFolder
from tools import backup, run_tool

UTC = {"TZ": "UTC"}
STAMP = 1205588702  # Sat Mar 15 13:45:02 2008 UTC
DATE = "Sat Mar 15 13:45:02 2008"


def restore(*args):
    return run_tool("krarestore", list(args), env=UTC)


def header(backup_id, directory):
    return f"Listing content of backup: {backup_id} for directory: '{directory}'\n".encode()


def fill_container(root):
    """Container 101 with a file of each kind, fixed modes, owners and times."""
    private = write_container(root, 101, {}) / "private"
    (private / "etc").mkdir()
    (private / "etc" / "hosts").write_bytes(b"h" * 1536)
    os.chmod(private / "etc" / "hosts", 0o640)
    os.chown(private / "etc" / "hosts", 1234, 5678)
    (private / "etc" / "empty").mkdir()
    (private / "gone.txt").write_text("will be deleted\n")
    os.symlink("etc/hosts", private / "hosts.link")
    os.mkfifo(private / "fifo")
    os.chmod(private / "fifo", 0o600)
    (private / "caf\u00e9.txt").write_bytes(b"x" * 100)
    for path in [private / "etc" / "empty", private / "etc" / "hosts", private / "gone.txt", private / "fifo",
                 private / "caf\u00e9.txt", private / "etc", private]:
        os.utime(path, (STAMP, STAMP))
    os.utime(private / "hosts.link", (STAMP, STAMP), follow_symlinks=False)
    return private


def links(path):
    """A folder's link count as the backed-up tree had it (it depends on the file system)."""
    return os.lstat(path).st_nlink


def root_lines(private):
    return (f"-rw-r--r-- 1 root root       100 {DATE} /caf\u00e9.txt\n"
            f"drwxr-xr-x {links(private / 'etc')} root root         0 {DATE} /etc\n"
            f"frw------- 1 root root         0 {DATE} /fifo\n"
            f"-rw-r--r-- 1 root root        16 {DATE} /gone.txt\n"
            f"lrwxrwxrwx 1 root root         9 {DATE} /hosts.link -> etc/hosts\n").encode()


def etc_lines(private):
    return (f"drwxr-xr-x {links(private / 'etc' / 'empty')} root root         0 {DATE} /etc/empty\n"
            f"-rw-r----- 1 1234 5678   1.50 Kb {DATE} /etc/hosts\n").encode()


@pytest.fixture
def node(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = fill_container(agent.root)
    agent.start()
    backup("localhost", "-e", "101")
    [full] = StorageFolder(agent.root / "backups").backups()
    return agent, private, full["id"]


def test_the_top_folder_by_default_with_every_kind_of_entry(node):
    _, private, full = node
    result = restore("--browse", full)
    assert result == (header(full, "/") + root_lines(private) + b"\n", b"", 0)
    assert restore("--browse", full, "-d", "/") == result


@pytest.mark.parametrize("directory, shown", [("etc", "/etc"), ("/etc", "/etc"), ("/etc/", "/etc/"),
                                              ("//etc", "//etc")])
def test_a_folder_with_or_without_its_leading_slash(node, directory, shown):
    _, private, full = node
    lines = etc_lines(private).replace(b" /etc/", f" {shown}/".encode())
    assert restore("--browse", full, "-d", directory) == (header(full, directory) + lines + b"\n", b"", 0)


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_names_print_in_utf8_whatever_the_locale(agents, locale):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {}) / "private"
    (private / "caf\u00e9").write_text("")
    # Not UTF-8: each such byte reads as the Latin-1 character of its value.
    (private / b"l\xff".decode("utf-8", "surrogateescape")).write_text("")
    agent.start()
    backup("localhost", "-e", "101")
    [full] = StorageFolder(agent.root / "backups").backups()
    result = run_tool("krarestore", ["--browse", full["id"], "-d", "/"], env={"LC_ALL": locale})
    assert result.status == 0 and result.stderr == b""
    names = [line.rsplit(b" ", 1)[1] for line in result.stdout.splitlines()[1:-1]]
    assert names == [b"/caf\xc3\xa9", b"/l\xc3\xbf"]


def test_names_that_could_drive_the_terminal_are_shown_escaped(agents):
    """Names a tenant chose: a terminal title sequence, a colour, a line break that would forge a second
    entry, a backslash; printable UTF-8 stays as it is."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {}) / "private"
    names = ["\x1b]0;owned\x07", "\x1b[31mred", "back\\slash", "caf\u00e9", "one\nfake -> line", "tab\there\x7f"]
    for name in names:
        (private / name).write_bytes(b"")
    os.symlink("\x1b[2J", private / "wipe")
    for path in [private / name for name in names] + [private]:
        os.utime(path, (STAMP, STAMP))
    os.utime(private / "wipe", (STAMP, STAMP), follow_symlinks=False)
    agent.start()
    backup("localhost", "-e", "101")
    [full] = StorageFolder(agent.root / "backups").backups()
    shown = ["\\033[31mred", "\\033]0;owned\\a", "back\\\\slash", "caf\u00e9", "one\\nfake -> line",
             "tab\\there\\177"]
    lines = "".join(f"-rw-r--r-- 1 root root         0 {DATE} /{name}\n" for name in shown)
    lines += f"lrwxrwxrwx 1 root root         4 {DATE} /wipe -> \\033[2J\n"
    assert restore("--browse", full["id"]) == (header(full["id"], "/") + lines.encode() + b"\n", b"", 0)


def test_an_empty_folder_lists_nothing(node):
    _, _, full = node
    assert restore("--browse", full, "-d", "/etc/empty") == (header(full, "/etc/empty") + b"\n", b"", 0)


def test_the_compatibility_layout(node):
    _, _, full = node
    result = restore("--browse", full, "-d", "etc", "--compat-mode")
    lines = f"etc/empty         0    {DATE}\netc/hosts   1.50 Kb    {DATE}\n".encode()
    assert result == (b"listing...\n\nname\tsize\tdata\n" + lines + b"\n", b"", 0)
    result = restore("--browse", full, "--compat-mode")
    assert result.stdout.startswith(b"listing...\n\nname\tsize\tdata\ncaf\xc3\xa9.txt       100    ")


def test_an_incremental_backup_shows_its_chains_view(node):
    agent, private, full = node
    (private / "gone.txt").unlink()
    (private / "new.txt").write_text("new\n")
    os.utime(private / "new.txt", (STAMP, STAMP))
    os.utime(private, (STAMP, STAMP))
    backup("-i", "localhost", "-e", "101")
    incremental = StorageFolder(agent.root / "backups").backups()[-1]
    assert incremental["base_id"] == full

    result = restore("--browse", incremental["id"])
    expected = root_lines(private).replace(
        f"-rw-r--r-- 1 root root        16 {DATE} /gone.txt\n".encode(), b"").replace(
        b"/hosts.link -> etc/hosts\n",
        f"/hosts.link -> etc/hosts\n-rw-r--r-- 1 root root         4 {DATE} /new.txt\n".encode())
    assert result == (header(incremental["id"], "/") + expected + b"\n", b"", 0)
    # Files the incremental backup does not hold come from its base, unchanged.
    assert restore("--browse", incremental["id"], "-d", "etc").stdout == (
        header(incremental["id"], "etc") + etc_lines(private) + b"\n")
    # The full backup still shows the deleted file.
    assert b"/gone.txt\n" in restore("--browse", full).stdout


@pytest.mark.parametrize("args, message", [
    (["--browse", "nope"], "no backup with ID nope"),
    (["--browse", "{full}", "-d", "/missing"], "backup {full} has no folder /missing"),
    (["--browse", "{full}", "-d", "etc/hosts"], "/etc/hosts in backup {full} is not a folder"),
    (["--browse", "{full}", "-d", "/etc/../var"], "a path with \"..\": /etc/../var"),
    (["--browse", "{full}", "--backup-folder-path", "/nonexistent"],
     "the backup storage folder /nonexistent does not exist"),
    (["--browse", "{full}", "--backup-folder-path", "relative"],
     "the backup storage folder \"relative\" is not an absolute path"),
])
def test_a_refused_listing_prints_the_agents_message_and_fails(node, args, message):
    _, _, full = node
    args = [arg.format(full=full) for arg in args]
    directory = args[3] if len(args) > 3 and args[2] == "-d" else "/"
    result = restore(*args)
    assert result == (header(args[1], directory) + b"\n",
                      f"Operation failed: {message.format(full=full)}\n".encode(), 2)


def test_a_damaged_entry_index_fails_the_listing(node):
    agent, _, full = node
    (agent.root / "backups" / "data" / full / "index.db").write_bytes(b"not an entry index\n" * 64)
    result = restore("--browse", full)
    assert result.stdout == header(full, "/") + b"\n"
    assert result.stderr.startswith(b"Operation failed: ") and result.stderr.count(b"\n") == 1
    assert result.status == 2


def test_a_remote_storage_server(agents):
    local = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = fill_container(local.root)
    local.start()
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    backup("--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101")
    [full] = StorageFolder(remote.root / "backups").backups()

    result = restore("--browse", full["id"], "-d", "/etc", "--storage", f"admin:{secret}@{remote.ip}")
    assert result == (header(full["id"], "/etc") + etc_lines(private) + b"\n", b"", 0)
    # The local node's storage does not have it.
    assert restore("--browse", full["id"]).stderr == f"Operation failed: no backup with ID {full['id']}\n".encode()


def test_a_custom_storage_folder(agents, tmp_path):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = fill_container(agent.root)
    agent.start()
    folder = tmp_path / "elsewhere"
    backup("--backup-folder-path", str(folder), "localhost", "-e", "101")
    [full] = StorageFolder(folder).backups()
    assert StorageFolder(agent.root / "backups").backups() == []

    result = restore("--browse", full["id"], "-d", "etc", "--backup-folder-path", str(folder))
    assert result == (header(full["id"], "etc") + etc_lines(private) + b"\n", b"", 0)
    result = restore("--browse", full["id"], "-d", "etc")
    assert result.stderr == f"Operation failed: no backup with ID {full['id']}\n".encode()


def test_an_agent_lost_during_the_listing(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, faults=["list_backup_entries:drop"])
    result = restore("--browse", "b1", "-d", "etc")
    assert result == (header("b1", "etc") + b"\n", b"Operation failed: connection to kragent was lost\n", 2)
    assert agent.wait() == 1


@pytest.mark.slow
def test_a_large_folder_on_a_server_group_member(agents):
    """The storage server is a member of the local node's server group, reached through it without
    credentials; the listing is larger than gRPC's default message size on both hops."""
    _, member, master = group_of_two(agents, start_master=False)
    many = write_container(master.root, 101, {}) / "private" / "many"
    many.mkdir()
    names = [f"{i:06d}" + "n" * 194 for i in range(24000)]  # about 6 MB of entries
    for name in names:
        (many / name).touch()
    master.start()
    backup("--storage", "m1", "localhost", "-e", "101")
    [full] = StorageFolder(member.root / "backups").backups()
    assert StorageFolder(master.root / "backups").backups() == []

    result = restore("--browse", full["id"], "-d", "/many", "--storage", "m1")
    assert result.status == 0 and result.stderr == b""
    lines = result.stdout.splitlines()[1:-1]
    assert [line.rsplit(b"/", 1)[1].decode() for line in lines] == names
