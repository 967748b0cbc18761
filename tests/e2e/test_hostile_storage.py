"""Storage folders that someone else prepared: links planted at every level, a folder of another user or one
open to all. Nothing below a storage folder is reached through a link, and nothing outside it is read, moved
or deleted because of one."""

import hashlib
import os
import shutil
import sqlite3

import pytest

from agents import write_container
from storage_folder import StorageFolder
from tools import backup, restore, run_tool

NOBODY = 65534
SECRET = b"root:only-the-owner-may-read-this:\n" * 64


def files_under(folder):
    """{relative path: SHA-256, or "->target" for a link, "/" for a folder} of everything below `folder`."""
    found = {}
    for base, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(base, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = "->" + os.readlink(path)
            elif os.path.isdir(path):
                found[key] = "/"
            else:
                with open(path, "rb") as f:
                    found[key] = hashlib.sha256(f.read()).hexdigest()
    return found


class Setup:
    """A storage server holding a backup of container 101 in its own storage (`real`), a copy of that storage
    at `hostile`, and a secret file outside both."""

    def __init__(self, agents, tmp_path):
        self.agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
        (write_container(self.agent.root, 101, {"NAME": "app"}) / "private" / "motd").write_text("hello\n")
        self.agent.start()
        password = "h0stile-pw"
        agents.secrets.add(password)
        self.server = agents.remote(users={"admin": password})
        self.address = f"admin:{password}@{self.server.ip}"
        backup("--storage", self.address, "localhost", "-e", "101")
        self.real = self.server.root / "backups"
        [record] = StorageFolder(self.real).backups()
        self.id = record["id"]
        self.hostile = tmp_path / "hostile"
        shutil.copytree(self.real / "data", self.hostile / "data", symlinks=True)
        with sqlite3.connect(f"file:{self.real / 'catalogue.db'}?mode=ro", uri=True) as source, \
                sqlite3.connect(self.hostile / "catalogue.db") as copy:
            source.backup(copy)
        source.close()
        copy.close()
        os.chmod(self.hostile, 0o700)
        self.secret = tmp_path / "secret"
        self.secret.write_bytes(SECRET)
        os.chmod(self.secret, 0o600)
        self.real_files = files_under(self.real / "data")

    def plant(self, name, target):
        path = self.hostile / name.format(id=self.id)
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path)
        elif path.exists() or path.is_symlink():
            path.unlink()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.symlink_to(target)

    def run(self, *args):
        return restore(*args, "--storage", self.address, "--backup-folder-path", str(self.hostile))


@pytest.fixture
def setup(agents, tmp_path):
    return Setup(agents, tmp_path)


LISTING_FAILED = "Operation failed: {why}\nShow existing backups...\nNo backups found.\n"
RESTORE_FAILED = "Restore failed: storage server {ip}: {why}\nRestore operation failed.\n"
LINK = "refusing {H}/{name}: it is a symbolic link"


def link_at(name, target):
    def plant(setup):
        setup.plant(name, target.format(real=setup.real, id=setup.id, secret=setup.secret))
    return plant


def unlisted_folder(setup):
    """A backup folder without a manifest that no record lists: the opening moves it to the quarantine."""
    (setup.hostile / "data" / "20260101T000000Z-0000000c").mkdir(mode=0o700)
    link_at("quarantine", "{real}/data")(setup)


def owned_by_nobody(setup):
    os.chown(setup.hostile, NOBODY, NOBODY)


def open_to_all(setup):
    os.chmod(setup.hostile, 0o777)


LIST = ["-l"]
RESTORE = ["101"]
CHECK = ["storage check"]

# What is planted, what runs, and its stdout, stderr and status ({H}: the hostile folder, {id}: its backup).
CASES = {
    "data": (link_at("data", "{real}/data"), LIST, "", LISTING_FAILED, 2),
    "backup folder": (link_at("data/{id}", "{real}/data/{id}"), LIST, "", LISTING_FAILED, 2),
    "catalogue": (link_at("catalogue.db", "{real}/catalogue.db"), LIST, "", LISTING_FAILED, 2),
    "pending": (link_at("data/.pending-20260101T000000Z-0000000a", "{real}/data/{id}"), LIST, "",
                LISTING_FAILED, 2),
    "trash": (link_at("data/.trash-20260101T000000Z-0000000b", "{real}/data/{id}"), LIST, "", LISTING_FAILED, 2),
    "quarantine": (unlisted_folder, LIST, "", LISTING_FAILED, 2),
    "archive": (link_at("data/{id}/archive.tar.zst", "{secret}"), RESTORE, "Restore container: 101 from {id}...\n",
                RESTORE_FAILED, 2),
    "index": (link_at("data/{id}/index.db", "{secret}"), RESTORE, "Restore container: 101 from {id}...\n",
              RESTORE_FAILED, 2),
    "manifest": (link_at("data/{id}/manifest", "{secret}"), CHECK,
                 "{id}: " + LINK.replace("{name}", "data/{id}/manifest") +
                 "\nStorage {H}: 1 backup checked, 1 problem found.\n", "", 1),
    "foreign owner": (owned_by_nobody, LIST, "", LISTING_FAILED, 2),
    "open to all": (open_to_all, LIST, "", LISTING_FAILED, 2),
}

WHY = {
    "data": LINK.replace("{name}", "data"),
    "backup folder": LINK.replace("{name}", "data/{id}"),
    "catalogue": LINK.replace("{name}", "catalogue.db"),
    "pending": LINK.replace("{name}", "data/.pending-20260101T000000Z-0000000a"),
    "trash": LINK.replace("{name}", "data/.trash-20260101T000000Z-0000000b"),
    "quarantine": LINK.replace("{name}", "quarantine"),
    "archive": LINK.replace("{name}", "data/{id}/archive.tar.zst"),
    "index": LINK.replace("{name}", "data/{id}/index.db"),
    "manifest": "",
    "foreign owner": f"refusing the backup storage folder {{H}}: it belongs to user {NOBODY}, not to the agent's "
                     "user 0",
    "open to all": "refusing the backup storage folder {H}: other users have access to it (mode 0777); make it "
                   "0755",
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_hostile_storage_folder_is_refused_and_nothing_outside_it_is_touched(setup, case):
    plant, command, stdout, stderr, status = CASES[case]
    plant(setup)
    motd = setup.agent.root / "containers" / "101" / "private" / "motd"
    if command == CHECK:
        result = run_tool("kragent", ["--root", str(setup.server.root), "storage", "check", str(setup.hostile)])
    else:
        result = setup.run(*command)

    def filled(text):
        why = WHY[case].replace("{H}", str(setup.hostile)).replace("{id}", setup.id)
        return text.format(why=why, ip=setup.server.ip, H=setup.hostile, id=setup.id).encode()

    # The restoring agent is refused before any data: no progress of a transfer, so no byte of the secret.
    assert (result.stdout, result.stderr, result.status) == (filled(stdout), filled(stderr), status)
    assert files_under(setup.real / "data") == setup.real_files
    assert setup.secret.read_bytes() == SECRET
    assert motd.read_text() == "hello\n"
    if case == "quarantine":
        assert (setup.hostile / "data" / "20260101T000000Z-0000000c").is_dir()


def test_what_the_engine_makes_in_a_storage_is_private_whatever_the_umask(agents):
    agent = agents.local(start=False)
    (write_container(agent.root, 101, {}) / "private" / "f").write_text("f\n")
    umask = os.umask(0)
    try:
        agent.start()
    finally:
        os.umask(umask)
    backup("localhost", "-e", "101")
    assert restore("-l").status == 0
    storage = agent.root / "backups"
    entries = files_under(storage)
    modes = {name: os.stat(storage / name).st_mode & 0o7777 for name in entries}
    assert "catalogue.db" in entries and any(name.endswith("/index.db") for name in entries)
    assert {name: mode for name, mode in modes.items() if mode != (0o700 if entries[name] == "/" else 0o600)} == {}
    assert os.stat(storage).st_mode & 0o7777 == 0o700
