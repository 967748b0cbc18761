"""krarestore --print-ct-config: the configuration of a container as stored in a backup made by krabackup."""

import pytest

from agents import write_container
from storage_folder import StorageFolder
from tools import backup, restore

FULL_CONFIG = {
    "DESCRIPTION": "Web server, \"front\"",
    "HOSTNAME": "web.example",
    "NAME": "web",
    "IP_ADDRESS": "10.0.0.1 10.0.0.2",
    "NAMESERVER": "8.8.8.8 1.1.1.1",
    "OFFLINE_MANAGEMENT": "yes",
    "OFFLINE_SERVICE": "web ssh",
    "ONBOOT": "no",
    "OSTEMPLATE": "centos-7/20240101",
    "kmemsize": "1000:2000",
    "DISKSPACE": "10G:11G",
    "VE_ROOT": "/vz/root/$VEID",
    "VE_PRIVATE": "/vz/private/$VEID",
    "DISTRIBUTION": "centos",
    "TEMPLATES": "mod_perl/2.0 php/8.2",
}

FULL_OUTPUT = b"""
DESCRIPTION="Web server, "front""
HOSTNAME="web.example"
NAME="web"
IP_ADDRESS="10.0.0.1 10.0.0.2"
NAMESERVER="8.8.8.8 1.1.1.1"
OFFLINE_MANAGEMENT="yes"
OFFLINE_SERVICE="ssh web"
ONBOOT="no"
OSTEMPLATE="centos-7/20240101"
DISKSPACE="10G:11G"
KMEMSIZE="1000:2000"
VE_ROOT="/vz/root/$VEID"
VE_PRIVATE="/vz/private/$VEID"
DISTRIBUTION="centos"
TEMPLATES="mod_perl/2.0 php/8.2"


"""

# Without a key the value is empty ("no" for a flag), also where the key before it has a value.
SPARSE_CONFIG = {"OFFLINE_MANAGEMENT": "yes", "VE_ROOT": "/vz/root/102", "OSTEMPLATE": "debian-12"}
SPARSE_OUTPUT = b"""
DESCRIPTION=""
IP_ADDRESS=""
NAMESERVER=""
OFFLINE_MANAGEMENT="yes"
OFFLINE_SERVICE=""
ONBOOT="no"
OSTEMPLATE="debian-12/"
VE_ROOT="/vz/root/102"
VE_PRIVATE=""
DISTRIBUTION=""
TEMPLATES=""


"""


@pytest.fixture
def backups(agents):
    """Containers 101 (every key) and 102 (a few) backed up on the local node; their backup IDs by CTID."""
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, FULL_CONFIG)
    write_container(agent.root, 102, SPARSE_CONFIG)
    agent.start()
    backup("localhost")
    records = StorageFolder(agent.root / "backups").backups()
    return agent, {r["veid"]: r["id"] for r in records}


def test_every_key_in_order(backups):
    agent, ids = backups
    assert restore("--print-ct-config", ids["101"]) == (FULL_OUTPUT, b"", 0)
    assert restore("--print-ve-config", ids["101"]) == (FULL_OUTPUT, b"", 0)
    assert restore("--print-ct-config", ids["102"]) == (SPARSE_OUTPUT, b"", 0)
    # The configuration as it was when backed up, not as it is now.
    write_container(agent.root, 101, {"NAME": "changed"})
    assert restore("--print-ct-config", ids["101"]) == (FULL_OUTPUT, b"", 0)


def test_values_that_could_drive_the_terminal_are_shown_escaped(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {"DESCRIPTION": "\x1b]0;owned\x07 caf\u00e9 a\\b",
                                      "NAME": "we\x1b[31mb", "HOSTNAME": "tab\there"})
    agent.start()
    backup("localhost")
    [record] = StorageFolder(agent.root / "backups").backups()
    result = restore("--print-ct-config", record["id"])
    assert result.stdout.startswith(
        '\nDESCRIPTION="\\033]0;owned\\a caf\u00e9 a\\\\b"\nHOSTNAME="tab\\there"\nNAME="we\\033[31mb"\n'
        'IP_ADDRESS=""\n'.encode())
    assert (result.stderr, result.status) == (b"", 0)


def test_unknown_backup(backups):
    _, ids = backups
    for backup_id in ("nope", ids["101"].lower(), ids["101"] + " "):
        assert restore("--print-ct-config", backup_id) == (b"", b"Can't find backup " + backup_id.encode(), 2)


def test_a_custom_folder_is_not_searched(backups, tmp_path):
    custom = tmp_path / "custom"
    backup("--backup-folder-path", str(custom), "localhost", "-e", "101")
    [record] = StorageFolder(custom).backups()
    assert restore("--print-ct-config", record["id"], "--backup-folder-path", str(custom)) == (
        b"", b"Can't find backup " + record["id"].encode(), 2)


def test_a_failed_information_request(agents):
    agent = agents.local(faults=["get_backup_info:fail"], start=False)
    write_container(agent.root, 101, FULL_CONFIG)
    agent.start()
    backup("localhost")
    [record] = StorageFolder(agent.root / "backups").backups()
    assert restore("--print-ct-config", record["id"]) == (b"", b"Can't retrieve information about backups.\n", 2)


def test_remote_storage_server(agents):
    agent = agents.local(node_conf={"NAME": "hn1"})
    write_container(agent.root, 101, FULL_CONFIG)
    secret = "st0rage-pw"
    agents.secrets.add(secret)
    remote = agents.remote(users={"admin": secret})
    storage = f"admin:{secret}@{remote.ip}"
    backup("--storage", storage, "localhost")
    [record] = StorageFolder(remote.root / "backups").backups()
    assert restore("--print-ct-config", record["id"], "--storage", storage) == (FULL_OUTPUT, b"", 0)
    assert restore("--print-ct-config", record["id"]) == (b"", b"Can't find backup " + record["id"].encode(), 2)
