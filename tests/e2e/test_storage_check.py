"""`kragent storage check` end to end: a storage that real backups made, checked while its agent serves, sound
and then damaged, with the exact report and status, and nothing in the storage changed by the check."""

import os

import pytest

from agents import kragent, write_container
from storage_folder import StorageFolder
from tools import backup

# Incompressible and stored as it is (-C0), so that a flipped byte lands in the file's data.
DATA = os.urandom(1 << 20)


@pytest.fixture
def storage(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    tree = write_container(agent.root, 101, {}) / "private"
    (tree / "etc").mkdir()
    (tree / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    (tree / "data.bin").write_bytes(DATA)
    agent.start()
    backup("-C0", "localhost", "-e", "101")
    (tree / "etc" / "hosts").write_text("changed\n")
    backup("-C0", "-i", "localhost", "-e", "101")
    return agent.root, StorageFolder(agent.root / "backups")


def check(root, *args):
    result = kragent("--root", root, "storage", "check", *args)
    return result.stdout, result.stderr, result.returncode


def contents(folder):
    """Every file of the storage folder with its size and time: what a check must leave alone."""
    found = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file() and not path.name.endswith(("-wal", "-shm")):
            stat = path.stat()
            found[str(path.relative_to(folder))] = (stat.st_size, stat.st_mtime_ns)
    return found


@pytest.mark.parametrize("args, checked", [([], "2 backups checked"),
                                           (["--read-data"], "2 backups checked with their data")])
def test_a_sound_storage_passes(storage, args, checked):
    root, folder = storage
    before = contents(folder.path)
    assert check(root, *args) == (f"Storage {folder.path}: {checked}, no problems found.\n", "", 0)
    assert contents(folder.path) == before


def test_damaged_data_is_reported_per_backup_and_path(storage):
    root, folder = storage
    full, _ = [record["id"] for record in folder.backups()]
    archive = folder.archive(full)
    data = bytearray(archive.read_bytes())
    at = data.find(DATA[1000:1064])
    data[at] ^= 0x01
    archive.write_bytes(bytes(data))
    before = contents(folder.path)

    assert check(root) == (f"{full}: its archive does not match its recorded digest\n"
                           f"Storage {folder.path}: 2 backups checked, 1 problem found.\n", "", 1)
    assert check(root, "--read-data") == (
        f"{full}: its archive does not match its recorded digest\n"
        f"{full}: /data.bin does not match its recorded digest\n"
        f"Storage {folder.path}: 2 backups checked with their data, 2 problems found.\n", "", 1)
    assert contents(folder.path) == before


def test_a_lost_catalogue_and_a_lost_base_are_reported(storage):
    root, folder = storage
    full, incremental = [record["id"] for record in folder.backups()]
    for suffix in ("", "-wal", "-shm"):
        (folder.path / f"catalogue.db{suffix}").unlink(missing_ok=True)
    for name in os.listdir(folder.path / "data" / full):
        (folder.path / "data" / full / name).unlink()
    (folder.path / "data" / full).rmdir()

    stdout, stderr, status = check(root, str(folder.path))
    assert stdout == ("catalogue: the catalogue is missing (the agent rebuilds it from the manifests when it "
                      "opens the storage)\n"
                      f"{incremental}: it is missing from the catalogue (listed again from its manifest when the "
                      f"agent opens the storage)\n"
                      f"{incremental}: its base {full} is missing\n"
                      f"{incremental}: its full backup {full} is missing\n"
                      f"Storage {folder.path}: 1 backup checked, 4 problems found.\n")
    assert (stderr, status) == ("", 1)


def test_a_check_that_cannot_run_says_why(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    assert check(root, str(tmp_path / "nowhere")) == (
        "", f"kragent: can't check the storage: the backup storage folder {tmp_path}/nowhere does not exist\n", 2)
