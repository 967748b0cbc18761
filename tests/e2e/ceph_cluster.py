"""A throwaway one-node Ceph cluster for end-to-end tests, under one folder of the test's own.

CephCluster runs one monitor (mon.a) and one OSD (osd.0) keeping its objects in memory (memstore), with
cephx on and nothing else: no manager, no gateway. Its ceph.conf, keyrings, monitor store, OSD folder,
admin sockets and logs (the monitor's cluster and audit logs too) all live under the fixture's folder, and
the daemons listen on one address only (msgr2 only, no IPv6). The machine's /etc/ceph and /var/lib/ceph are
never touched, and no system service is involved. Needs root and Debian's ceph-mon, ceph-osd and ceph-common.

`conf` is usable by clients as it is: it names the monitor and no key, so a client brings its own (librados
"key" option, `rados --key`); the admin keyring is only for the fixture's own `ceph`/`rados` calls.

What a test should know about this cluster:
- Memstore keeps objects in the OSD's memory and writes them to the OSD's folder only when the OSD stops
  cleanly (SIGTERM: the fixture turns Ceph's default fast shutdown off for that), reading them back when it
  starts. So stop()/start() and stop_osd()/start_osd() keep every object, while kill() loses what the OSD
  had taken since it last stopped cleanly, and its placement groups with it: a killed cluster can't be
  started again (start() raises), make a new one.
- The daemons take about 80 MB of memory together, plus about twice what is stored; a clean stop writes
  what is stored to the folder.
- An OSD that stops answering is never marked down here (no other OSD reports it, and the monitor waits
  15 minutes for its reports): pause_osd() makes client operations hang, without an error, until
  resume_osd(), after which they complete.
- Pool quotas need a manager to report pool usage to the monitor, so `ceph osd pool set-quota` is stored but
  never enforced here; set_full() makes the OSD count itself full instead, which flags every pool full. A
  write to a full pool then waits (librados' default) until the pool is no longer full; a client that
  allows writes to full pools (rados_set_pool_full_try) gets ENOSPC at once.
- An OSD takes single writes of up to 90 MiB (`osd max write size`; more fails with EMSGSIZE) and objects of
  up to 128 MiB (`osd max object size`; writing past it fails with EFBIG).
- As the `rados` CLI reports them: a missing pool is "(2) No such file or directory", a pool the user has no
  caps on is "(1) Operation not permitted", a wrong or unknown key fails in authentication (librados says
  EACCES; the CLI prints "failed to fetch mon config").
"""

import json
import os
import signal
import socket
import subprocess
import time
import uuid
from pathlib import Path

START_TIMEOUT = 60
STOP_TIMEOUT = 60  # a clean OSD stop writes all of memstore out
COMMAND_TIMEOUT = 30
PROBE_POOL = "fixture-ready-probe"
FULL_RATIOS = ("1e-9", "1e-9", "1e-9")  # any byte stored makes the OSD full
NORMAL_RATIOS = ("0.85", "0.9", "0.95")  # Ceph's defaults: nearfull, backfillfull, full


def _free_port(host):
    with socket.socket(socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class CephCluster:
    """One monitor and one memstore OSD; a context manager that starts and stops them."""

    def __init__(self, folder, host="127.0.0.1", port=None, memstore_bytes=2 << 30, omap_entries_per_request=8):
        """Nothing runs before start(). port None: a free port on host for the monitor, kept across restarts.
        memstore_bytes is the OSD's size as reported to Ceph (what fullness is measured against); memory is
        taken only as objects are written."""
        self.folder = Path(folder).resolve()
        self.host = host
        self.port = port or _free_port(host)
        self.memstore_bytes = memstore_bytes
        self.omap_entries_per_request = omap_entries_per_request
        self.conf = self.folder / "ceph.conf"
        self.admin_keyring = self.folder / "admin.keyring"
        self.fsid = str(uuid.uuid4())
        self._osd_uuid = str(uuid.uuid4())
        self._mon = None
        self._osd = None
        self._made = False
        self._killed = False

    # -- what tests use --

    @property
    def mon_host(self):
        """The monitor's address as clients name it ("mon host")."""
        return f"[v2:{self.host}:{self.port}]"

    @property
    def admin_key(self):
        """client.admin's key (base64)."""
        for line in self.admin_keyring.read_text().splitlines():
            name, _, value = line.partition("=")
            if name.strip() == "key":
                return value.strip()
        raise RuntimeError(f"no key in {self.admin_keyring}")

    def start(self):
        """Makes the cluster (once), runs both daemons and returns when a pool can be created and an object
        written to it and read back."""
        if self._killed:
            raise RuntimeError("the OSD was killed and memstore lost its data: make a new CephCluster")
        if self._mon is not None or self._osd is not None:
            raise RuntimeError("the cluster is already running")
        if not self._made:
            self._make()
        else:
            self._mon = self._daemon("mon", "a")
            self._osd = self._daemon("osd", "0")
        self._wait_ready()
        return self

    def stop(self):
        """Stops the OSD, then the monitor, with SIGTERM (SIGKILL after STOP_TIMEOUT); objects are kept."""
        self._stop(("_osd",), signal.SIGTERM)
        self._stop(("_mon",), signal.SIGTERM)

    def kill(self):
        """Kills both daemons at once (SIGKILL), as a crash would, and waits for them to go."""
        self._stop(("_osd", "_mon"), signal.SIGKILL)

    def stop_osd(self):
        """Stops the OSD only (SIGTERM); it keeps its objects for start_osd()."""
        self._stop(("_osd",), signal.SIGTERM)

    def start_osd(self):
        """Starts the OSD again and returns when objects can be written and read."""
        if self._osd is not None:
            raise RuntimeError("the OSD is already running")
        self._osd = self._daemon("osd", "0")
        self._wait_ready()

    def pause_osd(self):
        """Freezes the OSD (SIGSTOP), as an OSD that stops answering: client operations hang."""
        self._osd.send_signal(signal.SIGSTOP)

    def resume_osd(self):
        """Lets a paused OSD go on (SIGCONT); the operations it held complete."""
        self._osd.send_signal(signal.SIGCONT)

    def restart_mon(self):
        """Stops the monitor (SIGTERM), starts it again and returns when the cluster answers again (a pool
        can be created and used, so the OSD is back in touch with it too)."""
        self._stop(("_mon",), signal.SIGTERM)
        self._mon = self._daemon("mon", "a")
        self._wait_ready()

    def create_pool(self, name):
        """A replicated pool of size 1 with 8 placement groups."""
        self.ceph("osd", "pool", "create", name)

    def delete_pool(self, name):
        self.ceph("osd", "pool", "delete", name, name, "--yes-i-really-really-mean-it")

    def set_full(self, full=True):
        """Makes the OSD count itself full (True: its full ratio goes below what it holds) or not (False,
        Ceph's default ratios), and returns once every pool is flagged full, or no pool is. See the module's
        docstring for what writes do then."""
        for which, ratio in zip(("nearfull", "backfillfull", "full"), FULL_RATIOS if full else NORMAL_RATIOS):
            self.ceph("osd", f"set-{which}-ratio", ratio)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            dump = json.loads(self.ceph("osd", "dump", "--format", "json").stdout)
            flags = [set(osd["state"]) for osd in dump["osds"]]
            flags += [set(pool["flags_names"].split(",")) for pool in dump["pools"]]
            if all(("full" in f) == full for f in flags):
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"the pools are not {'full' if full else 'writable'} after {START_TIMEOUT} s: "
                                   f"{flags}\n{self.log_tail()}")
            time.sleep(0.1)

    def add_client(self, name, pool=None, caps=None):
        """Makes the cephx user client.NAME and returns its key (base64). caps: {"mon": ..., "osd": ...};
        by default, mon "allow r" and osd "allow rwx pool=POOL"."""
        if caps is None:
            if pool is None:
                raise ValueError("add_client needs a pool or caps")
            caps = {"mon": "allow r", "osd": f"allow rwx pool={pool}"}
        args = [item for service, spec in caps.items() for item in (service, spec)]
        return self.ceph("auth", "get-or-create-key", f"client.{name}", *args).stdout.strip()

    def ceph(self, *args, check=True, timeout=COMMAND_TIMEOUT):
        """Runs the `ceph` CLI as client.admin; returns the CompletedProcess (text). check: raise
        RuntimeError if it fails."""
        # ceph also reads CEPH_ARGS, alone, into a context of its own that otherwise looks for a keyring in
        # /etc/ceph and complains on stderr.
        return self._run(["ceph", "-c", str(self.conf), "-k", str(self.admin_keyring), "-n", "client.admin",
                          "--connect-timeout", str(timeout), *args], check, timeout,
                         env=dict(os.environ, CEPH_ARGS=f"--keyring={self.admin_keyring}"))

    def rados(self, *args, user="admin", key=None, check=False, timeout=COMMAND_TIMEOUT):
        """Runs the `rados` CLI as client.USER, with key (base64) or, for admin without one, the admin
        keyring; returns the CompletedProcess (text). subprocess.TimeoutExpired if it hangs past timeout."""
        auth = ["-k", str(self.admin_keyring)] if key is None and user == "admin" else ["--key", key or ""]
        return self._run(["rados", "-c", str(self.conf), *auth, "-n", f"client.{user}", *args], check, timeout)

    def pids(self):
        """The running (not zombie) ceph-mon and ceph-osd processes started with this fixture's ceph.conf,
        whoever started them."""
        conf = os.fsencode(str(self.conf))
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                argv = Path("/proc", entry, "cmdline").read_bytes().split(b"\0")
                state = Path("/proc", entry, "stat").read_text().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state != "Z" and os.path.basename(argv[0]) in (b"ceph-mon", b"ceph-osd") and conf in argv:
                found.append(int(entry))
        return found

    def log_tail(self, lines=40):
        """The last lines of the daemons' logs and standard output, for failure messages."""
        text = ""
        for name in ("mon.a.log", "mon.a.stdout", "osd.0.log", "osd.0.stdout"):
            path = self.folder / "log" / name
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

    def _write_conf(self):
        f = self.folder
        # Clients read [global] and [client] only: no keyring there, and no admin socket, whose path under a
        # long folder would not fit in a socket address. The OSD checks its fullness on each heartbeat.
        self.conf.write_text(f"""[global]
fsid = {self.fsid}
mon host = {self.mon_host}
public addr = {self.host}
cluster addr = {self.host}
ms bind msgr1 = false
ms bind ipv6 = false
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
auth allow insecure global id reclaim = false
run dir = {f}/run
crash dir = {f}/crash
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
[client]
admin socket =
[mon]
mon data = {f}/mon
log file = {f}/log/$name.log
mon cluster log file = {f}/log/$cluster.$channel.log
paxos propose interval = 0.05
paxos min wait = 0.01
mon allow pool delete = true
mon warn on pool no redundancy = false
mon data avail warn = 0
mon data avail crit = 0
[osd]
osd data = {f}/osd
keyring = {f}/osd/keyring
log file = {f}/log/$name.log
osd objectstore = memstore
memstore device bytes = {self.memstore_bytes}
# Replies of a few omap entries each, so that clients' paging through a large omap is exercised by every
# test rather than only by catalogues of many thousand entries.
osd max omap entries per request = {self.omap_entries_per_request}
osd fast shutdown = false
osd heartbeat interval = 1
""")

    def _make(self):
        for name in ("run", "log", "crash", "mon", "osd"):
            (self.folder / name).mkdir(parents=True, exist_ok=True)
        self._write_conf()
        f = self.folder
        mon_keyring = str(f / "mon.keyring")
        self._tool("ceph-authtool", "--create-keyring", str(self.admin_keyring), "--gen-key", "-n", "client.admin",
                   "--cap", "mon", "allow *", "--cap", "osd", "allow *", "--cap", "mgr", "allow *")
        self._tool("ceph-authtool", "--create-keyring", mon_keyring, "--gen-key", "-n", "mon.", "--cap", "mon",
                   "allow *")
        self._tool("ceph-authtool", mon_keyring, "--import-keyring", str(self.admin_keyring))
        self._tool("monmaptool", "--create", "--fsid", self.fsid, "--addv", "a", self.mon_host, str(f / "monmap"))
        self._tool("ceph-mon", "-c", str(self.conf), "-i", "a", "--mkfs", "--monmap", str(f / "monmap"),
                   "--keyring", mon_keyring)
        self._mon = self._daemon("mon", "a")

        # osd new with the OSD's secret makes its cephx user with the usual OSD caps.
        key = self._tool("ceph-authtool", "--gen-print-key").strip()
        secret = f / "osd-secret.json"
        secret.write_text(json.dumps({"cephx_secret": key}))
        self._until_ready(lambda: self.ceph("osd", "new", self._osd_uuid, "0", "-i", str(secret), timeout=5),
                          "the monitor does not answer")
        self._tool("ceph-authtool", "--create-keyring", str(f / "osd" / "keyring"), "-n", "osd.0", "--add-key", key)
        self._tool("ceph-osd", "-c", str(self.conf), "-i", "0", "--mkfs", "--osd-uuid", self._osd_uuid)
        self._osd = self._daemon("osd", "0")
        self._made = True

    def _tool(self, *argv):
        return self._run(list(argv), True, COMMAND_TIMEOUT).stdout

    def _run(self, argv, check, timeout, env=None):
        try:
            done = subprocess.run(argv, capture_output=True, text=True, errors="replace", timeout=timeout,
                                  check=False, stdin=subprocess.DEVNULL, env=env)
        except subprocess.TimeoutExpired:
            if check:
                raise RuntimeError(f"{' '.join(argv)} still runs after {timeout} s\n{self.log_tail()}") from None
            raise
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stdout}{done.stderr}")
        return done

    # -- processes --

    def _daemon(self, kind, ident):
        log = open(self.folder / "log" / f"{kind}.{ident}.stdout", "ab")
        # In the foreground, so that Popen reaps it, and in a session of its own, away from the test's
        # terminal signals.
        process = subprocess.Popen([f"ceph-{kind}", "-c", str(self.conf), "-i", ident, "-f"],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        log.close()
        return process

    def _stop(self, names, sig):
        processes = {name: getattr(self, name) for name in names if getattr(self, name) is not None}
        for process in processes.values():
            if process.poll() is None:
                process.send_signal(sig)
                process.send_signal(signal.SIGCONT)  # a paused OSD must see the signal
        for name, process in processes.items():
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            # Only an OSD that shut down cleanly has written memstore out.
            if name == "_osd" and process.returncode != 0:
                self._killed = True
            setattr(self, name, None)

    def _exited(self):
        for kind, process in (("ceph-mon", self._mon), ("ceph-osd", self._osd)):
            if process is not None and process.poll() is not None:
                return f"{kind} exited with status {process.returncode}"
        return None

    def _until_ready(self, attempt, what):
        deadline = time.monotonic() + START_TIMEOUT
        why = f"{what} after {START_TIMEOUT} s"
        while time.monotonic() < deadline:
            exited = self._exited()
            if exited:
                why = exited
                break
            try:
                attempt()
                return
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                why = f"{what} after {START_TIMEOUT} s: {str(error).strip()[:2000]}"
            time.sleep(0.1)
        tail = self.log_tail()
        self.kill()
        raise RuntimeError(f"ceph cluster on {self.mon_host} not ready: {why}\n{tail}")

    def _wait_ready(self):
        payload = self.folder / "run" / "probe"
        payload.write_bytes(os.urandom(4096))
        back = self.folder / "run" / "probe.back"

        def probe():
            # A client whose first map has the OSD down retries only on its 5 s tick: wait for the boot first.
            if json.loads(self.ceph("osd", "stat", "--format", "json", timeout=5).stdout)["num_up_osds"] != 1:
                raise RuntimeError("osd.0 is not up")
            self.ceph("osd", "pool", "create", PROBE_POOL, timeout=5)
            self.rados("-p", PROBE_POOL, "put", "probe", str(payload), check=True, timeout=10)
            self.rados("-p", PROBE_POOL, "get", "probe", str(back), check=True, timeout=10)
            if back.read_bytes() != payload.read_bytes():
                raise RuntimeError("the probe object came back changed")

        self._until_ready(probe, "no object can be written and read back")
        self.delete_pool(PROBE_POOL)
