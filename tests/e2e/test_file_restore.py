"""krarestore putting separate files of a backup back into a live container (--files), end to end: the choice of
container and backup, files, folders and the whole tree, the messages, and Ctrl-C."""

import os
import shutil
import subprocess
import time

from agents import write_container
from storage_folder import StorageFolder
from terminal import TerminalRun
from tools import backup, restore
from sample_tree import fill_rich_tree
from tree_snapshot import diff, snapshot

DONE = b"Operation was completed successfully.\n"


def chosen(backup_id):
    return f"Restore from backup: {backup_id}\n".encode()


def make_node(agents, **kwargs):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False, **kwargs)
    fill_rich_tree(write_container(agent.root, 101, {"NAME": "app", "HOSTNAME": "app.example"}) / "private")
    (write_container(agent.root, 102, {}) / "private" / "f").write_text("102\n")
    return agent.start()


def test_single_files_and_folders_go_back_and_nothing_else_changes(agents):
    agent = make_node(agents)
    tree = agent.root / "containers" / "101" / "private"
    before = snapshot(tree)
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()

    (tree / "etc" / "shadow").write_text("changed\n")
    os.chmod(tree / "etc" / "shadow", 0o644)
    shutil.rmtree(tree / "home")
    (tree / "tmp" / "scratch").write_text("kept\n")
    (tree / "bin" / "tool").unlink()
    untouched = {path: entry for path, entry in snapshot(tree).items()
                 if not path.startswith(("etc/shadow", "home"))}

    result = restore("101", "--files", "/etc/shadow", "/home")
    assert result == (b"", chosen(record["id"]) + DONE, 0)
    after = snapshot(tree)
    for path in ("etc/shadow", "home", "home/user", "home/user/notes.txt"):
        assert after[path] == before[path], path
    # Everything the request did not name stays as it was, the folder holding a restored file included.
    rest = {path: entry for path, entry in after.items() if not path.startswith(("etc/shadow", "home"))}
    assert diff({k: v for k, v in untouched.items() if k not in ("etc", ".")},
                {k: v for k, v in rest.items() if k not in ("etc", ".")}) == {}


def test_the_whole_tree_by_name_host_name_and_number(agents):
    agent = make_node(agents)
    tree = agent.root / "containers" / "101" / "private"
    before = snapshot(tree)
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()

    for word in ("app", "app.example", "0101", "101"):
        (tree / "etc" / "shadow").write_text("changed\n")
        shutil.rmtree(tree / "bin")
        result = restore(word, "--files", "/")
        assert result == (b"", chosen(record["id"]) + DONE, 0), word
        assert diff(before, snapshot(tree)) == {}


def test_skip_ct_config_restores_the_tree_and_keeps_the_configuration(agents):
    agent = make_node(agents)
    tree = agent.root / "containers" / "101" / "private"
    conf = agent.root / "containers" / "101" / "ve.conf"
    before = snapshot(tree)
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    conf.write_text('NAME="app"\nHOSTNAME="app.example"\nDESCRIPTION="changed since"\n')
    (tree / "etc" / "hosts").write_text("changed\n")

    result = restore("101", "--skip-ct-config")
    assert result == (b"", chosen(record["id"]) + DONE, 0)
    assert conf.read_text() == 'NAME="app"\nHOSTNAME="app.example"\nDESCRIPTION="changed since"\n'
    assert diff(before, snapshot(tree)) == {}


def test_without_b_the_containers_last_backup_with_b_the_one_named(agents):
    agent = make_node(agents)
    hosts = agent.root / "containers" / "101" / "private" / "etc" / "hosts"
    backup("localhost", "-e", "101", "102")
    time.sleep(1.1)
    hosts.write_text("second\n")
    backup("-i", "localhost", "-e", "101")
    records = [r for r in StorageFolder(agent.root / "backups").backups() if r["veid"] == "101"]
    first, second = records[0]["id"], records[1]["id"]

    hosts.write_text("damaged\n")
    assert restore("101", "--files", "/etc/hosts") == (b"", chosen(second) + DONE, 0)
    assert hosts.read_text() == "second\n"
    result = restore("101", "-b", first, "--files", "/etc/hosts")
    assert result == (b"", f"Restore environment 101 from backup: {first}\n".encode() + DONE, 0)
    assert hosts.read_text() == "127.0.0.1 localhost\n"


def test_failures(agents):
    agent = make_node(agents)
    write_container(agent.root, 103, {})
    backup("localhost", "-e", "101")
    failed = b"Restore operation failed.\n"

    assert restore("999", "--files", "/f") == (b"", b"Can't find environment 999\nDestination environment not found.\n",
                                               2)
    assert restore("nosuch", "--files", "/f") == (
        b"", b"Can't find environment nosuch\nDestination environment not found.\n", 2)
    assert restore("103", "--files", "/f") == (b"", b"No backups to restore.\n", 2)
    result = restore("102", "-b", "nope", "--files", "/f")
    assert result.stdout == b"" and result.status == 2
    assert result.stderr.startswith(b"Restore environment 102 from backup: nope\nOperation failed: ")
    assert result.stderr.endswith(b"\n" + failed) and result.stderr.count(b"\n") == 3


def test_skip_locked_leaves_a_file_that_cannot_be_replaced(agents):
    agent = make_node(agents)
    etc = agent.root / "containers" / "101" / "private" / "etc"
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    (etc / "shadow").write_text("changed\n")
    locked = etc / "locked"
    locked.write_text("not in the backup\n")
    (etc / "hosts").write_text("locked\n")
    subprocess.run(["chattr", "+i", str(etc / "hosts")], check=True)
    try:
        result = restore("101", "--files", "/etc")
        assert (result.stdout, result.status) == (b"", 2)
        assert result.stderr.startswith(chosen(record["id"]) + b"Operation failed: ")
        assert b"/etc/hosts" in result.stderr
        assert result.stderr.endswith(b"\nRestore operation failed.\n") and result.stderr.count(b"\n") == 3

        result = restore("101", "--files", "/etc", "--skip-locked")
        warning = b"Warning: can't replace /etc/hosts: Operation not permitted\n"
        assert result == (b"", chosen(record["id"]) + warning + DONE, 0)
        assert (etc / "hosts").read_text() == "locked\n"
        assert (etc / "shadow").read_text() == "root:*:19000::::::\n"
        assert locked.exists()
    finally:
        subprocess.run(["chattr", "-i", str(etc / "hosts")], check=True)


def test_tenant_names_in_warnings_and_errors_are_shown_escaped(agents):
    agent = make_node(agents)
    private = agent.root / "containers" / "101" / "private"
    hostile = private / "\x1b]0;owned\x07\nWarning: forged"
    hostile.write_text("backed up\n")
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    hostile.write_text("locked\n")
    subprocess.run(["chattr", "+i", str(hostile)], check=True)
    shown = b"/\\033]0;owned\\a\\nWarning: forged"
    try:
        result = restore("101", "--files", "/", "--skip-locked")
        warning = b"Warning: can't replace " + shown + b": Operation not permitted\n"
        assert result == (b"", chosen(record["id"]) + warning + DONE, 0)
        result = restore("101", "--files", "/")
        assert (result.stdout, result.status) == (b"", 2)
        assert result.stderr == chosen(record["id"]) + b"Operation failed: can't replace " + shown + \
            b": Operation not permitted\nRestore operation failed.\n"
    finally:
        subprocess.run(["chattr", "-i", str(hostile)], check=True)


def test_ctrl_c_cancels_the_file_restore(agents):
    agent = make_node(agents, faults=["selective_restore:delay=60000"])
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    line = chosen(record["id"]).replace(b"\n", b"\r\n")

    run = TerminalRun("krarestore", ["101", "--files", "/"])
    try:
        status, seconds = run.interrupt_after(line, pause=0.2)
        assert seconds < 5
    finally:
        run.close()
    assert status == 2
    # The terminal echoes the key as ^C.
    assert run.output.replace(b"^C", b"") == line + b"Operation failed: request cancelled\r\nRestore operation failed.\r\n"
