"""Backups kept on an SMB share served by a real smbd: every command through krabackup and krarestore, a remote
storage server whose folder is a share, and the faults a network share brings (a refused login, an unreachable
server, a server that stops mid-backup or mid-restore, a read-only share, two agents writing at once)."""

import hashlib
import os
import shutil
import tempfile
import subprocess
import threading
from pathlib import Path

import pytest

from agents import kragent, write_container
from faults import FaultWhen
from progress_text import without_progress
from smb_server import GID, UID, SmbServer
from storage_folder import StorageFolder
from test_restore import assert_whole, damage, make_node, private
from tools import backup, job_lines, restore, run_tool
from tree_snapshot import snapshot

SMB_HOST = "127.0.0.40"
DONE = b"Operation was completed successfully.\n"


@pytest.fixture(scope="module")
def smb():
    """One Samba server for the module, on the standard port, so that shares are named //HOST/SHARE."""
    folder = Path(tempfile.mkdtemp(prefix="smb", dir="/tmp"))
    os.chmod(folder, 0o711)
    server = SmbServer(folder / "srv", host=SMB_HOST, port=445)
    server.start()
    yield server
    server.stop()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def share(smb, agents, request):
    """A folder of the share for this test: its name as the tools take it, and the local folder behind it."""
    if not smb.pids():
        smb.restart()
    agents.secrets.add(smb.password)
    name = request.node.name.split("[")[0][-40:]
    return f"{smb.url}/{name}", Path(smb.share_path) / name


def set_folder(smb, url, node="localhost", *args, password=None):
    result = run_tool("krabackup", ["--set-folder", "--backup-folder-path", url, "--backup-folder-login", smb.user,
                                    "--backup-folder-passwd", password or smb.password, *args, node])
    assert result == (b"", b"", 0)


def catalogue(agent, url):
    """The agent's local catalogue of a share."""
    return StorageFolder(agent.root / "share-catalogues" / hashlib.sha256(url.encode()).hexdigest()[:32])


def data_folders(behind):
    data = behind / "data"
    return sorted(os.listdir(data)) if data.exists() else []


def nothing_local(agent):
    """Nothing of a share's backups went to a local folder: not to the node's own, not to a folded path."""
    assert StorageFolder(agent.root / "backups").backups() == []
    assert not Path("/", SMB_HOST).exists()


def test_every_command_works_on_a_share(agents, smb, share):
    url, behind = share
    agent = make_node(agents)
    set_folder(smb, url)
    hosts = private(agent, 101) / "etc" / "hosts"
    backup("localhost")
    hosts.write_text("second\n")
    backup("-i", "localhost", "-e", "101")
    hosts.write_text("third\n")
    backup("--Tdiff", "localhost", "-e", "101")
    before = snapshot(private(agent, 101))
    records = catalogue(agent, url).backups()
    [web] = [r["id"] for r in records if r["veid"] == "102"]
    full, incremental, differential = (r["id"] for r in records if r["veid"] == "101")
    assert data_folders(behind) == sorted(r["id"] for r in records)
    assert all((behind / "data" / r["id"] / "manifest").is_file() for r in records)
    nothing_local(agent)

    listing = restore("-l", "-f")
    assert listing.status == 0 and all(r["id"].encode() in listing.stdout for r in records), listing
    browsed = restore("--browse", full, "-d", "/etc")
    assert browsed.status == 0 and b"hosts" in browsed.stdout, browsed
    config = restore("--print-ct-config", full)
    assert (config.stderr, config.status) == (b"", 0) and b"ct101.example" in config.stdout

    damage(private(agent, 101))
    result = restore("101")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", differential)), b"", 0)
    assert_whole(private(agent, 101), before)
    result = restore("101:205")
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", differential)), b"", 0)
    assert_whole(private(agent, 205), before)
    assert restore("101", "-b", incremental, "--files", "/etc/hosts") == (
        b"", f"Restore environment 101 from backup: {incremental}\n".encode() + DONE, 0)
    assert hosts.read_text() == "second\n"

    result = restore("-r", full)
    assert result.status == 2 and f"backup {full} can't be removed".encode() in result.stderr, result
    assert restore("-r", differential, web).status == 0
    assert data_folders(behind) == sorted([full, incremental])
    assert [r["id"] for r in catalogue(agent, url).backups()] == [full, incremental]

    checked = kragent("--root", agent.root, "storage", "check", "--read-data")
    assert (checked.stdout, checked.returncode) == (
        f"Storage {url}: 2 backups checked with their data, no problems found.\n", 0), checked
    nothing_local(agent)


def storage_server(agents, secret):
    """Another node's agent with the user admin, and the address that logs in to it."""
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    return remote, f"admin:{secret}@{remote.ip}"


def test_a_remote_storage_server_keeps_its_backups_on_a_share(agents, smb, share):
    url, behind = share
    local = make_node(agents)
    remote, address = storage_server(agents, "st0rage-pw")
    set_folder(smb, url, "localhost", "--storage", address)
    before = snapshot(private(local, 101))
    backup("--storage", address, "localhost", "-e", "101")
    [record] = catalogue(remote, url).backups()
    assert data_folders(behind) == [record["id"]]
    damage(private(local, 101))
    result = restore("101", "--storage", address)
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", record["id"])), b"", 0)
    assert_whole(private(local, 101), before)
    # A share given for one run only: its login travels with the backup to the storage server.
    once = url + "/once"
    backup("--storage", address, "--backup-folder-path", once, "--backup-folder-login", smb.user,
           "--backup-folder-passwd", smb.password, "localhost", "-e", "102")
    [record] = catalogue(remote, once).backups()
    assert data_folders(behind / "once") == [record["id"]]
    nothing_local(remote)


def test_a_one_run_share_path_with_spaces_and_accents(agents, smb, share):
    url, behind = share
    agent = make_node(agents)
    path = url + "/bäck ups/ü"
    backup("--backup-folder-path", path, "--backup-folder-login", smb.user, "--backup-folder-passwd", smb.password,
           "localhost", "-e", "102")
    [record] = catalogue(agent, path).backups()
    assert data_folders(behind / "bäck ups" / "ü") == [record["id"]]
    # The backslash form names the same folder.
    set_folder(smb, path.replace("/", "\\"))
    listing = restore("-l", "-f")
    assert listing.status == 0 and record["id"].encode() in listing.stdout, listing
    nothing_local(agent)


def test_refused_and_unreachable_shares_fail_with_their_line(agents, smb, share):
    url, behind = share
    agent = make_node(agents)
    agents.secrets.add("not-the-password")
    refused = f"the share {smb.url} refused the login of {smb.user}"
    cases = [
        # A wrong password is refused each time, never taken as a guest, and nothing of it is kept.
        *[(url, "not-the-password", refused)] * 3,
        (f"//{SMB_HOST}/nosuch/bk", None, f"the share //{SMB_HOST}/nosuch does not exist"),
        ("//127.0.0.41/share/bk", None, "can't reach the SMB server 127.0.0.41:445: "),
    ]
    for path, password, line in cases:
        set_folder(smb, path, password=password)
        result = run_tool("krabackup", ["-q", "localhost", "-e", "101"])
        assert result.status == 2, (path, result)
        assert result.stderr.startswith(f"Backup operation for node 'hn1' failed: {line}".encode()), (path, result)
        listing = restore("-l")
        assert listing.status == 2 and line.encode() in listing.stderr, (path, listing)
    nothing_local(agent)
    assert data_folders(behind) == []
    # Once the password is right, the next request gets in.
    set_folder(smb, url)
    backup("localhost", "-e", "102")
    assert len(data_folders(behind)) == 1


def big_container(agent, ctid, megabytes):
    folder = agent.root / "containers" / str(ctid) / "private"
    for i in range(megabytes // 4):
        (folder / f"blob{i}").write_bytes(os.urandom(4 << 20))


def archive_begun(behind):
    """A pending backup on the share has written part of its archive."""
    for pending in (behind / "data").glob(".pending-*"):
        if any(f.stat().st_size > (1 << 20) for f in pending.glob("archive.*")):
            return True
    return False


def restore_begun(agent, ctid):
    """A restore has written files of the container's new tree."""
    return any((agent.root / "containers").glob(f".restoring-{ctid}-*/private/blob*"))


def test_a_server_that_stops_mid_backup_or_mid_restore_leaves_nothing_half_done(agents, smb, share):
    url, behind = share
    agent = make_node(agents)
    big_container(agent, 101, 80)
    set_folder(smb, url)
    backup("localhost", "-e", "102")
    [kept] = catalogue(agent, url).backups()

    # Stopped mid-backup: the backup fails and nothing of it is listed.
    killer = FaultWhen(lambda: archive_begun(behind), smb.kill)
    result = run_tool("krabackup", ["-q", "-C3", "localhost", "-e", "101"])
    killer.finish()
    assert result.status == 2 and result.stderr.startswith(
        b"Backup operation for node 'hn1' failed: can't back up container 101: "), result
    smb.restart()
    # The next request works and lists nothing partial; the next backup clears the pending folder.
    assert [r["id"] for r in catalogue(agent, url).backups()] == [kept["id"]]
    backup("localhost", "-e", "102")
    records = catalogue(agent, url).backups()
    assert len(records) == 2 and data_folders(behind) == sorted(r["id"] for r in records)

    # Stopped mid-restore: the container stays as it was.
    backup("-Cn", "localhost", "-e", "101")
    (private(agent, 101) / "blob0").write_bytes(b"changed")
    before = snapshot(private(agent, 101))
    killer = FaultWhen(lambda: restore_begun(agent, 101), smb.kill)
    result = restore("101")
    killer.finish()
    assert result.status != 0, result
    assert_whole(private(agent, 101), before)
    smb.restart()


@pytest.fixture
def small_share_folder(share):
    """The test's share folder on a 6 MB file system of its own (tmpfs; needs the right to mount)."""
    url, behind = share
    behind.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m,mode=0700", "tmpfs", str(behind)]).returncode != 0:
        pytest.skip("can't mount a small file system here")
    os.chown(behind, UID, GID)
    yield url, behind
    subprocess.run(["umount", "-l", str(behind)])


def test_a_full_share_fails_the_backup_and_leaves_nothing(agents, smb, small_share_folder):
    url, behind = small_share_folder
    agent = make_node(agents)
    big_container(agent, 101, 12)
    set_folder(smb, url)
    result = run_tool("krabackup", ["-q", "-Cn", "localhost", "-e", "101"])
    assert result.stderr == (f"Backup operation for node 'hn1' failed: can't back up container 101: the share "
                             f"{smb.url} is full\n").encode(), result
    assert result.status == 2
    assert catalogue(agent, url).backups() == [] and data_folders(behind) == []


def test_a_read_only_share_refuses_the_backup(agents, smb, share):
    url, behind = share
    agent = make_node(agents)
    set_folder(smb, url)
    backup("localhost", "-e", "102")
    smb.set_read_only(True)
    smb.restart()  # read-only takes effect for new connections
    try:
        result = run_tool("krabackup", ["-q", "localhost", "-e", "102"])
        assert result.status != 0 and b"failed" in result.stderr, result
        assert len(catalogue(agent, url).backups()) == 1
        assert restore("-l").status == 0
    finally:
        smb.set_read_only(False)
        smb.restart()


def test_two_agents_back_up_to_the_same_share_at_once(agents, smb, share):
    url, behind = share
    local = make_node(agents)
    other, address = storage_server(agents, "0ther-pw")
    for ctid in (301, 302):
        (write_container(other.root, ctid, {"NAME": f"other{ctid}"}) / "private" / "f").write_bytes(
            os.urandom(1 << 20))
    set_folder(smb, url)
    set_folder(smb, url, "localhost", "--storage", address)
    big_container(local, 101, 8)

    results = {}
    runs = [threading.Thread(target=lambda: results.update(local=run_tool("krabackup", ["-q", "localhost"]))),
            threading.Thread(target=lambda: results.update(other=run_tool(
                "krabackup", ["-q", "--storage", address, address])))]
    for run in runs:
        run.start()
    for run in runs:
        run.join()
    assert all(r.status == 0 for r in results.values()), results
    # Each agent lists the other's backups too, at its next request.
    listed = [restore("-l"), restore("-l", "--storage", address)]
    for listing in listed:
        assert listing.status == 0 and len(listing.stdout.splitlines()) == 5, listing
    mine = catalogue(local, url).backups()
    theirs = catalogue(other, url).backups()
    assert sorted(r["id"] for r in mine) == sorted(r["id"] for r in theirs) == data_folders(behind)
    assert sorted(r["veid"] for r in mine) == ["101", "102", "301", "302"]
    # What one removes disappears from the other's listing at its next request.
    [gone] = [r["id"] for r in mine if r["veid"] == "102"]
    assert restore("-r", gone, "--storage", address).status == 0
    listing = restore("-l", "-f")
    assert listing.status == 0 and gone.encode() not in listing.stdout
    assert gone not in [r["id"] for r in catalogue(local, url).backups()] + data_folders(behind)
    checked = kragent("--root", local.root, "storage", "check", "--read-data")
    assert checked.returncode == 0, checked
