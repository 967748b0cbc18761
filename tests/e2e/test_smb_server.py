"""The Samba fixture itself (smb_server.py): that a fresh machine runs it, so that tests on SMB storage fail
for their own reasons only."""

import os
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

from smb_server import UID, SmbServer


@pytest.fixture
def smb_folder():
    path = tempfile.mkdtemp(prefix="smb", dir="/tmp")
    os.chmod(path, 0o711)  # smbd enters the share below it as the share's user
    yield Path(path)
    shutil.rmtree(path, ignore_errors=True)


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


def refuses_connections(host, port):
    try:
        socket.create_connection((host, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


def test_share_serves_its_user_only_and_follows_read_only(smb_folder):
    data = os.urandom(300_000)
    (smb_folder / "up").write_bytes(data)
    with SmbServer(smb_folder / "srv", host="127.0.0.7") as server:
        assert server.url == f"smb://127.0.0.7:{server.port}/share"
        assert SmbServer(smb_folder / "unused", port=445).url == "//127.0.0.1/share"
        cases = [
            # (what, read only, smbclient commands, password (None: the right one), status, text in output)
            ("put then get", False, f"put {smb_folder}/up f; get f {smb_folder}/down", None, 0, "putting file"),
            ("wrong password", False, "ls", "not-" + server.password, 1, "NT_STATUS_LOGON_FAILURE"),
            ("put into read-only", True, f"put {smb_folder}/up g", None, 1, "NT_STATUS_ACCESS_DENIED"),
            ("get from read-only", True, f"get f {smb_folder}/down2", None, 0, "getting file"),
            ("put once writable again", False, f"put {smb_folder}/up h", None, 0, "putting file"),
        ]
        for what, read_only, commands, password, status, text in cases:
            server.set_read_only(read_only)
            done = server.smbclient(commands, password=password)
            output = done.stdout + done.stderr
            assert (done.returncode, text in output) == (status, True), f"{what}: {output}\n{server.log_tail()}"
        assert (smb_folder / "down").read_bytes() == data
        assert (smb_folder / "down2").read_bytes() == data
        assert not (server.share_path / "g").exists()
        assert [(server.share_path / name).stat().st_uid for name in ("f", "h")] == [UID, UID]


def test_kill_restart_and_stop_leave_nothing_behind(smb_folder):
    server = SmbServer(smb_folder / "srv", host="127.0.0.8", password="first-secret")
    server.start()
    try:
        (server.share_path / "kept").write_bytes(b"kept across restarts\n")
        # Listing the shares starts samba-dcerpcd and its workers, re-parented to PID 1.
        listing = subprocess.run(["smbclient", "-L", server.host, "-p", str(server.port), "-s",
                                  str(server.client_conf), "-U", f"{server.user}%{server.password}"],
                                 capture_output=True, text=True, timeout=60, check=False)
        assert "share" in listing.stdout, listing.stdout + listing.stderr
        assert any("samba-dcerpcd" in line for line in processes_naming(server.conf))

        server.kill()
        assert processes_naming(server.conf) == []
        assert refuses_connections(server.host, server.port)

        port = server.port
        server.restart()
        assert server.port == port
        done = server.smbclient(f"get kept {smb_folder}/kept")
        assert done.returncode == 0, done.stdout + done.stderr + server.log_tail()
        assert (smb_folder / "kept").read_bytes() == b"kept across restarts\n"
        assert server.smbclient("ls", password="second-secret").returncode == 1
    finally:
        server.stop()
    assert processes_naming(server.conf) == []
    assert refuses_connections(server.host, server.port)
