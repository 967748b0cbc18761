"""The agent's restores, environment query and move against real agents, through agent_probe, on backups
that the real krabackup made: a container restored in place or again after its deletion, a restore under a
new environment ID followed by the query and the move, a remote storage server streaming the data, a cancel
and a killed agent mid-restore leaving the container as it was, and files put back into a live container."""

import os
import select
import shutil
import signal
import sqlite3
import stat
import subprocess
import time

import pytest

from agents import TEST_BIN, write_container
from storage_folder import StorageFolder
from tools import run_tool
from tree_snapshot import diff, snapshot

LOCAL_STORAGE = "\\\\.\\pipe\\krlnpipe.sock"
GUARD = 120


def fill_tree(private):
    """Every kind of entry a container holds, with owners, modes, times and extended attributes of its own."""
    (private / "etc").mkdir()
    (private / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    os.chmod(private / "etc" / "hosts", 0o640)
    os.chown(private / "etc" / "hosts", 1234, 5678)
    (private / "etc" / "shadow").write_text("root:x:1::::::\n")
    os.chmod(private / "etc" / "shadow", 0o600)
    (private / "bin").mkdir()
    (private / "bin" / "tool").write_bytes(os.urandom(70000))
    os.chmod(private / "bin" / "tool", 0o4755)
    os.link(private / "bin" / "tool", private / "bin" / "tool-link")
    os.symlink("../etc/hosts", private / "bin" / "hosts.link")
    os.symlink("/nowhere", private / "dangling")
    with open(private / "sparse", "wb") as sparse:
        sparse.seek(10 << 20)
        sparse.write(b"end")
    os.mkfifo(private / "fifo")
    os.mknod(private / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.setxattr(private / "etc" / "hosts", "user.origin", b"restore test")
    (private / "empty").mkdir(mode=0o711)
    os.chown(private / "empty", 42, 43)
    old = time.time() - 86400 * 30
    os.utime(private / "etc" / "shadow", (old, old))
    os.utime(private / "empty", (old, old))


@pytest.fixture
def node(agents):
    """The local node hn1 with container 101 (a full tree, ve.conf with VEID) and 102, backed up once."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    fill_tree(write_container(agent.root, 101, {"VEID": "101", "NAME": "web", "ONBOOT": "yes"}) / "private")
    (write_container(agent.root, 102, {"NAME": "db"}) / "private" / "data").write_text("db\n")
    agent.start()
    assert backup("-q", "localhost", "-e", "101").status == 0
    return agent


def backup(*args):
    return run_tool("krabackup", list(args))


def latest_backup(root):
    return StorageFolder(root / "backups").backups()[-1]["id"]


def root_eid(agent):
    return agent.probe("login").login["root_eid"]


def environments(agent):
    """{CTID: EID} of the node's containers."""
    envs = agent.probe("get_environments").success["envs"]["envs"]
    return {env["text"]: env["eid"] for env in envs if env["type"] == "calvento"}


def restore(agent, backup_id, *args, ctid="101"):
    """Restores over (or as) container `ctid`; None for a restore under a new EID, given in args."""
    named = ["--ctid", ctid] if ctid else []
    return agent.probe("restore", backup_id, root_eid(agent), *args, *named, timeout=GUARD)


def container(agent, ctid):
    return agent.root / "containers" / str(ctid)


def leftovers(agent):
    return sorted(name for name in os.listdir(agent.root / "containers") if name.startswith("."))


def leftovers_once_old_trees_are_gone(agent):
    """What is left beside the containers once the agent has removed, in the background, the old trees that
    restores swapped out (bounded wait)."""
    deadline = time.monotonic() + 10
    while leftovers(agent) and time.monotonic() < deadline:
        time.sleep(0.05)
    return leftovers(agent)


def damage(private):
    (private / "etc" / "hosts").write_text("damaged\n")
    (private / "bin" / "tool").unlink()
    (private / "added").write_text("not in the backup\n")
    os.chmod(private / "etc", 0o700)
    shutil.rmtree(private / "empty")


def test_restore_in_place_brings_the_tree_back_whole(node):
    before = snapshot(container(node, 101) / "private")
    config = (container(node, 101) / "ve.conf").read_text()
    eids = environments(node)
    damage(container(node, 101) / "private")
    (container(node, 101) / "ve.conf").write_text('VEID="101"\nNAME="changed"\n')

    result = restore(node, latest_backup(node.root), "--progress")
    assert result.rc == 0, result
    assert diff(before, snapshot(container(node, 101) / "private")) == {}
    # The configuration comes back as the backup stored it: its KEY="value" lines in key order.
    assert sorted((container(node, 101) / "ve.conf").read_text().splitlines()) == sorted(config.splitlines())
    assert environments(node) == eids
    assert any(line.startswith("progress ") for line in result.lines)
    assert leftovers_once_old_trees_are_gone(node) == []


def test_restore_without_progress_sends_no_progress_events(node):
    result = restore(node, latest_backup(node.root))
    assert result.rc == 0, result
    assert [line for line in result.lines if line.startswith("progress ")] == []


def test_a_deleted_container_comes_back_with_its_id_and_eid(node):
    before = snapshot(container(node, 101) / "private")
    eid = environments(node)["101"]
    shutil.rmtree(container(node, 101))
    assert "101" not in environments(node)

    result = restore(node, latest_backup(node.root))
    assert result.rc == 0, result
    assert diff(before, snapshot(container(node, 101) / "private")) == {}
    assert environments(node)["101"] == eid


def test_a_deleted_container_whose_id_another_holds_is_not_restored(node):
    backup_id = latest_backup(node.root)
    shutil.rmtree(container(node, 101))
    # Another environment takes the free CTID.
    other = "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10"
    assert restore(node, backup_id, other, ctid=None).rc == 0
    assert environments(node)["101"] == other
    (container(node, 101) / "private" / "mark").write_text("other\n")
    result = restore(node, backup_id)
    assert result.error == (-9, "container 101 exists and is not the backed-up container")
    assert (container(node, 101) / "private" / "mark").read_text() == "other\n"
    assert leftovers(node) == []


def test_a_new_eid_makes_a_new_container_that_the_query_finds_and_the_move_renumbers(node):
    before = snapshot(container(node, 101) / "private")
    new_eid = "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10"
    result = restore(node, latest_backup(node.root), new_eid, ctid=None)
    assert result.rc == 0, result
    # 101 is taken: the lowest free ID from 100 up.
    assert diff(before, snapshot(container(node, 100) / "private")) == {}
    assert 'VEID="100"' in (container(node, 100) / "ve.conf").read_text()
    [found] = node.probe("get_env_info", new_eid).success["envs"]["envs"]
    assert (found["eid"], found["text"], found["config"]["values"]["VEID"]) == (new_eid, "100", "100")

    assert node.probe("move_env", new_eid, "250").rc == 0
    assert not container(node, 100).exists()
    assert diff(before, snapshot(container(node, 250) / "private")) == {}
    assert 'VEID="250"' in (container(node, 250) / "ve.conf").read_text()
    [found] = node.probe("get_env_info", new_eid).success["envs"]["envs"]
    assert (found["text"], found["config"]["values"]["VEID"]) == ("250", "250")
    assert environments(node)["250"] == new_eid and "100" not in environments(node)
    # The old CTID is free again and gets an EID of its own.
    write_container(node.root, 100, {})
    assert environments(node)["100"] != new_eid


@pytest.mark.parametrize("veid, error", [
    ("102", (-9, "container 102 already exists")),
    ("1", (-9, "invalid container ID \"1\"")),
    ("0", (-9, "invalid container ID \"0\"")),
    ("-5", (-9, "invalid container ID \"-5\"")),
    ("0101", (-9, "invalid container ID \"0101\"")),
])
def test_a_move_to_a_taken_or_invalid_id_is_refused(node, veid, error):
    eid = environments(node)["101"]
    assert node.probe("move_env", eid, veid).error == error
    assert environments(node)["101"] == eid
    assert (container(node, 101) / "ve.conf").read_text().startswith('VEID="101"')


def test_get_env_info_returns_the_named_environments_only(node):
    eids = environments(node)
    found = node.probe("get_env_info", eids["102"], "00000000-0000-0000-0000-000000000000").success
    assert [env["text"] for env in found["envs"]["envs"]] == ["102"]


def test_each_backup_of_a_chain_restores_its_own_state(node):
    private = container(node, 101) / "private"
    states = {latest_backup(node.root): snapshot(private)}
    time.sleep(1.1)  # a new second, so that a rewrite shows in the times whatever the file system's clock
    (private / "etc" / "hosts").write_text("changed\n")
    (private / "bin" / "hosts.link").unlink()
    (private / "new").write_text("new\n")
    assert backup("-q", "-i", "localhost", "-e", "101").status == 0
    states[latest_backup(node.root)] = snapshot(private)
    time.sleep(1.1)
    shutil.rmtree(private / "empty")
    (private / "later").write_text("later\n")
    assert backup("-q", "-i", "localhost", "-e", "101").status == 0
    states[latest_backup(node.root)] = snapshot(private)
    (private / "new").unlink()
    assert backup("-q", "--Tdiff", "localhost", "-e", "101").status == 0
    states[latest_backup(node.root)] = snapshot(private)

    shutil.rmtree(private)
    private.mkdir()
    for backup_id, state in states.items():
        assert restore(node, backup_id).rc == 0
        assert diff(state, snapshot(private)) == {}, backup_id


def test_a_remote_storage_server_streams_the_backup(agents):
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    fill_tree(write_container(agent.root, 101, {"NAME": "web"}) / "private")
    agent.start()
    private = container(agent, 101) / "private"
    assert backup("-q", "--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101").status == 0
    (private / "later").write_text("incremental\n")
    assert backup("-q", "-i", "--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101").status == 0
    before = snapshot(private)
    damage(private)

    backup_id = latest_backup(remote.root)
    result = restore(agent, backup_id, "--storage", remote.ip, "admin", secret, "--progress")
    assert result.rc == 0, result
    assert diff(before, snapshot(private)) == {}
    assert f"progress 100 Receiving backup {backup_id} from {remote.ip}..." in result.lines

    (private / "etc" / "hosts").write_text("damaged\n")
    eid = environments(agent)["101"]
    # One-time credentials, as a tool hands them to the restoring agent, carry the data stream.
    made = remote.probe("generate_pass", "--fetch", backup_id).success["auth"]
    agents.secrets.add(made["password"])
    result = selective(agent, eid, backup_id, "--storage", remote.ip, made["login"], made["password"], "/etc/hosts")
    assert result.rc == 0, result
    assert snapshot(private)["etc/hosts"] == before["etc/hosts"]
    assert "sent to" in remote.log()
    assert os.listdir(agent.root / "spool") == []


def big_node(agents):
    """A node whose container 101 takes long enough to restore for a test to step in half-way."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {"VEID": "101"}) / "private"
    fill_tree(private)
    for index in range(48):
        (private / f"blob{index}").write_bytes(os.urandom(8 << 20))
    agent.start()
    assert backup("-q", "localhost", "-e", "101").status == 0
    return agent


class RunningRestore:
    """agent_probe restoring with progress in the background, its lines read as they come."""

    def __init__(self, agent, backup_id, *args):
        # A new EID or the container restored over.
        target = list(args) or ["--ctid", "101"]
        self.process = subprocess.Popen(
            [str(TEST_BIN / "agent_probe"), agent.local_target, "restore", backup_id, root_eid(agent), *target,
             "--progress"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)

    def wait_for_progress(self, least):
        """Reads until a progress event of at least `least` percent."""
        pending = b""
        deadline = time.monotonic() + GUARD
        while True:
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split(" ")
                if words[0] == "progress" and int(words[1]) >= least:
                    return
                assert words[0] in ("started", "progress"), line
            ready, _, _ = select.select([self.process.stdout], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            assert chunk, "the restore ended before it was half-way"
            pending += chunk

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


@pytest.mark.slow
@pytest.mark.parametrize("how", ["client cancels", "agent killed"])
def test_a_restore_stopped_half_way_leaves_the_container_as_it_was(agents, how):
    agent = big_node(agents)
    private = container(agent, 101) / "private"
    damage(private)
    damaged = snapshot(private)
    config = (container(agent, 101) / "ve.conf").read_text()
    eid = environments(agent)["101"]

    running = RunningRestore(agent, latest_backup(agent.root))
    try:
        running.wait_for_progress(10)
        if how == "client cancels":
            running.kill()
            assert agent.wait_for_log("restore cancelled")
            assert leftovers(agent) == []
        else:
            agent.process.send_signal(signal.SIGKILL)
            agent.wait()
            assert len(leftovers(agent)) == 1
    finally:
        running.kill()
    assert diff(damaged, snapshot(private)) == {}
    assert (container(agent, 101) / "ve.conf").read_text() == config
    if how == "agent killed":
        agent.start()
        assert leftovers_once_old_trees_are_gone(agent) == []
        assert "left by a restore that did not finish" in agent.log()
    assert environments(agent)["101"] == eid
    assert diff(damaged, snapshot(private)) == {}


def test_a_new_container_is_listed_only_once_complete(agents):
    agent = big_node(agents)
    eid = environments(agent)["101"]
    new_eid = "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10"
    running = RunningRestore(agent, latest_backup(agent.root), new_eid)
    try:
        running.wait_for_progress(10)
        assert environments(agent) == {"101": eid}
        out, _ = running.process.communicate(timeout=GUARD)
    finally:
        running.kill()
    assert b"success" in out
    assert environments(agent) == {"100": new_eid, "101": eid}


def selective(agent, eid, backup_id, *files):
    return agent.probe("selective_restore", eid, backup_id, *files, timeout=GUARD)


def test_selective_restore_of_a_file_a_folder_and_everything(node):
    eid = environments(node)["101"]
    private = container(node, 101) / "private"
    backup_id = latest_backup(node.root)
    before = snapshot(private)
    damage(private)
    (private / "etc" / "extra").write_text("stays\n")

    assert selective(node, eid, backup_id, "/bin/tool").rc == 0
    # Its hard link stayed as it was: the restored file is one of its own until both are restored.
    without_links = {key: value for key, value in before["bin/tool"].items() if key != "links"}
    assert snapshot(private)["bin/tool"] == without_links
    assert (private / "etc" / "hosts").read_text() == "damaged\n"

    assert selective(node, eid, backup_id, "/etc").rc == 0
    after = snapshot(private)
    assert after["etc/hosts"] == before["etc/hosts"] and after["etc"]["mode"] == before["etc"]["mode"]
    # Files the backup lacks stay: a file restore only puts back.
    assert (private / "etc" / "extra").read_text() == "stays\n"

    assert selective(node, eid, backup_id, "/").rc == 0
    after = snapshot(private)
    assert diff(before, {path: entry for path, entry in after.items()
                         if path not in ("added", "etc/extra")}) == {}


def test_selective_restore_skips_a_locked_file_only_when_asked(node):
    eid = environments(node)["101"]
    private = container(node, 101) / "private"
    backup_id = latest_backup(node.root)
    (private / "etc" / "hosts").write_text("locked\n")
    (private / "etc" / "shadow").write_text("changed\n")
    subprocess.run(["chattr", "+i", str(private / "etc" / "hosts")], check=True)
    try:
        result = selective(node, eid, backup_id, "/etc")
        assert result.rc == 1 and "/etc/hosts" in result.error[1], result
        result = selective(node, eid, backup_id, "--skip-locked", "/etc")
        assert result.rc == 0, result
        warnings = [line for line in result.lines if line.startswith("progress 0 Warning: ")]
        assert len(warnings) == 1 and "/etc/hosts" in warnings[0]
        assert (private / "etc" / "hosts").read_text() == "locked\n"
        assert (private / "etc" / "shadow").read_text() == "root:x:1::::::\n"
    finally:
        subprocess.run(["chattr", "-i", str(private / "etc" / "hosts")], check=True)


def test_a_restore_in_place_is_of_the_named_container_only(node):
    backup_id = latest_backup(node.root)
    config = (container(node, 102) / "ve.conf").read_text()
    for ctid in ("102", "300"):
        assert restore(node, backup_id, ctid=ctid).error == (
            -9, f"backup {backup_id} is not a backup of container {ctid}")
    for ctid in ("", "0", "0101", "abc", "-5"):
        assert restore(node, backup_id, ctid=ctid).error == (-9, f'invalid container ID "{ctid}"')
    assert (container(node, 102) / "ve.conf").read_text() == config
    assert sorted(environments(node)) == ["101", "102"] and leftovers(node) == []


def test_a_chain_that_is_not_the_backups_own_is_refused(node):
    """Catalogue records edited by hand: the agent reads them as outside input."""
    assert backup("-q", "localhost", "-e", "102").status == 0
    ids = {r["veid"]: r["id"] for r in StorageFolder(node.root / "backups").backups()}
    hosts = container(node, 101) / "private" / "etc" / "hosts"
    hosts.write_text("live\n")
    refusals = [
        ({"source_eid": "../../x"}, "its record names no valid environment ID"),
        ({"type": 7}, f"its chain is malformed at backup {ids['101']}"),
        ({"type": 1}, f"its chain is malformed at backup {ids['101']}"),
        ({"type": 1, "base_id": ids["102"]}, f"its chain holds backup {ids['102']} of another container"),
    ]
    for fields, why in refusals:
        with sqlite3.connect(node.root / "backups" / "catalogue.db") as db:
            original = db.execute("SELECT source_eid, type, base_id FROM backups WHERE id = ?",
                                  (ids["101"],)).fetchone()
            for name, value in fields.items():
                db.execute(f"UPDATE backups SET {name} = ? WHERE id = ?", (value, ids["101"]))
        assert restore(node, ids["101"]).error == (-1, f"backup {ids['101']} can't be restored: {why}"), fields
        with sqlite3.connect(node.root / "backups" / "catalogue.db") as db:
            db.execute("UPDATE backups SET source_eid = ?, type = ?, base_id = ? WHERE id = ?",
                       (*original, ids["101"]))
    assert hosts.read_text() == "live\n"
    assert restore(node, ids["101"]).rc == 0
    assert hosts.read_text() == "127.0.0.1 localhost\n"


def test_a_restore_names_what_is_wrong(node):
    eid = environments(node)["101"]
    assert node.probe("restore", "nosuch", root_eid(node)).error == (-10, "no backup with ID nosuch")
    assert node.probe("restore", latest_backup(node.root), eid).error == (-9, f"environment {eid} is not this node")
    assert selective(node, "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10", latest_backup(node.root), "/").error == (
        -10, "unknown container 6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10")


@pytest.mark.parametrize("renamed", [True, False])
def test_a_move_cut_short_by_a_crash_is_finished_or_undone_at_start(agents, renamed):
    # What a move leaves when the agent dies after writing the new configuration, after or before the rename.
    eid = "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10"
    agent = agents.local(start=False)
    folder = write_container(agent.root, 250 if renamed else 101, {"VEID": "101", "NAME": "web"})
    (folder / "ve.conf.moving").write_text('VEID="250"\nNAME="web"\n')
    (agent.root / "container.eids").write_text(f"101 {eid}\n250 {eid}\n")
    agent.start()

    kept = "250" if renamed else "101"
    assert environments(agent) == {kept: eid}
    assert (folder / "ve.conf").read_text() == (f'VEID="{kept}"\nNAME="web"\n')
    assert not (folder / "ve.conf.moving").exists()
    # The other ID no longer leads to the container's EID.
    other = "101" if renamed else "250"
    write_container(agent.root, other, {})
    assert environments(agent)[other] != eid


@pytest.mark.parametrize("operation", ["restore", "fetch"])
def test_the_fault_switch_fails_a_restore_and_its_stream(agents, operation):
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret}, faults=[f"{operation}:fail=busy"])
    agent = agents.local(node_conf={"NAME": "hn1"}, listen=[], start=False,
                         faults=[f"{operation}:fail=busy"] if operation == "restore" else [])
    (write_container(agent.root, 101, {}) / "private" / "file").write_text("kept\n")
    agent.start()
    assert backup("-q", "--storage", f"admin:{secret}@{remote.ip}", "localhost", "-e", "101").status == 0
    (container(agent, 101) / "private" / "file").write_text("changed\n")

    result = restore(agent, latest_backup(remote.root), "--storage", remote.ip, "admin", secret)
    prefix = "" if operation == "restore" else f"storage server {remote.ip}: "
    assert result.error == (-11, prefix + "injected failure")
    assert (container(agent, 101) / "private" / "file").read_text() == "changed\n"
