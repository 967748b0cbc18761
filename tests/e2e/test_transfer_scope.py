"""One-time credentials: the peer agent that logs in with them makes the one transfer a tool on the storage
server planned for it, and nothing else. The peer here is transfer_probe, which makes whatever streams it is
told to on its one session."""

import re
import subprocess

import pytest

from agents import TEST_BIN, write_container
from storage_folder import StorageFolder
from tools import run_tool

STORAGE_IP = "127.0.0.1"
ONLY_STREAMS = (-7, "one-time credentials only carry a backup stream")


def backup(*args):
    return run_tool("krabackup", list(args))


class StorageServer:
    """The local node serving TCP on STORAGE_IP, with container 101 backed up full then incremental, and
    another container, 201, backed up once: the backup a peer must neither read nor replace nor remove."""

    def __init__(self, agents):
        self.agents = agents
        self.node = agents.local(node_conf={"NAME": "hn1"}, listen=[STORAGE_IP], start=False)
        for ctid in (101, 201):
            (write_container(self.node.root, ctid, {"NAME": f"ct{ctid}"}) / "private" / "f").write_text("f\n")
        self.node.start()
        for kind, ctid in (("-F", 101), ("-F", 201), ("-i", 101)):
            assert backup("-q", kind, "localhost", "-e", str(ctid)).status == 0
        records = StorageFolder(self.node.root / "backups").backups()
        self.full, self.incremental = [r["id"] for r in records if r["veid"] == "101"]
        [self.foreign] = [r for r in records if r["veid"] == "201"]
        self.eid = next(r["source_eid"] for r in records if r["veid"] == "101")
        self.other_folder = self.node.root / "elsewhere"

    def credentials(self, *scope):
        """One-time credentials made on the local socket, as a tool asks for them."""
        made = self.node.probe("generate_pass", *scope).success["auth"]
        self.agents.secrets.add(made["password"])
        return made["login"], made["password"]

    def transfer(self, credentials, *steps):
        """transfer_probe's lines on one session made with the credentials, new backup IDs shown as ID, and
        that session's token."""
        completed = subprocess.run([str(TEST_BIN / "transfer_probe"), STORAGE_IP, *credentials, *map(str, steps)],
                                   capture_output=True, text=True, timeout=60)
        assert completed.returncode == 0, completed
        first, *lines = completed.stdout.splitlines()
        assert first.startswith("session ")
        return [re.sub(r"^(plan|committed) \S+$", r"\1 ID", line) for line in lines], first.split(" ", 1)[1]

    def assert_refusals_logged(self, lines):
        """Each refusal has a log line naming the peer."""
        for line in lines:
            if line.startswith("error -7 "):
                message = re.escape(line[len("error -7 "):])
                assert re.search(rf" (to|from) ipv4:{STORAGE_IP}:\d+ refused: {message}$", self.node.log(), re.M), line

    def assert_foreign_backup_untouched(self):
        records = StorageFolder(self.node.root / "backups").backups()
        assert [r for r in records if r["veid"] == "201" or r["source_eid"] == self.foreign["source_eid"]] == [
            self.foreign]


FETCH_CASES = {
    "its backup twice": (lambda s: ["fetch", s.incremental, "fetch", s.incremental],
                         lambda s: [f"chain {s.full} {s.incremental}", "end",
                                    f"error -7 the one-time credentials were used for reading backup {s.incremental}"
                                    " already"]),
    "another container's backup": (
        lambda s: ["fetch", s.foreign["id"]],
        lambda s: [f"error -7 the one-time credentials are not for reading backup {s.foreign['id']}"]),
    "its backup from another folder": (
        lambda s: ["fetch", s.incremental, "--folder", s.other_folder],
        lambda s: [f"error -7 the one-time credentials are not for the storage folder {s.other_folder}"]),
    "a backup stream": (lambda s: ["store", s.eid],
                        lambda s: ["error -7 the one-time credentials are for a restore, not a backup"]),
}


@pytest.mark.parametrize("case", FETCH_CASES)
def test_restore_credentials_read_their_backup_once_and_nothing_else(agents, case):
    server = StorageServer(agents)
    steps, expected = FETCH_CASES[case]
    lines, _ = server.transfer(server.credentials("--fetch", server.incremental), *steps(server))
    assert lines == expected(server)
    server.assert_refusals_logged(lines)
    server.assert_foreign_backup_untouched()
    assert not server.other_folder.exists()


STORE_CASES = {
    "another container's backup": (
        lambda s: ["store", s.foreign["source_eid"]],
        lambda s: [f"error -7 the one-time credentials are not for a backup of container {s.foreign['source_eid']}"]),
    "its container's twice": (
        lambda s: ["store", s.eid, "store", s.eid],
        lambda s: ["plan ID", "committed ID",
                   f"error -7 the one-time credentials were used for a backup of container {s.eid} already"]),
    "its container's, removing another backup": (
        lambda s: ["store", s.eid, "--remove", s.foreign["id"]],
        lambda s: ["plan ID", f"error -7 the one-time credentials are not for removing backup {s.foreign['id']}"]),
    "its container's, removing older chains": (
        lambda s: ["store", s.eid, "--remove-oldest"],
        lambda s: ["plan ID", "error -7 the one-time credentials are not for removing older backups"]),
    "its container's into a new folder": (
        lambda s: ["store", s.eid, "--folder", s.other_folder],
        lambda s: [f"error -7 the one-time credentials are not for the storage folder {s.other_folder}"]),
    "a restore's data": (lambda s: ["fetch", s.foreign["id"]],
                         lambda s: ["error -7 the one-time credentials are for a backup, not a restore"]),
}


@pytest.mark.parametrize("case", STORE_CASES)
def test_backup_credentials_write_their_containers_once_and_nothing_else(agents, case):
    server = StorageServer(agents)
    steps, expected = STORE_CASES[case]
    lines, session = server.transfer(server.credentials("--store", server.eid), *steps(server))
    assert lines == expected(server)
    server.assert_refusals_logged(lines)
    server.assert_foreign_backup_untouched()
    assert not server.other_folder.exists()
    # Nor does the session list or remove anything by request.
    for op in ("list_backups", "remove_backup"):
        assert server.node.probe_tcp("--session", session, op).error == ONLY_STREAMS


def test_credentials_are_made_only_for_a_transfer(agents):
    node = agents.local(listen=[STORAGE_IP])
    assert node.probe("generate_pass").error == (
        -9, "one-time credentials are made for one backup or restore; the request names none")
