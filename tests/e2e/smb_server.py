"""A throwaway Samba server (smbd) for end-to-end tests, under one folder of the test's own.

SmbServer writes a private smb.conf (standalone server, one share, every state, lock, cache, pid and log
folder under the fixture's folder, listening on one loopback address and port only), adds one user to a
tdbsam there and runs smbd in the foreground. The machine's /etc/passwd and Samba setup are never touched:
the user's Unix account exists only in nss_wrapper files (LD_PRELOAD=libnss_wrapper.so) that smbpasswd and
smbd read. Files written through the share land owned by the user's uid (UID).

Needs root (smbd switches to the user's uid) and Debian's samba, smbclient and libnss-wrapper. Others
must be able to pass through every folder above the fixture's folder (not so in pytest's tmp_path, under
/tmp/pytest-of-root, 0700): use a folder made with tempfile.mkdtemp(dir="/tmp"), of at most MAX_FOLDER bytes.

Listing the shares (smbclient -L, or opening smb://HOST/) starts samba-dcerpcd and its workers, re-parented
to PID 1: stop() and kill() find every process by its command line naming this fixture's smb.conf.
"""

import os
import secrets
import signal
import socket
import subprocess
import time
from pathlib import Path

UID = 54321
GID = 54321
START_TIMEOUT = 30
STOP_TIMEOUT = 10
MAX_FOLDER = 80


def _free_port(host):
    with socket.socket(socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _accepts(host, port):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


class SmbServer:
    """One smbd serving one share to one user; a context manager that starts and stops it."""

    def __init__(self, folder, host="127.0.0.1", port=None, user="backup", password=None, share="share"):
        """Nothing runs before start(). port None: a free port on host, kept across restarts."""
        self.folder = Path(folder).resolve()
        self.host = host
        self.port = port or _free_port(host)
        self.user = user
        self.password = password or secrets.token_urlsafe(12)
        self.share = share
        self.conf = self.folder / "smb.conf"
        self.log_file = self.folder / "log" / "smbd.log"
        self.read_only = False
        self._process = None
        self._user_added = False

    # -- what tests use --

    @property
    def url(self):
        """//HOST/SHARE on port 445, else smb://HOST:PORT/SHARE."""
        if self.port == 445:
            return f"//{self.host}/{self.share}"
        return f"smb://{self.host}:{self.port}/{self.share}"

    @property
    def share_path(self):
        """The local folder behind the share."""
        return self.folder / "share"

    def start(self):
        """Writes the setup (once), runs smbd and returns when the user can log in to the share."""
        if self._process is not None:
            raise RuntimeError("smbd is already running")
        self._write_setup()
        if not self._user_added:
            self._add_user()
        log = open(self.folder / "log" / "smbd.stdout", "ab")
        # In the foreground, so that Popen reaps it (a killed smbd leaves no zombie), but in a session of its
        # own: on SIGTERM smbd signals its whole process group.
        self._process = subprocess.Popen(
            ["smbd", "--foreground", "--no-process-group", "-s", str(self.conf)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self._env(),
            start_new_session=True)
        log.close()
        self._wait_ready()
        return self

    def stop(self):
        """Stops smbd and every process it started (samba-dcerpcd and its helpers, which are re-parented to
        PID 1) with SIGTERM, and waits for them to go (SIGKILL after STOP_TIMEOUT)."""
        self._signal_all(signal.SIGTERM)
        if not self._wait_gone(STOP_TIMEOUT):
            self._signal_all(signal.SIGKILL)
            self._wait_gone(STOP_TIMEOUT)
        self._reap()

    def kill(self):
        """Kills smbd and all its processes at once (SIGKILL), as a crash would, and waits for them to go."""
        self._signal_all(signal.SIGKILL)
        self._wait_gone(STOP_TIMEOUT)
        self._reap()

    def restart(self):
        """Stops what still runs, then starts again on the same port with the same share and users."""
        self.stop()
        return self.start()

    def set_read_only(self, flag):
        """Makes the share read-only (True) or writable (False) for connections made from now on; a
        connection already open to the share keeps the setting it was made with (smbd decides at connect)."""
        self.read_only = bool(flag)
        self._write_conf()
        if self._process is not None:
            self._smbcontrol("reload-config")
            # Messages are handled in order: the answer to a ping means the reload has been done.
            self._smbcontrol("ping")

    def pids(self):
        """The processes whose command line names this fixture's smb.conf (smbd's "-s CONF", the RPC
        helpers' "--configfile=CONF")."""
        conf = os.fsencode(str(self.conf))
        names = {conf, b"--configfile=" + conf}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                cmdline = Path("/proc", entry, "cmdline").read_bytes()
                state = Path("/proc", entry, "stat").read_text().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state != "Z" and names.intersection(cmdline.split(b"\0")):
                found.append(int(entry))
        return found

    def smbclient(self, command, password=None, timeout=60):
        """Runs smbclient COMMAND (e.g. "put a b; get b c") on the share as the user (with password, if
        given, instead of the right one); returns the CompletedProcess (text)."""
        return subprocess.run(
            ["smbclient", f"//{self.host}/{self.share}", "-p", str(self.port), "-s", str(self.client_conf),
             "-U", f"{self.user}%{self.password if password is None else password}", "-c", command],
            capture_output=True, text=True, timeout=timeout, check=False, cwd=self.folder)

    def log_tail(self, lines=40):
        """The last lines of smbd's log and standard output, for failure messages."""
        text = ""
        for path in (self.log_file, self.folder / "log" / "smbd.stdout"):
            try:
                tail = path.read_text(errors="replace").splitlines()[-lines:]
            except OSError:
                continue
            text += f"--- {path} ---\n" + "\n".join(tail) + "\n"
        return text

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- the setup --

    @property
    def client_conf(self):
        return self.folder / "client.conf"

    def _env(self):
        env = dict(os.environ)
        env.update(LD_PRELOAD="libnss_wrapper.so", NSS_WRAPPER_PASSWD=str(self.folder / "passwd"),
                   NSS_WRAPPER_GROUP=str(self.folder / "group"))
        return env

    def _write_setup(self):
        self._check_folder()
        for name in ("lock", "state", "cache", "pid", "private", "ncalrpc", "log"):
            (self.folder / name).mkdir(parents=True, exist_ok=True)
        (self.folder / "private").chmod(0o700)
        self.share_path.mkdir(parents=True, exist_ok=True)
        os.chown(self.share_path, UID, GID)
        self._let_user_in()
        self.share_path.chmod(0o755)
        (self.folder / "passwd").write_text(
            "root:x:0:0:root:/root:/bin/sh\n"
            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
            f"{self.user}:x:{UID}:{GID}:{self.user}:{self.share_path}:/usr/sbin/nologin\n")
        (self.folder / "group").write_text(f"root:x:0:\nnogroup:x:65534:\n{self.user}:x:{GID}:\n")
        # smbclient's own configuration: not the machine's /etc/samba/smb.conf, and its caches in here.
        self.client_conf.write_text(
            "[global]\n"
            f"  lock directory = {self.folder}/client\n  state directory = {self.folder}/client\n"
            f"  cache directory = {self.folder}/client\n  private dir = {self.folder}/client\n"
            "  client min protocol = SMB2\n  log level = 0\n")
        (self.folder / "client").mkdir(exist_ok=True)
        self._write_conf()

    def _check_folder(self):
        # smbd's messaging sockets are LOCK/msg.sock/PID, and socket paths are limited to 108 bytes: with a
        # longer folder smbd exits at once, saying nothing in its log.
        if len(os.fsencode(str(self.folder))) > MAX_FOLDER:
            raise RuntimeError(f"{self.folder} is too long for smbd's socket paths (at most {MAX_FOLDER} bytes)")

    def _let_user_in(self):
        """smbd enters the share as UID: the fixture's folder gets o+x, and every folder above it must
        have it already (pytest's tmp_path does not: /tmp/pytest-of-root is 0700)."""
        self.folder.chmod(self.folder.stat().st_mode & 0o7777 | 0o001)
        for parent in self.folder.parents:
            if not parent.stat().st_mode & 0o001:
                raise RuntimeError(f"{parent} is closed to others, so smbd can't enter the share as uid {UID}: "
                                   "give SmbServer a folder whose parents others may pass through (e.g. "
                                   "tempfile.mkdtemp(dir=\"/tmp\") itself, or a folder in it after chmod 0711)")

    def _write_conf(self):
        # smbd binds only addresses of interfaces; with the /8, any 127.0.0.x is taken as one of lo's.
        f = self.folder
        text = f"""[global]
  server role = standalone server
  workgroup = WORKGROUP
  netbios name = KRTEST
  lock directory = {f}/lock
  state directory = {f}/state
  cache directory = {f}/cache
  pid directory = {f}/pid
  private dir = {f}/private
  ncalrpc dir = {f}/ncalrpc
  passdb backend = tdbsam:{f}/private/passdb.tdb
  log file = {self.log_file}
  log level = 1
  max log size = 0
  smb ports = {self.port}
  interfaces = {self.host}{"/8" if self.host.startswith("127.") else ""}
  bind interfaces only = yes
  disable netbios = yes
  idmap config * : backend = tdb
  idmap config * : range = 3000-7999
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
  restrict anonymous = 2
  usershare max shares = 0
  sync always = yes
[{self.share}]
  path = {self.share_path}
  valid users = {self.user}
  force user = {self.user}
  read only = {"yes" if self.read_only else "no"}
  browseable = yes
"""
        temporary = self.conf.with_suffix(".new")
        temporary.write_text(text)
        temporary.replace(self.conf)

    def _add_user(self):
        done = subprocess.run(["smbpasswd", "-c", str(self.conf), "-s", "-a", self.user],
                              input=f"{self.password}\n{self.password}\n", capture_output=True, text=True,
                              env=self._env(), timeout=60, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"smbpasswd -a {self.user} failed ({done.returncode}): "
                               f"{done.stdout}{done.stderr}")
        self._user_added = True

    # -- processes --

    def _wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        why = f"smbd does not accept connections after {START_TIMEOUT} s"
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                why = f"smbd exited with status {self._process.returncode}"
                break
            if _accepts(self.host, self.port):
                probe = self.smbclient("ls")
                if probe.returncode == 0:
                    return
                why = f"smbclient ls still fails after {START_TIMEOUT} s: {(probe.stdout + probe.stderr).strip()}"
            time.sleep(0.05)
        tail = self.log_tail()
        self.kill()
        raise RuntimeError(f"smbd on {self.host}:{self.port} not ready: {why}\n{tail}")

    def _smbcontrol(self, message):
        done = subprocess.run(["smbcontrol", "-s", str(self.conf), "-t", "10", "smbd", message],
                              capture_output=True, text=True, env=self._env(), timeout=30, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"smbcontrol smbd {message} failed ({done.returncode}): "
                               f"{done.stdout}{done.stderr}\n{self.log_tail()}")

    def _signal_all(self, sig):
        for pid in self.pids():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def _wait_gone(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if self._process is not None:
                self._process.poll()  # reaps smbd itself, else it stays a zombie
            if not self.pids():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def _reap(self):
        if self._process is not None:
            try:
                self._process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
