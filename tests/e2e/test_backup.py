"""krabackup backing up real container trees into real storage folders, end to end."""

import os
import time

import pytest

from agents import write_container
from storage_folder import StorageFolder
from tools import run_tool


def started(node):
    return f"Starting backup operation for node '{node}'...\n".encode()


def succeeded(node):
    return f"Backup operation for node '{node}' was finished successfully.\n\n".encode()


def make_node(agents, name="hn1", **kwargs):
    """A local node with the service container 1 and containers 101 (files) and 102 (named web)."""
    agent = agents.local(node_conf={"NAME": name}, start=False, **kwargs)
    write_container(agent.root, 1, {"NAME": "service"})
    private = write_container(agent.root, 101, {"HOSTNAME": "ct101.example"}) / "private"
    (private / "etc").mkdir()
    (private / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    (private / "var").mkdir()
    (private / "var" / "log.txt").write_text("x" * 100000)
    (private / "gone.txt").write_text("will be deleted\n")
    os.symlink("etc/hosts", private / "hosts.link")
    web = write_container(agent.root, 102, {"NAME": "web"}) / "private"
    (web / "index.html").write_text("<html/>\n")
    return agent.start()


def backup(*args):
    return run_tool("krabackup", list(args))


def test_full_incremental_and_differential_hold_exactly_the_changes(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    private = agent.root / "containers" / "101" / "private"

    result = backup("-q", "localhost", "-e", "101")
    assert result == (started("hn1") + succeeded("hn1"), b"", 0)
    [full] = storage.backups()
    assert (full["veid"], full["type"], full["env_type"], full["parent_env_title"]) == ("101", 0, "calvento", "hn1")
    assert storage.members(full["id"]) == {"etc", "etc/hosts", "var", "var/log.txt", "gone.txt", "hosts.link"}

    time.sleep(1.1)  # a new second, so that a rewrite shows in the times whatever the file system's clock
    (private / "etc" / "hosts").write_text("10.0.0.1 changed\n")
    (private / "new.txt").write_text("new\n")
    (private / "gone.txt").unlink()
    assert backup("-q", "-i", "localhost", "-e", "101").status == 0
    incremental = storage.backups()[-1]
    assert (incremental["type"], incremental["base_id"]) == (1, full["id"])
    # A rewritten file, a new one; the deletion is in the index. The folders that did not change stay out.
    assert storage.members(incremental["id"]) == {"etc/hosts", "new.txt"}

    time.sleep(1.1)
    (private / "var" / "log.txt").write_text("y" * 10)
    assert backup("-q", "--Tdiff", "localhost", "-e", "101").status == 0
    differential = storage.backups()[-1]
    assert (differential["type"], differential["base_id"], differential["full_id"]) == (2, full["id"], full["id"])
    # Everything since the full backup, not since the incremental one.
    assert storage.members(differential["id"]) == {"etc/hosts", "new.txt", "var/log.txt"}

    # Nothing changed: an incremental backup holds no file.
    assert backup("-q", "-i", "localhost", "-e", "101").status == 0
    assert storage.members(storage.backups()[-1]["id"]) == set()


def test_a_full_backup_extracts_with_tar_alone(agents, tmp_path):
    agent = make_node(agents)
    private = agent.root / "containers" / "101" / "private"
    os.chmod(private / "etc" / "hosts", 0o640)
    os.chown(private / "var" / "log.txt", 1234, 5678)
    os.mkfifo(private / "fifo")
    os.link(private / "etc" / "hosts", private / "hosts.hard")
    assert backup("-q", "-C3", "localhost", "-e", "101").status == 0
    storage = StorageFolder(agent.root / "backups")
    [record] = storage.backups()
    out = tmp_path / "out"
    storage.extract(record["id"], out)
    assert (out / "etc" / "hosts").read_text() == "127.0.0.1 localhost\n"
    assert os.stat(out / "etc" / "hosts").st_mode & 0o777 == 0o640
    assert (os.stat(out / "var" / "log.txt").st_uid, os.stat(out / "var" / "log.txt").st_gid) == (1234, 5678)
    assert os.readlink(out / "hosts.link") == "etc/hosts"
    assert os.stat(out / "hosts.hard").st_ino == os.stat(out / "etc" / "hosts").st_ino
    assert os.path.exists(out / "fifo") and not os.path.isfile(out / "fifo")


def test_every_container_of_the_node_but_the_service_one(agents):
    agent = make_node(agents)
    result = backup("-q", "-C0", "-D", "nightly", "localhost")
    assert result == (started("hn1") + succeeded("hn1"), b"", 0)
    records = StorageFolder(agent.root / "backups").backups()
    assert sorted((r["veid"], r["title"], r["name"], r["description"], r["compression"]) for r in records) == [
        ("101", "101", "", "nightly", 0), ("102", "web", "web", "nightly", 0)]


@pytest.mark.parametrize("words, stderr", [
    (["-e", "999"], b"Can't find container 999 on node hn1\n"),
    (["-e", "101", "1"], b"Can't backup service container.\n"),
    (["-e", "service"], b"Can't backup service container.\n"),
    (["-e", "101", "-x", "101"], b"No containers to backup.\n"),
    (["-e", "999", "--exclude-files", "/x"], b"Can't find container 999 on node hn1\n"),
])
def test_container_selection_that_ends_the_run(agents, words, stderr):
    agent = make_node(agents)
    assert backup("-q", "localhost", *words) == (b"", stderr, 1)
    assert StorageFolder(agent.root / "backups").backups() == []


def test_force_skips_unknown_containers_and_selects_by_name(agents):
    agent = make_node(agents)
    result = backup("-q", "--force", "localhost", "-e", "999", "web")
    assert result == (started("hn1") + succeeded("hn1"), b"", 0)
    assert [r["veid"] for r in StorageFolder(agent.root / "backups").backups()] == ["102"]


def test_progress_lines_name_each_container(agents):
    make_node(agents)
    result = backup("localhost", "-e", "102")
    assert result.status == 0
    assert result.stdout == started("hn1") + succeeded("hn1")
    lines = [line for line in result.stderr.split(b"\n") if line.startswith(b"* ")]
    assert lines[0] == b"* Backing up container 102"
    assert lines[-1].startswith(b"* Container 102 backed up as ") and lines[-1].endswith(b" (full)")


def test_a_failed_node_stops_the_run_unless_forced(agents):
    agents.local(node_conf={"NAME": "hn1"})
    secret = "n0depass"
    agents.secrets.add(secret)
    bad = agents.remote(users={"admin": secret}, faults=["backup:fail"])
    good = agents.remote(users={"admin": secret})
    for node in (bad, good):
        write_container(node.root, 101, {}).joinpath("private", "f").write_text("f\n")
    words = [f"admin:{secret}@{bad.ip}", f"admin:{secret}@{good.ip}"]

    result = backup("-q", "--storage", f"admin:{secret}@{good.ip}", *words)
    assert result.stdout == started(bad.ip)
    assert result.stderr.startswith(f"Backup operation for node '{bad.ip}' failed: ".encode())
    assert result.status == 2
    assert StorageFolder(good.root / "backups").backups() == []

    # The good node's backup lands; the run still says that one node failed.
    result = backup("-q", "--force", "--storage", f"admin:{secret}@{good.ip}", *words)
    assert result.stdout == started(bad.ip) + started(good.ip) + succeeded(good.ip)
    assert result.status == 2
    [record] = StorageFolder(good.root / "backups").backups()
    assert record["parent_env_title"] == "node3"


def test_storage_on_a_remote_node_receives_the_stream(agents):
    agent = make_node(agents)
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    result = backup("-q", "--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101")
    assert result == (started("hn1") + succeeded("hn1"), b"", 0)
    storage = StorageFolder(remote.root / "backups")
    [full] = storage.backups()
    assert full["parent_env_title"] == "hn1"
    assert "etc/hosts" in storage.members(full["id"])
    assert StorageFolder(agent.root / "backups").backups() == []

    # An incremental backup fetches its base's index from the storage server.
    (agent.root / "containers" / "101" / "private" / "added").write_text("a\n")
    result = backup("-q", "-i", "--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101")
    assert result.status == 0, result
    incremental = storage.backups()[-1]
    assert incremental["base_id"] == full["id"]
    assert "added" in storage.members(incremental["id"]) and "var/log.txt" not in storage.members(incremental["id"])


def test_remote_nodes_back_up_at_once_into_the_local_storage(agents):
    local = agents.local(node_conf={"NAME": "hn1"}, listen=["127.0.0.1"])
    secret = "n0depass"
    agents.secrets.add(secret)
    nodes = [agents.remote(users={"admin": secret}) for _ in range(2)]
    for node in nodes:
        private = write_container(node.root, 101, {}) / "private"
        (private / "big").write_bytes(os.urandom(4 << 20))
    # A folder the peers' one-time credentials may not make: it is made when the tool asks for them.
    custom = local.root / "custom"
    result = backup("-J", "--backup-folder-path", str(custom), *[f"admin:{secret}@{node.ip}" for node in nodes])
    assert result.status == 0
    assert b"failed" not in result.stderr
    for node in nodes:
        assert started(node.ip) in result.stdout and succeeded(node.ip) in result.stdout
    records = StorageFolder(custom).backups()
    assert sorted(r["parent_env_title"] for r in records) == ["node2", "node3"]
    # One-time credentials log in once: the agent refuses them as a user afterwards.
    assert "one-time credentials used" in local.log()

    # The removals the run plans are the peer's to ask for.
    result = backup("-q", "-o", "--backup-folder-path", str(custom), f"admin:{secret}@{nodes[0].ip}")
    assert result.status == 0, result
    kept = StorageFolder(custom).backups()
    assert [r["parent_env_title"] for r in kept] == ["node3", "node2"]
    assert kept[1]["id"] not in [r["id"] for r in records]
    result = backup("-q", "-d", kept[0]["id"], "--backup-folder-path", str(custom), f"admin:{secret}@{nodes[0].ip}")
    assert result.status == 0, result
    assert [r["parent_env_title"] for r in StorageFolder(custom).backups()] == ["node2", "node2"]
    assert "refused" not in local.log()


def test_simultaneous_backups_stop_at_a_failure_and_cancel_the_rest(agents):
    local = agents.local(node_conf={"NAME": "hn1"}, listen=["127.0.0.1"])
    secret = "n0depass"
    agents.secrets.add(secret)
    fast = agents.remote(users={"admin": secret})
    failing = agents.remote(users={"admin": secret}, faults=["backup:delay=1500", "backup:fail"])
    slow = agents.remote(users={"admin": secret}, faults=["backup:delay=20000"])
    for node in (fast, failing, slow):
        write_container(node.root, 101, {}).joinpath("private", "f").write_text("f\n")
    begun = time.monotonic()
    result = backup("-J", *[f"admin:{secret}@{node.ip}" for node in (fast, failing, slow)])
    assert time.monotonic() - begun < 15
    assert result.status == 2
    assert sorted(result.stdout.splitlines(keepends=True)) == sorted(
        (started(fast.ip) + started(failing.ip) + started(slow.ip) + succeeded(fast.ip)).splitlines(keepends=True))
    assert f"Backup operation for node '{failing.ip}' failed: injected failure\n".encode() in result.stderr
    assert [r["parent_env_title"] for r in StorageFolder(local.root / "backups").backups()] == [fast.root.name]
    assert slow.wait_for_log("backup cancelled")


def test_removal_of_old_chains_and_of_a_named_backup(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    for args in (["-F"], ["-i"], ["-F"], ["-i"]):
        assert backup("-q", *args, "localhost", "-e", "101").status == 0
    first_chain = [r["id"] for r in storage.backups()][:2]
    second_full = storage.backups()[2]["id"]

    # A backup that another one needs stays, and the run says why on its progress lines.
    result = backup("--rm-tag", second_full, "-i", "localhost", "-e", "101")
    assert result.status == 0 and succeeded("hn1") in result.stdout
    assert f"* Can't remove backup {second_full}: ".encode() in result.stderr
    assert second_full in [r["id"] for r in storage.backups()]

    # --rm-old keeps the new backup's chain whole and removes the older chains.
    result = backup("-q", "-o", "-i", "localhost", "-e", "101")
    assert result.status == 0
    kept = [r["id"] for r in storage.backups()]
    assert not set(first_chain) & set(kept) and kept[0] == second_full and len(kept) == 4
    assert storage.data_folders() == sorted(kept)

    # A backup nothing builds on goes.
    newest = kept[-1]
    assert backup("-q", "-d", newest, "-F", "localhost", "-e", "102").status == 0
    assert newest not in [r["id"] for r in storage.backups()]


def test_include_and_exclude_files(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    assert backup("-q", "localhost", "-e", "101", "--exclude-files", "/var", "/gone.txt").status == 0
    assert storage.members(storage.backups()[-1]["id"]) == {"etc", "etc/hosts", "hosts.link"}
    assert backup("-q", "localhost", "-e", "101", "--include-files", "/etc/hosts").status == 0
    assert storage.members(storage.backups()[-1]["id"]) == {"etc", "etc/hosts"}


def write_unquoted(conf):
    conf.write_text('NAME="db"\nHOSTNAME=unquoted\n')
    return f"{conf}, line 2: the value of HOSTNAME is not in double quotes"


def put_folder(conf):
    conf.unlink()
    conf.mkdir()
    return f"{conf}: not a regular file"


def cant_back_up(ctid, cause):
    return f"Backup operation for node 'hn1' failed: can't back up container {ctid}: its configuration can't be read: " \
           f"{cause}\n".encode()


@pytest.mark.parametrize("damage", [write_unquoted, put_folder])
def test_a_container_whose_configuration_cant_be_read_fails_the_backup(agents, damage):
    agent = make_node(agents)
    cause = damage(write_container(agent.root, 103, {}) / "ve.conf")
    assert backup("-q", "localhost") == (started("hn1"), cant_back_up(103, cause), 2)
    assert backup("-q", "localhost", "-e", "103") == (started("hn1"), cant_back_up(103, cause), 2)
    # Named by its number, it can be left out like any other container.
    assert backup("-q", "localhost", "-x", "103") == (started("hn1") + succeeded("hn1"), b"", 0)


def test_forced_the_others_land_and_the_unreadable_container_fails_the_run(agents):
    agent = make_node(agents)
    cause = write_unquoted(write_container(agent.root, 103, {}) / "ve.conf")
    result = backup("--force", "localhost")
    assert result.stdout == started("hn1")
    assert f"* Can't back up container 103: its configuration can't be read: {cause}\n".encode() in result.stderr
    assert result.stderr.endswith(b"Backup operation for node 'hn1' failed: containers not backed up: 103\n")
    assert result.status == 2
    assert sorted(r["veid"] for r in StorageFolder(agent.root / "backups").backups()) == ["101", "102"]


def test_a_connection_lost_during_the_backup_fails_the_run(agents):
    agent = make_node(agents, faults=["backup:drop"])
    assert backup("-q", "localhost") == (started("hn1"), b"Error: connection to kragent was lost\n", 2)
    assert agent.wait() == 1
