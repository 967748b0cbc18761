"""krarestore restoring whole containers from backups made by krabackup, end to end: the trees that come back,
the jobs' lines, --force, a remote storage server, and Ctrl-C."""

import os
import resource
import shutil
import sqlite3
import subprocess
import time

import pytest

from agents import write_container
from progress_text import has_progress, without_progress
from storage_folder import StorageFolder
from terminal import TerminalRun
from tools import backup, data, job_lines, restore, run_tool
from sample_tree import fill_rich_tree, is_sparse
from tree_snapshot import diff, snapshot

USAGE = data("krarestore_usage.txt")


def private(agent, ctid):
    return agent.root / "containers" / str(ctid) / "private"


def ve_conf(agent, ctid):
    return (agent.root / "containers" / str(ctid) / "ve.conf").read_text()


def containers_once_old_trees_are_gone(agent):
    """The names in the containers folder once the agent has removed, in the background, the old trees that
    restores swapped out (bounded wait)."""
    folder = agent.root / "containers"
    deadline = time.monotonic() + 10
    while any(name.startswith(".") for name in os.listdir(folder)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return sorted(os.listdir(folder))


def make_node(agents, name="hn1", conf=None, **kwargs):
    """A local node with the service container 1, container 101 holding every kind of entry and container 102
    named web; `conf` adds to its node.conf."""
    agent = agents.local(node_conf={"NAME": name, **(conf or {})}, start=False, **kwargs)
    write_container(agent.root, 1, {"NAME": "service"})
    config = {"HOSTNAME": "ct101.example", "ONBOOT": "yes", "VEID": "101"}
    fill_rich_tree(write_container(agent.root, 101, config) / "private")
    (write_container(agent.root, 102, {"NAME": "web"}) / "private" / "index.html").write_text("<html/>\n")
    return agent.start()


def damage(folder):
    """Changes, removes and adds entries of every kind, and changes modes, owners and times."""
    folder = os.fspath(folder)
    with open(os.path.join(folder, "etc", "hosts"), "w") as f:
        f.write("10.6.6.6 evil\n")
    os.chmod(os.path.join(folder, "etc", "shadow"), 0o666)
    os.chown(os.path.join(folder, "home", "user", "notes.txt"), 0, 0)
    shutil.rmtree(os.path.join(folder, "bin"))
    os.unlink(os.path.join(folder, "hosts.link"))
    os.symlink("/etc/passwd", os.path.join(folder, "hosts.link"))
    with open(os.path.join(folder, "new-file"), "w") as f:
        f.write("not in the backup\n")
    os.mkdir(os.path.join(folder, "new-dir"))
    os.utime(os.path.join(folder, "home", "user"), (1, 1))


def assert_whole(restored, expected):
    assert diff(expected, snapshot(restored)) == {}


def test_in_place_restore_gives_back_the_backed_up_tree(agents):
    agent = make_node(agents)
    before = snapshot(private(agent, 101))
    config = ve_conf(agent, 101)
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()

    damage(private(agent, 101))
    (agent.root / "containers" / "101" / "ve.conf").write_text('HOSTNAME="changed"\n')
    result = restore("101")
    assert result.stdout == job_lines(("101", record["id"]))
    assert without_progress(result.stderr) == b""
    assert has_progress(result.stderr)
    assert result.status == 0
    assert_whole(private(agent, 101), before)
    assert is_sparse(private(agent, 101) / "sparse.img")
    assert ve_conf(agent, 101) == config
    # Nothing else moved, and nothing is left beside the containers.
    assert containers_once_old_trees_are_gone(agent) == ["1", "101", "102"]


def test_a_container_by_name_and_every_container_at_once(agents):
    agent = make_node(agents)
    backup("localhost")
    records = {r["veid"]: r["id"] for r in StorageFolder(agent.root / "backups").backups()}
    web = private(agent, 102) / "index.html"

    web.write_text("defaced\n")
    result = restore("web")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("102", records["102"])), b"", 0)
    assert web.read_text() == "<html/>\n"

    # No container named: every one but the service container, in container ID order; -x leaves one out.
    web.write_text("defaced\n")
    (private(agent, 101) / "etc" / "hosts").write_text("defaced\n")
    result = restore("-x", "web")
    assert result.stdout == job_lines(("101", records["101"]))
    assert web.read_text() == "defaced\n"
    result = restore("--force")
    assert result.stdout == job_lines(("101", records["101"]), ("102", records["102"]))
    assert (without_progress(result.stderr), result.status) == (b"", 0)
    assert web.read_text() == "<html/>\n"
    assert (private(agent, 101) / "etc" / "hosts").read_text() == "127.0.0.1 localhost\n"


def test_a_new_container_id_makes_a_new_container(agents):
    agent = make_node(agents)
    before = snapshot(private(agent, 101))
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    damage(private(agent, 101))
    damaged = snapshot(private(agent, 101))

    result = restore("101:205")
    # Named by the backup's title: the container restored is a new one.
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", record["id"])), b"", 0)
    assert_whole(private(agent, 205), before)
    assert_whole(private(agent, 101), damaged)
    # The new container is one of the node's own, with its number and the backed-up settings.
    assert 'HOSTNAME="ct101.example"' in ve_conf(agent, 205)
    result = run_tool("krabackup", ["-q", "localhost", "-e", "205"])
    assert result.status == 0, result
    assert [r["veid"] for r in StorageFolder(agent.root / "backups").backups()] == ["101", "205"]

    # A new ID that another container has is refused before anything is restored.
    result = restore("101:102")
    assert result == (b"", b"Restoring existing Container from a backup of another Container is not supported.\n", 1)


def test_no_move_when_the_restored_container_already_has_the_new_id(agents):
    agent = make_node(agents, faults=["move_env:fail"])
    before = snapshot(private(agent, 101))
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    shutil.rmtree(agent.root / "containers" / "101")
    # Restored under a new environment ID, the container gets its backed-up number, which is the one asked
    # for: the move, which would fail here, is not sent.
    result = restore("-B", "-e", f"{record['id']}:101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", record["id"])), b"", 0)
    assert_whole(private(agent, 101), before)


def test_a_new_container_id_that_names_no_container_is_a_usage_error(agents):
    agent = make_node(agents)
    backup("localhost", "-e", "101")
    (private(agent, 101) / "etc" / "hosts").write_text("changed\n")
    damaged = snapshot(private(agent, 101))
    for word in ("101:abc", "101:0", "101:", "101:2147483648", "101:-1"):
        new_id = word.split(":", 1)[1]
        assert restore(word) == (b"", f'Invalid new CTID "{new_id}" in {word}\n'.encode() + USAGE, 1), word
    assert_whole(private(agent, 101), damaged)
    assert sorted(os.listdir(agent.root / "containers")) == ["1", "101", "102"]


def test_a_record_that_names_another_container_replaces_nothing(agents, tmp_path):
    """A storage folder whose record of container 107's backup was edited to name container 102's
    environment: the restore of 107, or of a container the record claims, is refused, and 102 stays as it is."""
    agent = make_node(agents)
    (write_container(agent.root, 107, {"NAME": "shop"}) / "private" / "f").write_text("107\n")
    backup("localhost", "-e", "102", "107")
    records = {r["veid"]: r for r in StorageFolder(agent.root / "backups").backups()}
    backup_id = records["107"]["id"]
    evil = tmp_path / "evil"
    shutil.copytree(agent.root / "backups", evil)
    (private(agent, 102) / "index.html").write_text("live\n")
    (private(agent, 107) / "f").write_text("live\n")
    before = {ctid: snapshot(private(agent, ctid)) for ctid in (102, 107)}

    def edit(**fields):
        with sqlite3.connect(evil / "catalogue.db") as db:
            for name, value in fields.items():
                db.execute(f"UPDATE backups SET {name} = ? WHERE id = ?", (value, backup_id))

    def refused(args, header, ctid):
        result = restore(*args, "--backup-folder-path", str(evil))
        assert (result.stdout, without_progress(result.stderr), result.status) == (
            f"Restore container: shop from {backup_id}...\n".encode(),
            f"{header}Restore failed: backup {backup_id} is not a backup of container {ctid}\n"
            "Restore operation failed.\n".encode(), 2)

    edit(source_eid=records["102"]["source_eid"])
    refused(["107", "-b", backup_id], f"Restore environment 107 from backup: {backup_id}\n", 107)
    # Newer than 102's own backup, so that it is the latest of that environment.
    edit(veid="555", created=records["102"]["created"] + 60)
    refused(["555"], "", 555)
    assert {ctid: snapshot(private(agent, ctid)) for ctid in (102, 107)} == before
    assert sorted(os.listdir(agent.root / "containers")) == ["1", "101", "102", "107"]


def test_a_deleted_container_comes_back_from_its_newest_backup(agents):
    agent = make_node(agents)
    before = snapshot(private(agent, 101))
    config = ve_conf(agent, 101)
    backup("localhost", "-e", "101")
    time.sleep(1.1)
    backup("-i", "localhost", "-e", "101")
    newest = StorageFolder(agent.root / "backups").backups()[-1]["id"]
    shutil.rmtree(agent.root / "containers" / "101")

    result = restore("-e", "101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (job_lines(("101", newest)), b"", 0)
    assert_whole(private(agent, 101), before)
    assert ve_conf(agent, 101) == config


@pytest.mark.slow
def test_chains_restore_the_state_of_the_chosen_backup(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    tree = write_container(agent.root, 101, {}) / "private"
    (tree / "keep").write_text("kept\n")
    (tree / "change").write_text("v1\n")
    (tree / "drop-later").write_text("dropped in the second change\n")
    (tree / "dir").mkdir()
    (tree / "dir" / "a").write_text("a\n")
    agent.start()
    storage = StorageFolder(agent.root / "backups")
    states = {}

    def take(kind):
        time.sleep(1.1)  # a new second, so that every change shows in the times
        backup(kind, "localhost", "-e", "101")
        states[storage.backups()[-1]["id"]] = snapshot(tree)

    take("-F")
    (tree / "change").write_text("v2 longer\n")
    shutil.rmtree(tree / "dir")
    (tree / "added").write_text("added\n")
    take("-i")
    (tree / "drop-later").unlink()
    (tree / "dir").mkdir()
    (tree / "dir" / "b").write_text("b\n")
    os.chmod(tree / "keep", 0o600)
    take("-i")
    (tree / "change").write_text("v3\n")
    (tree / "added").unlink()
    take("--Tdiff")
    full, first, second, differential = [r["id"] for r in storage.backups()]

    for backup_id in (first, full, second, differential, first):
        (tree / "keep").write_text("damaged\n")
        (tree / "stray").write_text("stray\n")
        result = restore("-B", "-e", backup_id)
        assert (result.stdout, without_progress(result.stderr), result.status) == (
            job_lines(("101", backup_id)), b"", 0)
        assert_whole(tree, states[backup_id])


def test_a_remote_storage_server_streams_the_backup_back(agents):
    agent = make_node(agents)
    before = snapshot(private(agent, 101))
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    address = f"admin:{secret}@{remote.ip}"
    backup("--storage", address, "localhost", "-e", "101")
    time.sleep(1.1)
    (private(agent, 101) / "later").write_text("in the incremental backup\n")
    backup("-i", "--storage", address, "localhost", "-e", "101")
    before = snapshot(private(agent, 101))
    incremental = StorageFolder(remote.root / "backups").backups()[-1]["id"]

    damage(private(agent, 101))
    result = restore("101", "--storage", address)
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", incremental)), b"", 0)
    assert_whole(private(agent, 101), before)
    # The local storage has none of it.
    assert restore("101") == (b"", b"No backups to restore.\n", 1)


def test_force_goes_on_after_a_failed_job(agents):
    agent = make_node(agents, faults=["move_env:fail"])
    backup("localhost", "-e", "101", "102")
    records = {r["veid"]: r["id"] for r in StorageFolder(agent.root / "backups").backups()}
    (private(agent, 102) / "index.html").write_text("defaced\n")

    # The first job needs a move, which fails; the second is an in-place restore. Unplanned words are
    # reported also when the run stops early.
    result = restore("-e", "101:205", "web", "nosuch")
    assert result.stdout == f"Restore container: 101 from {records['101']}...\n".encode()
    assert without_progress(result.stderr) == (b"Restore failed: injected failure\n"
                                               b"Can't restore container: nosuch\n"
                                               b"Restore operation failed.\n")
    assert result.status == 2
    assert (private(agent, 102) / "index.html").read_text() == "defaced\n"

    result = restore("-e", "101:206", "web", "nosuch", "--force")
    assert result.stdout == (f"Restore container: 101 from {records['101']}...\n".encode() +
                             job_lines(("102", records["102"])))
    assert without_progress(result.stderr) == (b"Restore failed: injected failure\n"
                                               b"Can't restore container: nosuch\n")
    # --force only lets the others go on: the failed job and the unplanned word still fail the run.
    assert result.status == 2
    assert (private(agent, 102) / "index.html").read_text() == "<html/>\n"


def test_ctrl_c_cancels_the_restore_and_leaves_the_container_as_it_was(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    tree = write_container(agent.root, 101, {}) / "private"
    for i in range(40):
        (tree / f"blob{i}").write_bytes(os.urandom(4 << 20))
    agent.start()
    backup("-C0", "localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    for i in range(0, 40, 2):
        (tree / f"blob{i}").write_bytes(b"changed since the backup\n")
    (tree / "new").write_text("new\n")
    damaged = snapshot(tree)

    run = TerminalRun("krarestore", ["101", "--force"])
    try:
        status, _ = run.interrupt_after(b"% |")
    finally:
        run.close()
    assert status == 2
    output = run.output.replace(b"^C", b"")
    assert output.startswith(f"Restore container: 101 from {record['id']}...\r\n".encode())
    # The bar ends its line first; the cancelled request reports nothing more.
    assert output.endswith(b"|\r\nRestoring has been canceled.\r\nRestore operation failed.\r\n")
    assert b"restored successfully" not in output
    # The agent removes the tree it was building once the cancel reached it.
    assert agent.wait_for_log("restore cancelled")
    deadline = time.monotonic() + 10
    while len(os.listdir(agent.root / "containers")) > 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert_whole(tree, damaged)
    assert sorted(os.listdir(agent.root / "containers")) == ["101"]


def test_a_lost_connection_fails_the_job(agents):
    agent = make_node(agents, faults=["restore:drop"])
    before = snapshot(private(agent, 101))
    backup("localhost", "-e", "101")
    [record] = StorageFolder(agent.root / "backups").backups()
    result = restore("101")
    assert result.stdout == f"Restore container: 101 from {record['id']}...\n".encode()
    assert without_progress(result.stderr) == b"Error: connection to kragent was lost\nRestore operation failed.\n"
    assert result.status == 2
    assert agent.wait() == 1
    assert_whole(private(agent, 101), before)


def make_deep_tree(root, depth):
    """A chain of `depth` folders "d" in `root`, deeper than any path can name, with a file "f" at the bottom
    and a hard link "link" to it in `root`."""
    top = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    folder = os.dup(top)
    for _ in range(depth):
        os.mkdir("d", dir_fd=folder)
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = below
    with open(os.open("f", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=folder), "wb") as f:
        f.write(b"bottom")
    os.link("f", "link", src_dir_fd=folder, dst_dir_fd=top)
    os.close(folder)
    os.close(top)


def describe_deep_tree(root):
    """The depth of the chain make_deep_tree() built, the bottom file's contents and whether "link" is it."""
    folder = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=folder)
        except FileNotFoundError:
            break
        os.close(folder)
        folder = below
        depth += 1
    with open(os.open("f", os.O_RDONLY, dir_fd=folder), "rb") as f:
        contents = f.read()
    bottom = os.stat("f", dir_fd=folder)
    os.close(folder)
    link = os.stat(os.path.join(root, "link"))
    return depth, contents, (bottom.st_ino, bottom.st_nlink) == (link.st_ino, 2)


def test_a_tree_deeper_than_a_path_can_name_backs_up_and_restores_with_a_few_descriptors(agents):
    agent = make_node(agents)
    tree = private(agent, 102)
    try:
        make_deep_tree(tree, 3000)
        # Far fewer descriptors than the tree has levels.
        resource.prlimit(agent.process.pid, resource.RLIMIT_NOFILE, (256, 256))
        backup("localhost", "-e", "102")
        [record] = StorageFolder(agent.root / "backups").backups()
        os.unlink(tree / "link")

        result = restore("102")
        assert result.stdout == job_lines(("102", record["id"]))
        assert without_progress(result.stderr) == b""
        assert result.status == 0
        assert describe_deep_tree(tree) == (3000, b"bottom", True)
        # The old tree is gone, with nothing left beside the container's.
        assert sorted(os.listdir(tree.parent)) == ["private", "ve.conf"]
        assert containers_once_old_trees_are_gone(agent) == ["1", "101", "102"]
    finally:
        # Deeper than Python's own removal goes.
        subprocess.run(["rm", "-rf", "--", os.fspath(tree)], check=True)
