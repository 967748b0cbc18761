"""A backup interrupted by Ctrl-C or by the agent's death leaves nothing listed and nothing behind."""

import os
import signal
import subprocess
import time

import pytest

from agents import write_container
from storage_folder import StorageFolder
from terminal import TerminalRun
from tools import bin_dir, run_tool


def big_container(root, megabytes):
    """Random hex text: compressing it takes time at every level (random bytes would pass through zstd at
    disk speed), so that a backup of it is still running when a test interrupts it."""
    private = write_container(root, 101, {}) / "private"
    for i in range(megabytes // 4):
        (private / f"blob{i}").write_bytes(os.urandom(2 << 20).hex().encode())
    return private


def assert_clean(storage):
    """Every listed backup has its data and nothing else is in the data folder."""
    listed = [record["id"] for record in storage.backups()]
    assert storage.data_folders() == sorted(listed)
    for backup_id in listed:
        assert storage.archive(backup_id).exists()


def run_in_background(args):
    return subprocess.Popen([str(bin_dir() / "krabackup"), *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def test_ctrl_c_cancels_the_backup_and_lists_nothing(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    big_container(agent.root, 200)
    agent.start()
    run = TerminalRun("krabackup", ["-C3", "localhost"])
    try:
        # At its first progress, not a while after it starts: with many cores the whole backup takes less
        # than half a second.
        assert run.read_until(b"* Backing up container 101")
        status, seconds = run.interrupt_after(b"% |")
        assert seconds < 5
    finally:
        run.close()
    assert status == 2
    assert b"Backup operation for node 'hn1' failed: request cancelled" in run.output
    assert agent.wait_for_log("backup cancelled")
    storage = StorageFolder(agent.root / "backups")
    assert storage.backups() == []
    time.sleep(0.5)
    assert storage.data_folders() == []


@pytest.mark.slow
def test_an_agent_killed_at_any_moment_leaves_no_partial_backup(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    big_container(agent.root, 120)
    agent.start()
    storage = StorageFolder(agent.root / "backups")
    begun = time.monotonic()
    assert run_tool("krabackup", ["-q", "-C3", "localhost"]).status == 0
    duration = time.monotonic() - begun
    points = 10
    for point in range(1, points + 1):
        process = run_in_background(["-q", "-i" if point % 2 else "--Tdiff", "-C3", "localhost"])
        time.sleep(duration * point / (points + 1))
        agent.process.send_signal(signal.SIGKILL)
        agent.process.wait()
        process.wait(timeout=30)
        agent.start()
        assert_clean(storage)
        (agent.root / "containers" / "101" / "private" / f"blob{point}").write_bytes(os.urandom(1 << 20))
    before = len(storage.backups())
    assert run_tool("krabackup", ["-q", "-i", "localhost"]).status == 0
    assert len(storage.backups()) == before + 1
    assert_clean(storage)


@pytest.fixture
def small_disk(tmp_path):
    """A 6 MB file system of its own (tmpfs; needs the right to mount, which root has here)."""
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", str(mount_point)]).returncode != 0:
        pytest.skip("can't mount a small file system here")
    yield mount_point
    subprocess.run(["umount", "-l", str(mount_point)])


def test_a_full_disk_fails_the_backup_and_leaves_nothing(agents, small_disk):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    big_container(agent.root, 12)
    agent.start()
    folder = small_disk / "store"
    result = run_tool("krabackup", ["-q", "-C0", "--backup-folder-path", str(folder), "localhost"])
    assert result.stdout == b"Starting backup operation for node 'hn1'...\n"
    assert result.stderr.startswith(b"Backup operation for node 'hn1' failed: can't back up container 101: ")
    assert b"No space left on device" in result.stderr
    assert result.status == 2
    storage = StorageFolder(folder)
    assert storage.backups() == [] and storage.data_folders() == []

    # The space is free again: a container that fits lands.
    for blob in (agent.root / "containers" / "101" / "private").iterdir():
        if blob.name != "blob0":
            blob.unlink()
    assert run_tool("krabackup", ["-q", "-C0", "--backup-folder-path", str(folder), "localhost"]).status == 0
    assert len(storage.backups()) == 1
