"""The storage seam's contract test (tests/unit/storage_space_test.cc) on a share of a real smbd, and a
share space's reconnection after the server restarts under it."""

import os
import shutil
import subprocess
import tempfile

import pytest

from smb_server import SmbServer
from tools import bin_dir

TEST_BINARY = bin_dir().parent / "tests" / "storage_space_test"
RESTART_TEST = "ShareSpaceTest.ReconnectsAfterTheServerRestarts"
READ_ONLY_TEST = "ShareSpaceTest.NamesTheEntryThatWasDenied"


@pytest.fixture(scope="module")
def server():
    folder = tempfile.mkdtemp(prefix="smb", dir="/tmp")
    os.chmod(folder, 0o711)  # smbd enters the share below it as the share's user
    try:
        with SmbServer(folder) as running:
            yield running
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    """A home whose ~/.smb/smb.conf, which libsmbclient reads, has a line it complains about."""
    path = tmp_path_factory.mktemp("home")
    (path / ".smb").mkdir()
    (path / ".smb" / "smb.conf").write_text("[global]\n  no such parameter = 1\n")
    return path


def _env(server, home, **more):
    env = dict(os.environ, HOME=str(home), KR_TEST_SMB_URL=server.url, KR_TEST_SMB_USER=server.user,
               KR_TEST_SMB_PASSWORD=server.password)
    env.update(more)
    return env


def _check_passed(completed, server):
    """Every test ran and passed, and libsmbclient wrote nothing of its own to stdout or stderr."""
    out = completed.stdout.decode(errors="replace")
    err = completed.stderr.decode(errors="replace")
    assert completed.returncode == 0, f"{out}\n{err}\n{server.log_tail()}"
    assert "[  SKIPPED ]" not in out, out
    assert err == ""
    foreign = [line for line in out.splitlines()
               if line and not line.startswith(("[", "Running main() from", "Note: Google Test filter"))]
    assert foreign == []


def test_share_space_keeps_the_storage_seams_promises(server, home):
    completed = subprocess.run([str(TEST_BINARY), f"--gtest_filter=-Pool/*:{RESTART_TEST}:{READ_ONLY_TEST}"],
                               capture_output=True, env=_env(server, home), timeout=600, check=False)
    _check_passed(completed, server)


def test_share_space_names_what_a_read_only_share_denied(server, home):
    server.set_read_only(True)
    try:
        completed = subprocess.run([str(TEST_BINARY), f"--gtest_filter={READ_ONLY_TEST}"], capture_output=True,
                                   env=_env(server, home, KR_TEST_SMB_READ_ONLY="1"), timeout=120, check=False)
    finally:
        server.set_read_only(False)
    _check_passed(completed, server)


def test_share_space_reconnects_after_the_server_restarts(server, home):
    """The test asks for the restart through one pipe and waits on the other until the server is back."""
    request_read, request_write = os.pipe()
    done_read, done_write = os.pipe()
    test = subprocess.Popen([str(TEST_BINARY), f"--gtest_filter={RESTART_TEST}"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(request_write, done_read),
                            env=_env(server, home, KR_TEST_SMB_RESTART=f"{request_write} {done_read}"))
    os.close(request_write)
    os.close(done_read)
    try:
        if os.read(request_read, 1) == b"r":
            server.restart()
            os.write(done_write, b"d")
        stdout, stderr = test.communicate(timeout=300)
    finally:
        os.close(request_read)
        os.close(done_write)
        if test.poll() is None:
            test.kill()
            test.wait()
    _check_passed(subprocess.CompletedProcess(test.args, test.returncode, stdout, stderr), server)
