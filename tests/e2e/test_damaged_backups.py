"""krarestore refusing a backup whose data was damaged in storage, end to end: each file is checked against the
digest its entry index records as it is written back, a zstd archive against its frame's checksum, and the
container is left as it was."""

import os

import pytest

from agents import write_container
from progress_text import without_progress
from storage_folder import StorageFolder
from tools import backup, restore
from tree_snapshot import diff, snapshot

# Incompressible: zstd stores it as it is, so that bytes flipped in it still decode.
DATA = os.urandom(1 << 20)


def make_node(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    tree = write_container(agent.root, 101, {}) / "private"
    (tree / "etc").mkdir()
    (tree / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    (tree / "data.bin").write_bytes(DATA)
    # Megabytes after data.bin in the archive, so that its data reaches the restore well before the zstd
    # frame's checksum at the end, which a small archive's restore would meet first.
    (tree / "var.bin").write_bytes(os.urandom(3 << 20))
    return agent.start(), tree


def damaged_backup(agent, options, where):
    """Backs container 101 up and flips three bytes of its archive: in the middle of data.bin's data, or in
    the zstd frame's checksum (its last four bytes). Gives the backup's ID."""
    backup(*options, "localhost", "-e", "101")
    storage = StorageFolder(agent.root / "backups")
    [record] = storage.backups()
    archive = storage.archive(record["id"])
    data = bytearray(archive.read_bytes())
    at = data.find(DATA[len(DATA) // 2:len(DATA) // 2 + 64]) if where == "data" else len(data) - 3
    assert at >= 0
    for i in range(at, at + 3):
        data[i] ^= 0x20
    archive.write_bytes(bytes(data))
    return record["id"]


@pytest.mark.parametrize("options, where, target, error", [
    (["-C0"], "data", "101", "/data.bin does not match its recorded digest"),
    ([], "data", "101", "/data.bin does not match its recorded digest"),
    ([], "checksum", "101", "its data does not match its checksum"),
    ([], "data", "101:205", "/data.bin does not match its recorded digest"),
])
def test_a_damaged_archive_fails_the_restore_and_the_container_stays_as_it_was(agents, options, where, target,
                                                                              error):
    agent, tree = make_node(agents)
    backup_id = damaged_backup(agent, options, where)
    (tree / "etc" / "hosts").write_text("changed since the backup\n")
    (tree / "new").write_text("new\n")
    before = snapshot(tree)

    result = restore(target)
    assert result.stdout == f"Restore container: 101 from {backup_id}...\n".encode()
    assert without_progress(result.stderr) == (f"Restore failed: the archive of backup {backup_id} is damaged: "
                                               f"{error}\nRestore operation failed.\n").encode()
    assert result.status == 2
    assert diff(before, snapshot(tree)) == {}
    # No new container, and nothing left beside the container.
    assert sorted(os.listdir(agent.root / "containers")) == ["101"]


@pytest.mark.parametrize("options", [[], ["--skip-locked"]])
def test_a_file_restore_of_a_damaged_file_leaves_the_live_file_as_it_is(agents, options):
    agent, tree = make_node(agents)
    backup_id = damaged_backup(agent, ["-C0"], "data")
    (tree / "data.bin").write_bytes(b"live\n")
    # The folder's times show the file written beside its name and removed.
    before = snapshot(tree, with_root_times=False)

    result = restore("101", "--files", "/data.bin", *options)
    assert result == (b"", (f"Restore from backup: {backup_id}\nOperation failed: the archive of backup "
                            f"{backup_id} is damaged: /data.bin does not match its recorded digest\n"
                            "Restore operation failed.\n").encode(), 2)
    assert diff(before, snapshot(tree, with_root_times=False)) == {}
    assert [name for name in os.listdir(tree) if name.startswith(".krrestore-")] == []
