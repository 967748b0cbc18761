"""krarestore -r on backups made by krabackup: one request per backup ID, record and data removed together."""

import os
import signal
import subprocess
import time

import pytest

from agents import write_container
from storage_folder import StorageFolder
from tools import backup, bin_dir, restore


def removing(*ids):
    return "".join(f"Remove backup: {backup_id}\n" for backup_id in ids).encode()


def ids(storage):
    return [record["id"] for record in storage.backups()]


def assert_clean(storage):
    """Every listed backup has its archive and index, and nothing else is in the data folder."""
    listed = ids(storage)
    assert storage.data_folders() == sorted(listed)
    for backup_id in listed:
        assert storage.archive(backup_id).exists()
        assert (storage.path / "data" / backup_id / "index.db").exists()


def make_node(agents, **kwargs):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False, **kwargs)
    for ctid in (101, 102):
        (write_container(agent.root, ctid, {}) / "private" / "f").write_text(f"{ctid}\n")
    return agent.start()


def chain(*args):
    """Backs up container 101 three times: a full backup and two incremental ones."""
    for kind in ("-F", "-i", "-i"):
        backup(kind, *args, "localhost", "-e", "101")


def test_each_id_in_turn_and_a_missing_one_does_not_stop_the_rest(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    for _ in range(2):
        backup("-F", "localhost", "-e", "101", "102")
    first, second, third, fourth = ids(storage)

    result = restore("-r", first, "nope", third)
    assert result == (removing(first, "nope", third), b"no backup with ID nope\n", 2)
    assert ids(storage) == [second, fourth]
    assert_clean(storage)

    # The same ID twice: the second request finds nothing, which fails the command.
    result = restore("-r", second, second)
    assert result == (removing(second, second), f"no backup with ID {second}\n".encode(), 2)
    assert ids(storage) == [fourth]


def test_a_backup_that_a_later_one_builds_on_stays_whole(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    chain()
    full, first, second = ids(storage)
    before = {name: sorted(os.listdir(storage.path / "data" / name)) for name in storage.data_folders()}

    result = restore("-r", full, first)
    assert result == (removing(full, first),
                      f"backup {full} can't be removed: backups {first}, {second} build on it\n"
                      f"backup {first} can't be removed: backup {second} builds on it\n".encode(), 2)
    assert ids(storage) == [full, first, second]
    assert {name: sorted(os.listdir(storage.path / "data" / name)) for name in storage.data_folders()} == before

    # A differential backup builds on the full one only.
    backup("--Tdiff", "localhost", "-e", "101")
    differential = ids(storage)[-1]
    result = restore("-r", full)
    assert result.stderr == (f"backup {full} can't be removed: backups {first}, {second}, {differential} build "
                             "on it\n").encode()

    # Newest first, the whole chain goes, and no data stays behind.
    result = restore("-r", differential, second, first, full)
    assert result == (removing(differential, second, first, full), b"", 0)
    assert ids(storage) == []
    assert storage.data_folders() == []


def test_a_remote_storage_server(agents):
    local = make_node(agents)
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    storage = StorageFolder(remote.root / "backups")
    address = f"admin:{secret}@{remote.ip}"
    chain("--storage", address)
    full, first, second = ids(storage)

    result = restore("-r", full, second, "--storage", address)
    assert result == (removing(full, second),
                      f"backup {full} can't be removed: backups {first}, {second} build on it\n".encode(), 2)
    assert ids(storage) == [full, first]
    assert_clean(storage)
    # The local node's storage does not have them.
    assert restore("-r", first).stderr == f"no backup with ID {first}\n".encode()
    assert ids(storage) == [full, first]
    assert StorageFolder(local.root / "backups").backups() == []


def test_a_custom_storage_folder(agents, tmp_path):
    agent = make_node(agents)
    folder = tmp_path / "elsewhere"
    storage = StorageFolder(folder)
    backup("--backup-folder-path", str(folder), "localhost", "-e", "101", "102")
    both = ids(storage)
    only = both[0]

    assert restore("-r", only).stderr == f"no backup with ID {only}\n".encode()
    # Every request of the command names the folder.
    result = restore("-r", *both, "--backup-folder-path", str(folder))
    assert result == (removing(*both), b"", 0)
    assert ids(storage) == [] and storage.data_folders() == []

    # A folder that is not there is not made: it is a mistyped or unmounted path.
    missing = tmp_path / "missing"
    result = restore("-r", only, "--backup-folder-path", str(missing))
    assert result == (removing(only), f"the backup storage folder {missing} does not exist\n".encode(), 2)
    assert not missing.exists()
    assert StorageFolder(agent.root / "backups").backups() == []


def test_an_agent_killed_during_a_removal_leaves_the_whole_backup_or_none_of_it(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {}) / "private"
    for i in range(200):
        (private / f"f{i}").write_bytes(os.urandom(64 << 10))
    agent.start()
    storage = StorageFolder(agent.root / "backups")
    points = 8
    for _ in range(points + 1):
        backup("-F", "-C0", "localhost", "-e", "101")
    begun = time.monotonic()
    assert restore("-r", ids(storage)[0]).status == 0
    duration = time.monotonic() - begun

    for point in range(points):
        target = ids(storage)[0]
        tool = subprocess.Popen([str(bin_dir() / "krarestore"), "-r", target], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(duration * point / points)
        agent.process.send_signal(signal.SIGKILL)
        agent.process.wait()
        tool.wait(timeout=30)
        agent.start()
        # The agent opens the storage for the next request, and opening it tidies up what a killed removal
        # left (data on its way out).
        assert restore("-r", "none").stderr == b"no backup with ID none\n"
        assert_clean(storage)
        if target in ids(storage):
            record = next(r for r in storage.backups() if r["id"] == target)
            assert storage.archive(target).stat().st_size == record["size"]
    assert restore("-r", *ids(storage)).status == 0
    assert storage.data_folders() == []


def test_an_agent_lost_during_a_removal_is_reported_and_the_next_id_still_tried(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, faults=["remove_backup:drop"])
    result = restore("-r", "b1", "b2")
    assert result.stdout == removing("b1", "b2")
    # The second request finds the connection gone too; each attempt says so on its own line.
    assert result.stderr == b"connection to kragent was lost\n" * 2
    assert result.status == 2
    assert agent.wait() == 1
