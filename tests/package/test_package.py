"""The Debian package: made by cpack from the tested build tree, checked by lintian, installed on this machine
with dpkg and removed again; then the installed programs at work: the agent started from the installed unit's
command line on a scratch state folder, a backup, a listing and a restore through the installed tools, and
the bash completion. Needs root (dpkg); skipped where the package is installed already, since the test
would replace and then purge it."""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KR_BUILD", REPO / "build"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from agents import write_container  # noqa: E402
from sample_tree import fill_rich_tree  # noqa: E402
from tools import job_lines  # noqa: E402
from tree_snapshot import diff, snapshot  # noqa: E402

PACKAGE = "krtools"
UNIT = Path("/lib/systemd/system/kragent.service")
DEFAULTS = Path("/etc/default/kragent")
COMPLETIONS = Path("/usr/share/bash-completion/completions")
MAN = Path("/usr/share/man/man8")
MAN5 = Path("/usr/share/man/man5")
PROGRAMS = ("krabackup", "krarestore", "kragent")


def project_version():
    return re.search(r"project\(krtools VERSION (\S+)", (REPO / "CMakeLists.txt").read_text()).group(1)


def run(*args, **kwargs):
    return subprocess.run(list(map(str, args)), capture_output=True, text=True, timeout=120, **kwargs)


def is_installed():
    status = run("dpkg-query", "-W", "-f=${Status}", PACKAGE).stdout
    return status.endswith(" installed")


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.skip("installing the package needs root")
    if is_installed():
        pytest.skip(f"{PACKAGE} is installed on this machine; the test would replace and purge it")
    out = tmp_path_factory.mktemp("package")
    made = run("cpack", "--config", BUILD / "CPackConfig.cmake", "-B", out)
    assert made.returncode == 0, made.stdout + made.stderr
    [package] = out.glob("*.deb")
    return package


@pytest.fixture(scope="module")
def installed(deb):
    """The package installed here (no systemd runs in a container: its scripts must cope), purged after."""
    result = run("dpkg", "-i", deb)
    try:
        assert result.returncode == 0, result.stdout + result.stderr
        yield deb
    finally:
        purged = run("dpkg", "--purge", PACKAGE)
        assert purged.returncode == 0, purged.stdout + purged.stderr
        assert not is_installed()
        assert not UNIT.exists() and not DEFAULTS.exists()


def test_package_metadata_and_layout(deb):
    fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").stdout
    assert f"Package: {PACKAGE}\nVersion: {project_version()}-1\n" in fields
    assert "libgrpc++" in fields, fields
    listing = run("dpkg-deb", "-c", deb).stdout
    entries = {line.split()[-1].lstrip("."): line.split()[:2] for line in listing.splitlines() if "->" not in line}
    expected = {
        "/usr/bin/krabackup": "-rwxr-xr-x",
        "/usr/bin/krarestore": "-rwxr-xr-x",
        "/usr/sbin/kragent": "-rwxr-xr-x",
        "/usr/share/man/man8/krabackup.8.gz": "-rw-r--r--",
        "/usr/share/man/man8/krarestore.8.gz": "-rw-r--r--",
        "/usr/share/man/man8/kragent.8.gz": "-rw-r--r--",
        "/usr/share/man/man5/node.conf.5.gz": "-rw-r--r--",
        "/usr/share/bash-completion/completions/krabackup": "-rw-r--r--",
        str(UNIT): "-rw-r--r--",
        str(DEFAULTS): "-rw-r--r--",
        f"/usr/share/doc/{PACKAGE}/copyright": "-rw-r--r--",
        f"/usr/share/doc/{PACKAGE}/changelog.Debian.gz": "-rw-r--r--",
        f"/usr/share/doc/{PACKAGE}/examples/node.conf": "-rw-r--r--",
    }
    assert {path: entries.get(path, ["missing"])[0] for path in expected} == expected
    assert {owner for _, owner in entries.values()} == {"root/root"}
    for link in ("krarestore", "kragent"):
        assert f"completions/{link} -> krabackup" in listing


def test_lintian_finds_no_errors(deb):
    result = run("lintian", "--allow-root", "--tag-display-limit", "0", deb)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert (errors, result.returncode) == ([], 0), result.stdout + result.stderr


def test_installed_unit_and_man_pages_check_out(installed):
    verified = run("systemd-analyze", "verify", UNIT)
    assert (verified.returncode, verified.stderr) == (0, ""), verified.stderr
    for program in PROGRAMS:
        page = MAN / f"{program}.8.gz"
        rendered = run("man", "--warnings", "-l", page, env={**os.environ, "MANWIDTH": "80"})
        assert (rendered.returncode, rendered.stderr) == (0, ""), rendered.stderr
        assert f"krtools {project_version()}" in rendered.stdout
        assert "OPTIONS" in rendered.stdout and "EXIT STATUS" in rendered.stdout
    rendered = run("man", "--warnings", "-l", MAN5 / "node.conf.5.gz", env={**os.environ, "MANWIDTH": "80"})
    assert (rendered.returncode, rendered.stderr) == (0, ""), rendered.stderr
    assert f"krtools {project_version()}" in rendered.stdout
    assert "MAX_CONNECTIONS" in rendered.stdout and "LOGIN_FAILURES" in rendered.stdout


def test_installed_agent_answers_version_and_help(installed):
    assert run("/usr/sbin/kragent", "--version").stdout == f"kragent {project_version()}\n"
    shown = run("/usr/sbin/kragent", "--help")
    assert (shown.returncode, shown.stderr) == (0, "")
    assert shown.stdout.startswith("usage: kragent --root DIR")


def service_command(state, runtime):
    """The installed unit's ExecStart with the installed defaults file's options, on scratch folders."""
    unit = UNIT.read_text()
    [exec_start] = re.findall(r"^ExecStart=(.*)$", unit, re.MULTILINE)
    [options] = re.findall(r'^KRAGENT_OPTS="(.*)"$', DEFAULTS.read_text(), re.MULTILINE)
    assert re.search(r"^StateDirectory=kragent$", unit, re.MULTILINE)
    assert re.search(r"^RuntimeDirectory=kragent$", unit, re.MULTILINE)
    words = []
    for word in shlex.split(exec_start):
        if word == "$KRAGENT_OPTS":
            words += shlex.split(options)
        else:
            words.append(word.replace("/var/lib/kragent", str(state)).replace("/run/kragent", str(runtime)))
    return words


class Notifications:
    """The service manager's end of $NOTIFY_SOCKET: the datagrams the agent sends."""

    def __init__(self, path):
        self.path = str(path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def next(self, timeout=20):
        self.socket.settimeout(timeout)
        return self.socket.recv(4096).decode()

    def close(self):
        self.socket.close()


def completions(words, env):
    """What bash offers for the last of the words, loading the installed completion as bash-completion does."""
    script = (f"source /usr/share/bash-completion/bash_completion; _completion_loader {words[0]}; "
              f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); COMP_CWORD={len(words) - 1}; "
              f"$(complete -p {words[0]} | sed -E 's/.*-F ([^ ]+) .*/\\1/'); printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    started = time.monotonic()
    result = run("bash", "-c", script, env=env)
    return result.stdout.split(), result.stderr, time.monotonic() - started


def test_installed_programs_back_up_list_and_restore(installed):
    scratch = Path(tempfile.mkdtemp(prefix="krpkg-"))
    state, runtime = scratch / "state", scratch / "run"
    state.mkdir(mode=0o700)
    runtime.mkdir(mode=0o755)
    fill_rich_tree(write_container(state, 101, {"NAME": "web", "HOSTNAME": "web.example"}) / "private")
    before = snapshot(state / "containers" / "101" / "private")
    env = {**os.environ, "KRL_RUNTIME_DIR": str(runtime), "KRL_KNOWN_NODES": str(scratch / "known_nodes")}
    notifications = Notifications(scratch / "notify")
    log = open(scratch / "agent.log", "w+")
    agent = subprocess.Popen(service_command(state, runtime), stdin=subprocess.DEVNULL, stdout=log,
                             stderr=log, env={**env, "NOTIFY_SOCKET": notifications.path})
    try:
        # Ready means serving: the socket takes a connection the moment the agent says so.
        assert notifications.next() == "READY=1"
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(runtime / "krlnpipe.sock"))

        backed_up = run("/usr/bin/krabackup", "-q", "localhost", env=env)
        assert (backed_up.returncode, "failed" in backed_up.stderr) == (0, False), backed_up
        listed = run("/usr/bin/krarestore", "-l", "-f", env=env)
        assert listed.returncode == 0, listed
        [backup_id] = re.findall(r"^BackupID: (\S+)$", listed.stdout, re.MULTILINE)
        assert "CTID: 101\nTitle: web\n" in listed.stdout

        shutil.rmtree(state / "containers" / "101" / "private" / "etc")
        restored = run("/usr/bin/krarestore", "web", env=env)
        assert (restored.stdout.encode(), restored.returncode) == (job_lines(("101", backup_id)), 0), restored
        assert diff(before, snapshot(state / "containers" / "101" / "private")) == {}

        assert completions(["krarestore", "-b", ""], env)[:2] == ([backup_id], "")
        assert completions(["krarestore", "-e", "w"], env)[:2] == (["web"], "")
        assert completions(["krabackup", "--rm-o"], env)[:2] == (["--rm-old"], "")
        assert completions(["kragent", "--vers"], env)[:2] == (["--version"], "")

        agent.send_signal(signal.SIGTERM)
        assert agent.wait(timeout=20) == 0
        assert notifications.next() == "STOPPING=1"
        # With no agent the completion offers nothing, says nothing and does not keep the user waiting.
        offered, errors, seconds = completions(["krarestore", "-b", ""], env)
        assert (offered, errors) == ([], "")
        assert seconds < 3
    finally:
        if agent.poll() is None:
            agent.kill()
            agent.wait()
        log.seek(0)
        print(log.read())
        log.close()
        notifications.close()
        shutil.rmtree(scratch, ignore_errors=True)
