"""What the agent and the tools trust on their own machine: folders and files other local users could
change, who serves the local socket, what other users see of a running tool, and the input rules for users
and storage folders."""

import os
import socket
import subprocess
import threading
import time

import pytest

from agents import BIN, kragent
from tools import backup, bin_dir, run_tool

NOBODY = 65534


def start_agent(root, runtime_dir):
    """kragent with this root and runtime folder, without the harness's preparation of the root."""
    return subprocess.run([str(BIN / "kragent"), "--root", str(root), "--runtime-dir", str(runtime_dir)],
                          capture_output=True, text=True, timeout=60)


def made_folder(path, mode, owner=None):
    path.mkdir()
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, owner)
    return path


@pytest.mark.parametrize("case", ["runtime open to all", "runtime of another user", "runtime is a link",
                                  "root open to others", "root of another user", "root is a link"])
def test_the_agent_refuses_folders_others_could_change(tmp_path, short_dir, case):
    runtime = short_dir / "run"
    root = tmp_path / "node"
    elsewhere = made_folder(tmp_path / "elsewhere", 0o700)
    folder, what = (runtime, "runtime folder") if case.startswith("runtime") else (root, "root folder")
    made_folder(runtime if folder is root else root, 0o700)
    if case.endswith("open to all") or case.endswith("open to others"):
        made_folder(folder, 0o777 if folder is runtime else 0o755)
        reason = ("other users have access to it (mode 0777); make it 0755" if folder is runtime else
                  "other users have access to it (mode 0755); make it 0700")
    elif case.endswith("another user"):
        made_folder(folder, 0o700, owner=NOBODY)
        reason = f"it belongs to user {NOBODY}, not to the agent's user 0"
    else:
        folder.symlink_to(elsewhere)
        reason = "it is a symbolic link"
    result = start_agent(root, runtime)
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "", f"kragent: refusing the {what} {folder}: {reason}\n")
    # Nothing was made in a refused folder, nor through the link.
    assert list(elsewhere.iterdir()) == []
    assert not (runtime / "krlnpipe.sock").exists()


@pytest.mark.parametrize("case", ["of another user", "open to all"])
def test_the_agent_refuses_a_runtime_folder_held_by_a_folder_others_could_change(tmp_path, short_dir, case):
    holder = made_folder(short_dir / "holder", 0o755, owner=NOBODY) if case == "of another user" else \
        made_folder(short_dir / "holder", 0o777)
    runtime = made_folder(holder / "run", 0o755)
    result = start_agent(made_folder(tmp_path / "node", 0o700), runtime)
    reason = (f"the folder {holder} that holds it belongs to user {NOBODY}, not to root or the agent's user 0"
              if case == "of another user" else
              f"other users may write in the folder {holder} that holds it (mode 0777); make it 0755")
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "", f"kragent: refusing the runtime folder {runtime}: {reason}\n")
    assert not (runtime / "krlnpipe.sock").exists()


@pytest.mark.parametrize("name, make, reason", [
    ("node.key", lambda p: (p.write_bytes(b"k" * 32), p.chmod(0o644)),
     "other users have access to it (mode 0644); make it 0600"),
    ("users", lambda p: (p.write_text(""), p.chmod(0o640)),
     "other users have access to it (mode 0640); make it 0600"),
    ("storage.conf", lambda p: p.symlink_to("/etc/hostname"), "a file holding secrets may not be a symbolic link"),
    ("users", lambda p: (p.write_text(""), p.chmod(0o600), os.chown(p, NOBODY, NOBODY)),
     f"it belongs to user {NOBODY}, not to the agent's user 0"),
])
def test_the_agent_refuses_secrets_others_could_read(tmp_path, runtime_dir, name, make, reason):
    root = made_folder(tmp_path / "node", 0o700)
    make(root / name)
    result = kragent("--root", root, "--runtime-dir", runtime_dir)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"kragent: refusing {root}/{name}: {reason}\n")


def test_a_link_planted_at_the_lock_file_is_not_followed(tmp_path, runtime_dir):
    made_folder(runtime_dir, 0o755)
    target = tmp_path / "created-by-the-agent"
    (runtime_dir / "kragent.lock").symlink_to(target)
    result = kragent("--root", tmp_path / "node", "--runtime-dir", runtime_dir)
    assert result.returncode == 1
    assert result.stderr.startswith(f"kragent: can't open {runtime_dir}/kragent.lock: ")
    assert not target.exists()


def test_agent_core_dumps_are_off(agents):
    agent = agents.local()
    limits = (agent.process.pid and open(f"/proc/{agent.process.pid}/limits").read())
    assert [line.split()[-3:] for line in limits.splitlines() if line.startswith("Max core file size")] == [
        ["0", "0", "bytes"]]


class FakeAgent:
    """A socket at the agent's place, served by another user, that records what it receives."""

    def __init__(self, path):
        self.received = b""
        self.server = socket.socket(socket.AF_UNIX)
        # The socket's peer credentials are those of the process that listens: listen as that user.
        pid = os.fork()
        if pid == 0:
            try:
                os.setgid(NOBODY)
                os.setuid(NOBODY)
                self.server.bind(str(path))
                self.server.listen()
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(3)
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(3)
                try:
                    while chunk := connection.recv(4096):
                        self.received += chunk
                except OSError:
                    pass


@pytest.mark.slow
def test_the_tools_send_nothing_to_a_socket_another_user_serves(runtime_dir):
    runtime_dir.parent.chmod(0o711)
    made_folder(runtime_dir, 0o777)
    fake = FakeAgent(runtime_dir / "krlnpipe.sock")
    result = run_tool("krabackup", ["--set-folder", "--backup-folder-path", "/srv/x", "--backup-folder-login", "bob",
                                    "--backup-folder-passwd", "share-pw-1", "localhost"])
    assert result == (b"", f"Can't initialize connection: {runtime_dir}/krlnpipe.sock is served by user "
                           f"{NOBODY}, not by root or this user: refusing to use it\n".encode(), 1)
    fake.thread.join()
    assert fake.received == b""


@pytest.mark.slow
@pytest.mark.parametrize("folder_words, hidden", [
    (["--set-folder", "--backup-folder-path", "/srv/x", "--backup-folder-login", "bob", "--backup-folder-passwd",
      "share-pw-2"], b"xxxxxxxxxx"),
    (["--set-folder-creds", "bob:share-pw-2", "--backup-folder-path", "/srv/x"], b"bob:xxxxxxxxxx"),
])
def test_passwords_are_hidden_from_the_tools_command_line(agents, folder_words, hidden):
    agents.local()
    agents.remote(users={"admin": "cmdline-pw-1"}, faults=["login:delay=3000"])
    agents.secrets.add("cmdline-pw-1")
    tool = subprocess.Popen([str(bin_dir() / "krabackup"), "--storage", "admin:cmdline-pw-1@127.0.0.2",
                             *folder_words, "localhost"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert agents.agents[1].wait_for_log("injected fault: delaying")
        words = open(f"/proc/{tool.pid}/cmdline", "rb").read().split(b"\0")
        assert b"admin:xxxxxxxxxxxx@127.0.0.2" in words and hidden in words
        assert not [word for word in words if b"pw-1" in word or b"pw-2" in word]
    finally:
        assert tool.wait(timeout=30) == 0


@pytest.mark.parametrize("given", ["../../../etc", "backups"])
def test_the_storage_folder_must_be_absolute(agents, given):
    local = agents.local()
    result = run_tool("krabackup", ["--set-folder", "--backup-folder-path", given, "localhost"])
    assert (result.stdout, result.stderr) == (b"", f'Operation failed: the backup storage folder "{given}" is not an '
                                                   "absolute path\nError: can't set storage parameters\n\n".encode())
    assert run_tool("krabackup", ["--view-folder", "localhost"]).stderr == (
        f" path = {local.root}/backups\n login = \n".encode())


def test_the_storage_folder_is_stored_normalised(agents):
    agents.local()
    backup("--set-folder", "--backup-folder-path", "/srv//old/../backups/./", "localhost")
    assert run_tool("krabackup", ["--view-folder", "localhost"]).stderr == b" path = /srv/backups\n login = \n"
