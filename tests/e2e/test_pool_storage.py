"""Backups kept in a pool of a real Ceph cluster (one monitor, one OSD): every command through krabackup and
krarestore, two agents serving the same pool, and the faults a cluster brings (a refused key, a missing pool,
an unreachable cluster, a full pool, an agent killed mid-backup, an OSD lost mid-backup or mid-restore, a
monitor restarted, removals racing each other and a new incremental)."""

import hashlib
import os
import re
import shutil
import signal
import tempfile
import threading
import time
from pathlib import Path

import pytest

from agents import kragent, write_container
from ceph_cluster import CephCluster
from faults import FaultWhen
from progress_text import without_progress
from storage_folder import StorageFolder
from test_restore import assert_whole, damage, make_node, private
from tools import backup, job_lines, restore, run_tool
from tree_snapshot import snapshot

DONE = b"Operation was completed successfully.\n"
TIMEOUT = 5  # CEPH_TIMEOUT: how long a lost OSD or monitor holds a request
LEASE = 3  # CEPH_LEASE: how long a dead writer's lock outlives it


@pytest.fixture(scope="module")
def cluster():
    folder = tempfile.mkdtemp(prefix="ceph", dir="/tmp")
    try:
        with CephCluster(folder) as running:
            yield running
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Pool:
    """A pool of the test's own and the cephx client that may use it alone."""

    def __init__(self, cluster, name, agents):
        self.cluster, self.name = cluster, name
        cluster.create_pool(name)
        self.client = f"bk{name}"
        self.key = cluster.add_client(self.client, pool=name)
        agents.secrets.add(self.key)
        self.url = f"rados://{name}"

    def conf(self):
        return {"CEPH_CONF": str(self.cluster.conf), "CEPH_TIMEOUT": str(TIMEOUT), "CEPH_LEASE": str(LEASE)}

    def keys(self, space=""):
        """The names the pool's catalogue holds."""
        done = self.cluster.rados("-p", self.name, "-N", space, "listomapkeys", "catalogue", check=False)
        return done.stdout.splitlines() if done.returncode == 0 else []

    def committed(self, space=""):
        return sorted(k.split("/")[1] for k in self.keys(space)
                      if k.count("/") == 1 and k.startswith("data/") and not k.startswith("data/."))

    def pending(self, space=""):
        return [k for k in self.keys(space) if k.startswith("data/.")]

    def objects(self):
        done = self.cluster.rados("-p", self.name, "--all", "ls")
        return done.stdout.split()


@pytest.fixture
def pool(cluster, agents, request):
    if not cluster.pids():
        cluster.start()
    name = re.sub(r"[^a-z0-9]", "", request.node.name.split("[")[0].lower())[-24:]
    return Pool(cluster, name, agents)


def set_folder(pool, url=None, node="localhost", *args, key=None):
    result = run_tool("krabackup", ["--set-folder", "--backup-folder-path", url or pool.url,
                                    "--backup-folder-login", pool.client, "--backup-folder-passwd", key or pool.key,
                                    *args, node])
    assert result == (b"", b"", 0)


def catalogue(agent, url):
    """The agent's local cache of a pool's catalogue."""
    return StorageFolder(agent.root / "share-catalogues" / hashlib.sha256(url.encode()).hexdigest()[:32])


def storage_server(agents, pool, secret):
    """Another node's agent with the user admin, reaching the same cluster, and the address that logs in."""
    agents.secrets.add(secret)
    ip = agents.reserve_ip()
    remote = agents.remote(ip=ip, users={"admin": secret},
                           node_conf={"NAME": f"node{ip.rsplit('.', 1)[1]}", "ADDRESSES": ip, **pool.conf()})
    return remote, f"admin:{secret}@{remote.ip}"


def test_every_command_works_on_a_pool(agents, pool):
    agent = make_node(agents, conf=pool.conf())
    set_folder(pool)
    hosts = private(agent, 101) / "etc" / "hosts"
    backup("localhost")
    hosts.write_text("second\n")
    backup("-i", "localhost", "-e", "101")
    hosts.write_text("third\n")
    backup("--Tdiff", "localhost", "-e", "101")
    before = snapshot(private(agent, 101))
    records = catalogue(agent, pool.url).backups()
    [web] = [r["id"] for r in records if r["veid"] == "102"]
    full, incremental, differential = (r["id"] for r in records if r["veid"] == "101")
    assert pool.committed() == sorted(r["id"] for r in records)
    assert pool.pending() == []
    assert StorageFolder(agent.root / "backups").backups() == []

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
    assert pool.committed() == sorted([full, incremental])
    assert [r["id"] for r in catalogue(agent, pool.url).backups()] == [full, incremental]

    checked = kragent("--root", agent.root, "storage", "check", "--read-data")
    assert (checked.stdout, checked.returncode) == (
        f"Storage {pool.url}: 2 backups checked with their data, no problems found.\n", 0), checked
    # Nothing but the catalogue, the two backups' files and their pieces is left in the pool.
    names = set(pool.objects())
    assert "catalogue" in names and not any(n.startswith("lock.") for n in names), names


def test_two_storage_servers_share_one_pool(agents, pool):
    local = make_node(agents, conf=pool.conf())
    remote, address = storage_server(agents, pool, "st0rage-pw0rd")
    set_folder(pool)
    set_folder(pool, None, "localhost", "--storage", address)
    before = snapshot(private(local, 101))

    # Made through the node's own agent, listed at once by the other, and restored through it.
    backup("localhost", "-e", "101")
    [record] = catalogue(local, pool.url).backups()
    listing = restore("-l", "-f", "--storage", address)
    assert listing.status == 0 and record["id"].encode() in listing.stdout, listing
    damage(private(local, 101))
    result = restore("101", "--storage", address)
    assert (result.stdout, without_progress(result.stderr), result.status) == (
        job_lines(("101", record["id"])), b"", 0)
    assert_whole(private(local, 101), before)

    # An incremental through the other agent builds on the backup made through the first.
    (private(local, 101) / "etc" / "hosts").write_text("changed\n")
    backup("-i", "--storage", address, "localhost", "-e", "101")
    records = catalogue(remote, pool.url).backups()
    assert [r["base_id"] for r in records if r["id"] != record["id"]] == [record["id"]]
    assert restore("-l").stdout.count(b"\n") == restore("-l", "--storage", address).stdout.count(b"\n")

    # A namespace given for one run only: the key travels with the backup to the storage server.
    once = pool.url + "/once"
    backup("--storage", address, "--backup-folder-path", once, "--backup-folder-login", pool.client,
           "--backup-folder-passwd", pool.key, "localhost", "-e", "102")
    [kept] = catalogue(remote, once).backups()
    assert pool.committed("once") == [kept["id"]]


def test_refused_missing_and_unreachable_pools_fail_with_their_line(agents, pool, tmp_path):
    agent = make_node(agents, conf=pool.conf())
    agents.secrets.add("AQBvY29sZC1rZXktbm90LXRoZS1yaWdodC1vbmU9PQ==")
    cases = [
        (pool.url, "AQBvY29sZC1rZXktbm90LXRoZS1yaWdodC1vbmU9PQ==",
         f"the Ceph cluster refused the key of client.{pool.client}"),
        ("rados://nosuch", None, "the pool nosuch does not exist"),
    ]
    for url, key, line in cases:
        set_folder(pool, url, key=key)
        result = run_tool("krabackup", ["-q", "localhost", "-e", "101"])
        assert result.status == 2, (url, result)
        assert result.stderr.startswith(f"Backup operation for node 'hn1' failed: {line}".encode()), (url, result)
        listing = restore("-l")
        assert listing.status == 2 and line.encode() in listing.stderr, (url, listing)
    assert pool.committed() == []
    set_folder(pool)
    backup("localhost", "-e", "102")
    assert len(pool.committed()) == 1

    # A cluster whose monitor does not answer: a bounded wait, then the line.
    lost = tmp_path / "lost.conf"
    lost.write_text(pool.cluster.conf.read_text().replace(f"{pool.cluster.host}:{pool.cluster.port}",
                                                          "127.0.0.99:3300"))
    other = agents.local("other", node_conf={"NAME": "hn2", **pool.conf(), "CEPH_CONF": str(lost)})
    started = time.monotonic()
    checked = kragent("--root", other.root, "storage", "check", pool.url, timeout=TIMEOUT * 6)
    assert checked.returncode == 2 and "the Ceph cluster of " + str(lost) + " can't be reached" in checked.stderr
    assert time.monotonic() - started < TIMEOUT * 4


def pieces(pool):
    return len([n for n in pool.objects() if "." in n and not n.startswith("lock.")])


def pieces_written(pool, more):
    """A condition: `more` pieces were written since it was made."""
    before = pieces(pool)
    return lambda: pieces(pool) >= before + more


def big_container(agent, ctid, megabytes):
    folder = private(agent, ctid)
    for i in range(megabytes // 4):
        (folder / f"blob{i}").write_bytes(os.urandom(4 << 20))


def with_osd_lost(pool, ready, request):
    """Runs the request, the OSD stopping (not answering, as a lost machine) once `ready()` holds; returns once
    the local node's agent can back up container 102 again."""
    fault = FaultWhen(ready, pool.cluster.pause_osd)
    try:
        return request()
    finally:
        fault.finish()
        pool.cluster.resume_osd()
        # The lost machine comes back as a restarted OSD: one merely resumed may keep the requests it held
        # blocked for good on a busy machine (its placement groups wait on leases that ran out meanwhile).
        pool.cluster.stop_osd()
        pool.cluster.start_osd()
        deadline = time.monotonic() + 90
        while run_tool("krabackup", ["-q", "localhost", "-e", "102"]).status != 0:
            assert time.monotonic() < deadline, pool.cluster.log_tail()
            time.sleep(1)


@pytest.mark.slow
def test_an_agent_killed_mid_backup_leaves_nothing_listed_and_the_next_writer_clears_it(agents, pool):
    agent = make_node(agents, conf=pool.conf())
    big_container(agent, 101, 64)
    set_folder(pool)
    backup("localhost", "-e", "102")
    committed = 1
    for step in (1, 6):
        fault = FaultWhen(pieces_written(pool, step), lambda: agent.process.send_signal(signal.SIGKILL))
        run_tool("krabackup", ["-q", "-Cn", "localhost", "-e", "101"])
        fault.finish()
        agent.wait()
        agent.start()
        assert len(pool.committed()) == committed and pool.pending() != []
        # The dead writer's lease still runs: a backup now leaves its folder alone...
        backup("localhost", "-e", "102")
        # ...and once it ran out, the next one clears it, pieces and all.
        time.sleep(LEASE + 1)
        backup("localhost", "-e", "102")
        committed += 2
        assert pool.pending() == [] and len(pool.committed()) == committed
    records = catalogue(agent, pool.url).backups()
    assert sorted(r["id"] for r in records) == pool.committed()
    checked = kragent("--root", agent.root, "storage", "check", "--read-data")
    assert checked.returncode == 0, checked


@pytest.mark.slow
def test_an_osd_lost_mid_backup_or_mid_restore_fails_cleanly(agents, pool):
    agent = make_node(agents, conf=pool.conf())
    big_container(agent, 101, 48)
    set_folder(pool)
    backup("localhost", "-e", "102")

    result = with_osd_lost(pool, pieces_written(pool, 2),
                           lambda: run_tool("krabackup", ["-q", "-Cn", "localhost", "-e", "101"]))
    assert result.status == 2 and result.stderr.startswith(
        b"Backup operation for node 'hn1' failed: can't back up container 101: "), result
    assert b"did not answer in 5 s" in result.stderr, result
    assert "101" not in [r["veid"] for r in catalogue(agent, pool.url).backups()]

    backup("-Cn", "localhost", "-e", "101")
    (private(agent, 101) / "blob0").write_bytes(b"changed")
    before = snapshot(private(agent, 101))
    restoring = lambda: any((agent.root / "containers").glob(".restoring-101-*/private/blob*"))
    result = with_osd_lost(pool, restoring, lambda: restore("101"))
    assert result.status != 0, result
    assert_whole(private(agent, 101), before)
    # The cluster back, the same requests work.
    assert restore("101").status == 0


def test_a_full_pool_fails_the_backup_and_a_restarted_monitor_is_found_again(agents, pool):
    agent = make_node(agents, conf=pool.conf())
    big_container(agent, 101, 16)
    set_folder(pool)
    backup("localhost", "-e", "102")
    pool.cluster.restart_mon()
    backup("localhost", "-e", "102")
    assert len(pool.committed()) == 2

    pool.cluster.set_full()
    try:
        result = run_tool("krabackup", ["-q", "-Cn", "localhost", "-e", "101"])
        # Removal frees space even now.
        [first, _] = [r["id"] for r in catalogue(agent, pool.url).backups()]
        assert restore("-r", first).status == 0
    finally:
        pool.cluster.set_full(False)
    assert result.status == 2 and result.stderr.startswith(
        b"Backup operation for node 'hn1' failed: can't back up container 101: "), result
    assert f"the pool {pool.name} is full".encode() in result.stderr, result
    assert [r["veid"] for r in catalogue(agent, pool.url).backups()] == ["102"]
    # What the failed backup wrote goes with its pending folder, at once or by the next backup.
    backup("localhost", "-e", "101")
    assert pool.pending() == []


def test_removals_racing_each_other_and_a_new_incremental(agents, pool):
    local = make_node(agents, conf=pool.conf())
    remote, address = storage_server(agents, pool, "r4cing-pw0rd")
    set_folder(pool)
    set_folder(pool, None, "localhost", "--storage", address)
    hosts = private(local, 101) / "etc" / "hosts"
    for round_ in range(3):
        backup("localhost", "-e", "101")
        [base] = [r["id"] for r in catalogue(local, pool.url).backups() if r["veid"] == "101"]

        # Two removals of one backup at once, through both agents: one removes it, the other says it is gone.
        results = {}
        runs = [threading.Thread(target=lambda: results.update(a=restore("-r", base))),
                threading.Thread(target=lambda: results.update(b=restore("-r", base, "--storage", address)))]
        for run in runs:
            run.start()
        for run in runs:
            run.join()
        assert sorted(r.status for r in results.values()) in ([0, 2], [0, 0]), results
        assert pool.committed() == []

        # A removal racing an incremental that builds on the removed backup: never both.
        backup("localhost", "-e", "101")
        [base] = pool.committed()
        hosts.write_text(f"round {round_}\n")
        runs = [threading.Thread(target=lambda: results.update(
                    inc=run_tool("krabackup", ["-q", "-i", "--storage", address, "localhost", "-e", "101"]))),
                threading.Thread(target=lambda: results.update(rm=restore("-r", base)))]
        for run in runs:
            run.start()
        for run in runs:
            run.join()
        kept = pool.committed()
        records = {r["id"]: r for r in catalogue(remote, pool.url).backups()}
        assert sorted(records) == kept
        for record in records.values():
            assert not record["base_id"] or record["base_id"] in records, (results, records)
        assert results["inc"].status == 0 or results["rm"].status == 0, results
        for record_id in kept:
            restore("-r", record_id)
        for record_id in pool.committed():
            restore("-r", record_id)
        assert pool.committed() == []
