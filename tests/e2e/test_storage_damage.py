"""A backup storage damaged by hand, end to end: a lost, damaged or older catalogue, lost or damaged manifests,
backup folders nothing lists, a base backup's data deleted, an agent killed while it rebuilds. Every row is
checked with the real tools (the listing, a restore of the damaged container) and against the storage folder:
no backup data is deleted, nothing damaged is restored, and what can't be done says why and fails the run."""

import hashlib
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import time

import pytest

from progress_text import without_progress
from tools import backup, job_lines, restore
from tree_snapshot import diff, snapshot
from agents import write_container

# The UTC time in the name of a catalogue set aside.
STAMP = r"(?<=damaged-)\d{8}T\d{6}Z"


class Node:
    """The local node hn1 with container 101 (a full backup and two incrementals) and container 102 "web"
    (a full backup), backed up in that order."""

    def __init__(self, agent):
        self.agent = agent
        self.storage = agent.root / "backups"
        self.private = agent.root / "containers" / "101" / "private"
        self.tree = None  # the snapshot of 101 as its newest backup holds it
        self.ids = []  # oldest first: 101's full, incrementals, then 102's full
        self.listing = None  # `krarestore -l -f` of the undamaged storage
        self.files = None  # backup_files() of the undamaged storage

    @property
    def catalogue(self):
        return self.storage / "catalogue.db"

    def folder(self, backup_id):
        return self.storage / "data" / backup_id

    def restart(self):
        self.agent.stop()
        self.agent.start()

    def repair_lines(self):
        """The agent's lines about repairs of its storage, in order, with the storage folder as {S}."""
        prefix = f"kragent: storage {self.storage}: "
        return [line[len(prefix):] for line in self.agent.log().splitlines() if line.startswith(prefix)]

    def drop_record(self, backup_id):
        """Deletes a backup's record as an older or hand-edited catalogue would lack it (agent stopped)."""
        with sqlite3.connect(self.catalogue) as db:
            assert db.execute("DELETE FROM backups WHERE id = ?", (backup_id,)).rowcount == 1
        db.close()

    def deface(self):
        (self.private / "etc" / "motd").write_text("defaced\n")
        (self.private / "extra").write_text("not in any backup\n")


def backup_files(storage):
    """{backup ID/file name: SHA-256} of every file of every backup folder, in data/ or in the quarantine."""
    files = {}
    for where in ("data", "quarantine"):
        for folder in sorted((storage / where).glob("*")) if (storage / where).exists() else []:
            for path in folder.iterdir():
                files[f"{folder.name}/{path.name}"] = hashlib.sha256(path.read_bytes()).hexdigest()
    return files


def copy_catalogue(node, target):
    """A consistent copy of the live catalogue, as a backup of the storage would hold it."""
    with sqlite3.connect(f"file:{node.catalogue}?mode=ro", uri=True) as source, sqlite3.connect(target) as copy:
        source.backup(copy)
    source.close()
    copy.close()


def make_node(agents, older_copy=None):
    """Makes the node's backups; with `older_copy`, copies the catalogue there after the first one."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {"NAME": "app"}) / "private"
    (private / "etc").mkdir()
    (private / "etc" / "motd").write_text("hello\n")
    (private / "data.bin").write_bytes(bytes(range(256)) * 64)
    (write_container(agent.root, 102, {"NAME": "web"}) / "private" / "index.html").write_text("<html/>\n")
    node = Node(agent.start())
    backup("localhost", "-e", "101")
    if older_copy:
        copy_catalogue(node, older_copy)
    (private / "etc" / "motd").write_text("second\n")
    (private / "new.txt").write_text("new\n")
    backup("-i", "localhost", "-e", "101")
    (private / "data.bin").unlink()
    backup("-i", "localhost", "-e", "101")
    backup("localhost", "-e", "102")
    node.tree = snapshot(node.private)
    with sqlite3.connect(f"file:{node.catalogue}?mode=ro", uri=True) as db:
        node.ids = [row[0] for row in db.execute("SELECT id FROM backups ORDER BY created, seq")]
    db.close()
    assert len(node.ids) == 4
    node.listing = restore("-l", "-f")
    assert node.listing.status == 0 and node.listing.stdout.count(b"BackupID: ") == 4
    node.files = backup_files(node.storage)
    return node


@pytest.fixture
def node(agents):
    return make_node(agents)


def assert_restores(node):
    """Restoring 101 gives back its newest backup's tree."""
    node.deface()
    result = restore("101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", node.ids[2])), b"", 0)
    assert diff(node.tree, snapshot(node.private)) == {}


def storage_names(node):
    """The storage folder's top-level names but the live catalogue's journal files, a set-aside catalogue's
    time replaced by STAMP."""
    return sorted(re.sub(STAMP, "STAMP", name) for name in os.listdir(node.storage)
                  if name not in ("catalogue.db-wal", "catalogue.db-shm"))


def listing_without(node, backup_id):
    """The undamaged storage's `krarestore -l -f` without one backup's record."""
    blocks = node.listing.stdout.split(b"\n\n")
    kept = [block for block in blocks if f"BackupID: {backup_id}\n".encode() not in block + b"\n"]
    assert len(kept) == len(blocks) - 1
    return node.listing._replace(stdout=b"\n\n".join(kept))


def delete_catalogue(node):
    for suffix in ("", "-wal", "-shm"):
        node.storage.joinpath("catalogue.db" + suffix).unlink(missing_ok=True)


def truncate_catalogue(node):
    # Page 1 (the schema) stays; the pages of the backups' table are gone.
    os.truncate(node.catalogue, 4096)


def overwrite_catalogue(node):
    with open(node.catalogue, "r+b") as file:
        file.write(b"\xa5" * 4096)


REBUILT = "the catalogue was rebuilt from the manifests of 4 backups"
SET_ASIDE = ("the catalogue is damaged (can't query {S}/catalogue.db: {why}); moved aside as "
             "{S}/catalogue.db.damaged-STAMP and rebuilt from the backups' manifests")


def logged(node):
    return [re.sub(STAMP, "STAMP", line).replace(str(node.storage), "{S}") for line in node.repair_lines()]


# Each damage is done with the agent stopped; the agent then starts again.
@pytest.mark.parametrize("damage, lines, aside", [
    (delete_catalogue, [REBUILT], False),
    (truncate_catalogue, [SET_ASIDE.format(why="database disk image is malformed", S="{S}"), REBUILT], True),
    (overwrite_catalogue, [SET_ASIDE.format(why="file is not a database", S="{S}"), REBUILT], True),
], ids=["deleted", "truncated", "overwritten"])
def test_a_lost_or_damaged_catalogue_is_rebuilt_at_start(node, damage, lines, aside):
    node.agent.stop()
    damage(node)
    node.agent.start()
    assert restore("-l", "-f") == node.listing
    assert logged(node) == lines
    assert storage_names(node) == ["catalogue.db"] + (["catalogue.db.damaged-STAMP"] if aside else []) + ["data"]
    assert backup_files(node.storage) == node.files
    assert_restores(node)


def test_a_catalogue_damaged_while_the_agent_runs_is_rebuilt_at_its_next_use(node):
    # Folds the journal into the file, so that the damage is all the agent finds there.
    with sqlite3.connect(node.catalogue) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    overwrite_catalogue(node)
    assert restore("-l", "-f") == node.listing
    assert logged(node) == [SET_ASIDE.format(why="file is not a database", S="{S}"), REBUILT]
    assert backup_files(node.storage) == node.files
    assert_restores(node)
    node.restart()
    assert restore("-l", "-f") == node.listing


def test_an_older_catalogue_gets_the_newer_backups_listed_again(agents, tmp_path):
    node = make_node(agents, older_copy=tmp_path / "older.db")
    node.agent.stop()
    delete_catalogue(node)
    shutil.copy(tmp_path / "older.db", node.catalogue)
    node.agent.start()
    assert restore("-l", "-f") == node.listing
    assert logged(node) == [f"backup {backup_id} was missing from the catalogue; listed again from its manifest"
                            for backup_id in node.ids[1:]]
    assert storage_names(node) == ["catalogue.db", "data"]
    assert backup_files(node.storage) == node.files
    assert_restores(node)


def test_a_lost_manifest_of_a_listed_backup_is_written_again(node):
    manifest = node.folder(node.ids[2]) / "manifest"
    manifest.unlink()
    assert restore("-l", "-f") == node.listing
    assert_restores(node)
    node.restart()
    assert logged(node) == ["manifests written for 1 backups"]
    assert manifest.exists()
    # The new manifest serves a rebuild as the lost one would have.
    node.agent.stop()
    delete_catalogue(node)
    node.agent.start()
    assert restore("-l", "-f") == node.listing
    assert_restores(node)


def spoil(text):
    """A manifest with one byte of a value changed."""
    return text.replace(b"\ntitle web\n", b"\ntitle wEb\n")


# How the unlisted backup folder's manifest is spoiled, and why the agent then can't list it again.
@pytest.mark.parametrize("spoiled, why", [
    (spoil, "the manifest is damaged (its digest does not match)"),
    (lambda text: text[:text.rindex(b"sha256 ")], "the manifest is incomplete (it has no digest line)"),
    (None, "it has no manifest"),
    ("another", "the manifest is that of backup {full}"),
], ids=["damaged", "truncated", "missing", "another backup's"])
def test_an_unlisted_backup_folder_without_a_valid_manifest_goes_to_the_quarantine(node, spoiled, why):
    victim = node.ids[3]
    manifest = node.folder(victim) / "manifest"
    node.agent.stop()
    node.drop_record(victim)
    if spoiled is None:
        manifest.unlink()
    elif spoiled == "another":
        shutil.copy(node.folder(node.ids[0]) / "manifest", manifest)
    else:
        manifest.write_bytes(spoiled(manifest.read_bytes()))
    files = backup_files(node.storage)
    node.agent.start()

    why = why.format(full=node.ids[0])
    assert logged(node) == [f"the backup folder data/{victim} is listed nowhere and {why}; moved to "
                            f"{{S}}/quarantine/{victim}"]
    assert storage_names(node) == ["catalogue.db", "data", "quarantine"]
    assert backup_files(node.storage) == files
    assert restore("-l", "-f") == listing_without(node, victim)
    # Nothing of it is restored.
    index = node.agent.root / "containers" / "102" / "private" / "index.html"
    index.write_text("defaced\n")
    assert restore("102") == (b"", b"Can't find backup for container 102\nNo suitable backup to restore.\n\n", 1)
    assert index.read_text() == "defaced\n"
    assert_restores(node)


@pytest.mark.parametrize("restart", [False, True], ids=["agent running", "agent restarted"])
def test_a_chain_whose_base_data_was_deleted_is_not_restored(node, restart):
    shutil.rmtree(node.folder(node.ids[0]))
    if restart:
        node.restart()
    node.deface()
    before = snapshot(node.private)
    result = restore("101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        f"Restore container: 101 from {node.ids[2]}...\n".encode(),
        f"Restore failed: the entry index {node.folder(node.ids[0])}/index.db is missing\n"
        "Restore operation failed.\n".encode(), 2)
    assert diff(before, snapshot(node.private)) == {}
    assert backup_files(node.storage) == {k: v for k, v in node.files.items() if not k.startswith(node.ids[0])}
    # The record stays: the data may come back (from a copy of the storage).
    assert restore("-l", "-f") == node.listing


def copy_backup(storage, source, backup_id):
    """A copy of a full backup's folder under another ID, with a manifest that says so."""
    target = storage / "data" / backup_id
    shutil.copytree(storage / "data" / source, target)
    text = (target / "manifest").read_bytes().decode()
    body = text[:text.rindex("sha256 ")].replace(source, backup_id)
    (target / "manifest").write_text(body + "sha256 " + hashlib.sha256(body.encode()).hexdigest() + "\n")


def test_an_agent_killed_while_it_rebuilds_the_catalogue_rebuilds_it_at_its_next_start(node):
    node.agent.stop()
    source = node.ids[3]
    copies = [f"{source[:-8]}{n:08x}" for n in range(300)]
    for backup_id in copies:
        copy_backup(node.storage, source, backup_id)
    delete_catalogue(node)
    started = time.monotonic()
    node.agent.start()
    opening = time.monotonic() - started
    listing = restore("-l", "-f")
    assert listing.status == 0 and listing.stdout.count(b"BackupID: ") == 304
    files = backup_files(node.storage)

    for fraction in (0.1, 0.3, 0.5, 0.7, 0.9):
        node.agent.stop()
        delete_catalogue(node)
        with open(node.agent.log_path, "ab") as log:
            killed = subprocess.Popen(node.agent.command(), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        time.sleep(opening * fraction)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        node.agent.start()
        assert restore("-l", "-f") == listing, fraction
        assert backup_files(node.storage) == files
    assert_restores(node)
