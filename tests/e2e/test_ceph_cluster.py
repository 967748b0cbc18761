"""The Ceph fixture itself (ceph_cluster.py): that a fresh machine runs it, and that it fails the ways tests
on Ceph storage count on."""

import errno
import os
import socket
import subprocess
from pathlib import Path

import pytest
import rados

from ceph_cluster import CephCluster

HUNG = 124  # timeout(1)'s status for a command it had to stop


def processes_naming(path):
    """The command lines of running processes that name the file (zombies have none)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmdline = Path("/proc", entry, "cmdline").read_bytes().decode(errors="replace")
        except OSError:
            continue
        if str(path) in cmdline:
            found.append(cmdline.replace("\0", " "))
    return found


def listening_addresses(pids):
    """The IPv4 and IPv6 TCP addresses the processes listen on, as "IP:PORT" (IPv6 ones as "[hex]:PORT")."""
    inodes = set()
    for pid in pids:
        for fd in Path("/proc", str(pid), "fd").iterdir():
            target = os.readlink(fd)
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table in ("tcp", "tcp6"):
        for line in Path("/proc/net", table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                address, port = fields[1].split(":")
                if table == "tcp":
                    found.append(f"{socket.inet_ntoa(bytes.fromhex(address)[::-1])}:{int(port, 16)}")
                else:
                    found.append(f"[{address}]:{int(port, 16)}")
    return found


def timed_rados(cluster, seconds, *args):
    """rados as client.admin under timeout(1): status HUNG if it was still waiting after the seconds."""
    return subprocess.run(["timeout", str(seconds), "rados", "-c", str(cluster.conf), "-k",
                           str(cluster.admin_keyring), *args], capture_output=True, text=True, check=False)


@pytest.fixture
def cluster(short_dir):
    with CephCluster(short_dir / "ceph") as running:
        yield running
    assert processes_naming(running.conf) == []


@pytest.fixture
def payload(short_dir):
    path = short_dir / "payload"
    path.write_bytes(os.urandom(4 << 20))
    return path


def test_a_client_key_opens_its_own_pool_only(cluster, payload, short_dir):
    cluster.create_pool("mine")
    cluster.create_pool("theirs")
    key = cluster.add_client("backup", pool="mine")
    cases = [
        # (what, pool, user, key, status, text in stderr)
        ("own pool", "mine", "backup", key, 0, ""),
        ("another pool", "theirs", "backup", key, 1, "(1) Operation not permitted"),
        ("missing pool", "nowhere", "backup", key, 1, "(2) No such file or directory"),
        ("another user's key", "mine", "backup", cluster.admin_key, 1, "failed to fetch mon config"),
        ("unknown user", "mine", "stranger", key, 1, "failed to fetch mon config"),
        ("admin without a key: ceph.conf holds none", "mine", "admin", "", 1, "failed to fetch mon config"),
    ]
    for what, pool, user, user_key, status, text in cases:
        done = cluster.rados("-p", pool, "put", "object", str(payload), user=user, key=user_key)
        assert (done.returncode, text in done.stderr) == (status, True), f"{what}: {done.stderr}"
    done = cluster.rados("-p", "mine", "get", "object", str(short_dir / "back"), user="backup", key=key)
    assert done.returncode == 0, done.stderr
    assert (short_dir / "back").read_bytes() == payload.read_bytes()
    assert cluster.rados("-p", "theirs", "ls").stdout == ""


def test_objects_and_users_survive_clean_restarts_of_either_daemon(cluster, payload, short_dir):
    cluster.create_pool("kept")
    key = cluster.add_client("backup", pool="kept")
    assert cluster.rados("-p", "kept", "put", "object", str(payload), user="backup", key=key).returncode == 0
    restarts = [
        ("monitor", cluster.restart_mon),
        ("OSD", lambda: (cluster.stop_osd(), cluster.start_osd())),
        ("both", lambda: (cluster.stop(), cluster.start())),
    ]
    for what, restart in restarts:
        restart()
        back = short_dir / f"back-{what}"
        done = cluster.rados("-p", "kept", "get", "object", str(back), user="backup", key=key)
        assert done.returncode == 0, f"after restarting the {what}: {done.stderr}\n{cluster.log_tail()}"
        assert back.read_bytes() == payload.read_bytes(), f"after restarting the {what}"
        done = cluster.rados("-p", "kept", "put", f"after-{what}", str(payload), user="backup", key=key)
        assert done.returncode == 0, f"after restarting the {what}: {done.stderr}"


@pytest.mark.slow
def test_a_paused_osd_holds_operations_until_resumed(cluster, payload, short_dir):
    cluster.create_pool("pool")
    cluster.pause_osd()
    held = subprocess.Popen(["rados", "-c", str(cluster.conf), "-k", str(cluster.admin_keyring), "-p", "pool",
                             "put", "held", str(payload)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # Neither an error nor an answer while the OSD is away.
        assert timed_rados(cluster, 5, "-p", "pool", "stat", "held").returncode == HUNG
        assert held.poll() is None
        cluster.resume_osd()
        _, stderr = held.communicate(timeout=60)
    finally:
        if held.poll() is None:
            held.kill()
            held.wait()
    assert held.returncode == 0, stderr
    done = cluster.rados("-p", "pool", "get", "held", str(short_dir / "back"))
    assert done.returncode == 0, done.stderr
    assert (short_dir / "back").read_bytes() == payload.read_bytes()


@pytest.mark.slow
def test_a_full_osd_holds_writes_or_refuses_them_to_clients_that_try(cluster, payload):
    cluster.create_pool("pool")
    client = rados.Rados(conffile=str(cluster.conf), rados_id="admin", conf={"key": cluster.admin_key})
    client.connect(timeout=30)
    try:
        pool = client.open_ioctx("pool")
        pool.write_full("before", b"written before the OSD filled up")
        cluster.set_full(True)
        assert timed_rados(cluster, 5, "-p", "pool", "put", "waits", str(payload)).returncode == HUNG
        pool.set_osdmap_full_try()
        with pytest.raises(rados.Error) as refused:
            pool.write_full("refused", b"x" * 4096)
        assert refused.value.errno == errno.ENOSPC
        assert pool.read("before") == b"written before the OSD filled up"
        pool.unset_osdmap_full_try()
        cluster.set_full(False)
        pool.write_full("after", b"written once there is room again")
        assert pool.read("after") == b"written once there is room again"
        pool.close()
    finally:
        client.shutdown()


def test_kill_leaves_nothing_running_and_a_killed_cluster_does_not_start(short_dir):
    cluster = CephCluster(short_dir / "ceph", host="127.0.0.9")
    cluster.start()
    try:
        daemons = cluster.pids()
        assert sorted(Path("/proc", str(pid), "comm").read_text().strip() for pid in daemons) == [
            "ceph-mon", "ceph-osd"]
        addresses = listening_addresses(daemons)
        assert f"127.0.0.9:{cluster.port}" in addresses
        assert all(address.startswith("127.0.0.9:") for address in addresses), addresses
        cluster.kill()
        assert processes_naming(cluster.conf) == []
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection((cluster.host, cluster.port), timeout=5).close()
        with pytest.raises(RuntimeError, match="killed"):
            cluster.start()
    finally:
        cluster.stop()
    assert processes_naming(cluster.conf) == []


@pytest.mark.slow
def test_a_monitor_that_cannot_listen_fails_start_saying_why(short_dir):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        cluster = CephCluster(short_dir / "ceph", port=taken.getsockname()[1])
        with pytest.raises(RuntimeError, match="ceph-mon exited") as failed:
            cluster.start()
    assert "Address already in use" in str(failed.value)
    assert processes_naming(cluster.conf) == []
