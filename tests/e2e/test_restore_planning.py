"""krarestore planning the restore of containers: every message that ends the run before anything is restored,
the targets --force leaves out, and how targets, names, exclusions and backup IDs are resolved."""

import os
import shutil

import pytest

from agents import write_container
from progress_text import without_progress
from storage_folder import StorageFolder
from tools import backup, case_id, job_lines, restore


def make_node(agents):
    """Containers 1 (service), 101, 102 (named web) and 103; backups of 101 and 102 only."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 1, {"NAME": "service"})
    for ctid, config in ((101, {}), (102, {"NAME": "web"}), (103, {"NAME": "db"})):
        (write_container(agent.root, ctid, config) / "private" / "f").write_text(f"{ctid}\n")
    agent.start()
    backup("localhost", "-e", "101", "102")
    return agent


def missing(name):
    return f"Can't find backup for container {name}\nNo suitable backup to restore.\n\n".encode()


PLANNING_FAILURES = [
    (["-e", "1"], b"Cannot restore Service Container.\n"),
    (["1"], b"Cannot restore Service Container.\n"),
    (["service"], b"Cannot restore Service Container.\n"),
    (["101:1"], b"Cannot restore Service Container.\n"),
    (["-e", "nosuch"], b"There are no Containers to restore.\n"),
    (["-e", "101", "-x", "101"], b"There are no Containers to restore.\n"),
    (["-e", "web", "-x", "102"], b"There are no Containers to restore.\n"),
    (["-e", "999"], missing("#999")),
    (["103"], missing("103")),
    (["db"], missing("103")),
    (["-e", "101", "103", "999"], missing("103")),
    (["101:102"], b"Restoring existing Container from a backup of another Container is not supported.\n"),
    (["-B", "-e", "nope"], b"Backup nope info is not available.\n"),
    (["-B", "-e", "nope", "other"], b"Backup nope info is not available.\n"),
    (["101", "-b", "nope"], b"Restore environment 101 from backup: nope\nBackup nope info is not available.\n"),
]


@pytest.mark.parametrize("args, stderr", PLANNING_FAILURES, ids=[case_id(c[0]) for c in PLANNING_FAILURES])
def test_planning_failures_end_the_run_before_any_restore(agents, args, stderr):
    agent = make_node(agents)
    (agent.root / "containers" / "101" / "private" / "f").write_text("changed\n")
    assert restore(*args) == (b"", stderr, 1)
    assert (agent.root / "containers" / "101" / "private" / "f").read_text() == "changed\n"


def test_no_backups_at_all(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {})
    agent.start()
    assert restore("101") == (b"", b"No backups to restore.\n", 1)
    assert restore("-e", "101", "102") == (b"", b"No backups to restore.\n", 1)
    assert restore("-B", "-e", "x1") == (b"", b"Backup x1 info is not available.\n", 1)


def test_force_warns_about_targets_without_backups_and_restores_the_rest(agents):
    agent = make_node(agents)
    records = {r["veid"]: r["id"] for r in StorageFolder(agent.root / "backups").backups()}
    result = restore("-e", "999", "103", "102", "nosuch", "--force")
    # Local containers are planned before missing ones; unplanned words are reported after the jobs.
    assert result.stdout == job_lines(("102", records["102"]))
    assert without_progress(result.stderr) == (b"Can't find backup for container 103 [ignored]\n"
                                               b"Can't find backup for container #999 [ignored]\n"
                                               b"Can't restore container: nosuch\n")
    # The targets left out fail the run, after the others were restored.
    assert result.status == 2

    # Every target left out: nothing was restored.
    assert restore("-e", "999", "--force") == (b"", b"Can't find backup for container #999 [ignored]\n", 2)
    # Without --force an unplanned word does not stop the others either, but fails the run.
    result = restore("-e", "nosuch", "101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", records["101"])), b"Can't restore container: nosuch\n", 2)


def test_backup_ids_with_exclusions_force_and_new_container_ids(agents):
    agent = make_node(agents)
    records = {r["veid"]: r["id"] for r in StorageFolder(agent.root / "backups").backups()}
    result = restore("-B", "-e", records["101"], records["102"], "-x", records["101"])
    # A job from a backup ID is named by the backup's title.
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("web", records["102"])), b"", 0)

    result = restore("-B", "-e", "nope", f"{records['101']}:301", "--force")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", records["101"])), b"Backup nope info is not available [ignored]\n", 2)
    assert (agent.root / "containers" / "301" / "private" / "f").read_text() == "101\n"

    # -b restores the container named, from that backup only when it is that container's.
    (agent.root / "containers" / "102" / "private" / "f").write_text("changed\n")
    result = restore("web", "-b", records["102"])
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("web", records["102"])), f"Restore environment web from backup: {records['102']}\n".encode(), 0)
    assert (agent.root / "containers" / "102" / "private" / "f").read_text() == "102\n"
    for word, ctid in (("103", 103), ("db", 103), ("999", 999)):
        result = restore(word, "-b", records["102"])
        assert (result.stdout, without_progress(result.stderr), result.status) == (
            f"Restore container: web from {records['102']}...\n".encode(),
            f"Restore environment {word} from backup: {records['102']}\n"
            f"Restore failed: backup {records['102']} is not a backup of container {ctid}\n"
            "Restore operation failed.\n".encode(), 2)
    assert (agent.root / "containers" / "103" / "private" / "f").read_text() == "103\n"
    assert sorted(os.listdir(agent.root / "containers")) == ["1", "101", "102", "103", "301"]


def test_a_deleted_container_by_the_title_of_its_backup(agents):
    agent = make_node(agents)
    records = {r["veid"]: r["id"] for r in StorageFolder(agent.root / "backups").backups()}
    shutil.rmtree(agent.root / "containers" / "102")
    result = restore("-e", "web")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("web", records["102"])), b"", 0)
    assert (agent.root / "containers" / "102" / "private" / "f").read_text() == "102\n"


def test_a_backup_made_on_another_node_is_not_used_for_a_missing_container(agents):
    agent = make_node(agents)
    storage = StorageFolder(agent.root / "backups")
    storage.seed([{"id": "elsewhere-300", "veid": "300", "title": "ct300", "source_eid": "eid-300",
                   "parent_eid": "another-node", "created": 1700000000, "size": 1}])
    assert restore("-e", "300") == (b"", missing("#300"), 1)
    assert restore("-e", "ct300") == (b"", missing("#300"), 1)


def test_a_custom_storage_folder_for_containers_but_not_for_backup_ids(agents, tmp_path):
    agent = make_node(agents)
    folder = tmp_path / "custom"
    backup("--backup-folder-path", str(folder), "localhost", "-e", "103")
    [record] = StorageFolder(folder).backups()
    (agent.root / "containers" / "103" / "private" / "f").write_text("changed\n")

    result = restore("103", "--backup-folder-path", str(folder))
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("103", record["id"])), b"", 0)
    assert (agent.root / "containers" / "103" / "private" / "f").read_text() == "103\n"
    # A backup ID is looked up in the storage server's own folder.
    assert restore("-B", "-e", record["id"], "--backup-folder-path", str(folder)) == (
        b"", f"Backup {record['id']} info is not available.\n".encode(), 1)
