"""Real kragent processes on temporary roots, for end-to-end tests.

An AgentPool starts agents and always stops them; their stderr is kept in files and printed when the test
ends, so a failing test shows what the agents said. The local node's agent serves the test's own
KRL_RUNTIME_DIR; remote nodes listen on 127.0.0.2, 127.0.0.3 and so on, each with a runtime folder of its
own. Every password and session token a test hands to the pool is checked to be absent from every log.
"""

import errno
import json
import os
import signal
import socket
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("KR_BIN", REPO / "build" / "bin"))
TEST_BIN = Path(os.environ.get("KR_TEST_BIN", BIN.parent / "tests"))
AGENT_PORT = 7431
START_TIMEOUT = 15
STOP_TIMEOUT = 15


def taken_agent_addresses():
    """Those of the addresses the tests' agents listen on (127.0.0.2 and up, ::1, on the agents' port) that another
    process holds now, as "IP:PORT"."""
    taken = []
    for ip in [f"127.0.0.{n}" for n in range(2, 255)] + ["::1"]:
        with socket.socket(socket.AF_INET6 if ":" in ip else socket.AF_INET) as s:
            # A connection of an earlier run that waits out its TIME_WAIT holds nothing.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((ip, AGENT_PORT))
            except OSError as error:
                if error.errno == errno.EADDRINUSE:
                    taken.append(tcp_target(ip))
    return taken


def private_root(root):
    """Tests make roots with the usual 0755; an agent takes only a root nobody else may enter."""
    if root.is_dir() and not root.is_symlink():
        root.chmod(0o700)


def kragent(*args, stdin=None, env=None, timeout=60):
    """Runs kragent to its end (a refused start, `user add`); returns the CompletedProcess."""
    args = list(args)
    if "--root" in args[:-1]:
        private_root(Path(args[args.index("--root") + 1]))
    return subprocess.run([str(BIN / "kragent"), *map(str, args)], input=stdin, capture_output=True,
                          text=True, env=env, timeout=timeout)


def group_init(root):
    """Makes a server group key in the node's root (`kragent --root ROOT group init`); returns its path."""
    result = kragent("--root", root, "group", "init")
    assert result.returncode == 0, result.stderr
    return Path(root) / "group.key"


def group_of_two(agents, start_master=True):
    """A server group of the local node "master" and the remote member "m1", each on an address of its
    own; returns (addresses, member, master)."""
    ips = [agents.reserve_ip() for _ in range(2)]
    key = group_init(agents.node_root("master"))
    agents.node_root("m1").mkdir()
    shutil.copy(key, agents.node_root("m1") / "group.key")

    def conf(name, ip):
        return {"NAME": name, "ADDRESSES": ip, "GROUP_MASTER": ips[0], "GROUP_MEMBERS": " ".join(ips)}

    member = agents.remote("m1", ip=ips[1], node_conf=conf("m1", ips[1]))
    master = agents.local("master", listen=[ips[0]], node_conf=conf("master", ips[0]), start=start_master)
    return ips, member, master


def short_tempdir(prefix):
    """A new folder with a short path: socket paths must fit in 108 bytes."""
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))


def tcp_target(ip):
    return f"[{ip}]:{AGENT_PORT}" if ":" in ip else f"{ip}:{AGENT_PORT}"


def write_container(root, ctid, config):
    """Writes the layout of a container (containers/<CTID>/ve.conf and private/) under a node's root."""
    folder = Path(root) / "containers" / str(ctid)
    (folder / "private").mkdir(parents=True, exist_ok=True)
    text = "".join(f'{key}="{value}"\n' for key, value in config.items())
    (folder / "ve.conf").write_text(text)
    return folder


class ProbeResult:
    """What agent_probe printed: the event lines, the parsed success or error, and a failed RPC's status."""

    def __init__(self, completed):
        self.rc = completed.returncode
        self.stdout = completed.stdout
        self.lines = completed.stdout.splitlines()
        self.success = self.error = self.status = self.login = None
        for line in self.lines:
            word, _, rest = line.partition(" ")
            if word == "success":
                self.success = json.loads(rest)
            elif word == "login":
                self.login = json.loads(rest)
            elif word in ("error", "status"):
                code, _, message = rest.partition(" ")
                setattr(self, word, (int(code), message))

    def __repr__(self):
        return f"ProbeResult(rc={self.rc}, stdout={self.stdout!r})"


def probe(target, *args, timeout=60):
    """Runs the test client against a gRPC target ("unix:PATH" or "IP:PORT")."""
    completed = subprocess.run([str(TEST_BIN / "agent_probe"), target, *map(str, args)], capture_output=True,
                               text=True, timeout=timeout)
    return ProbeResult(completed)


class Agent:
    """One kragent process on its own root."""

    def __init__(self, root, runtime_dir, log_path, listen=(), faults=(), extra_env=None):
        self.root = Path(root)
        self.runtime_dir = Path(runtime_dir)
        self.log_path = Path(log_path)
        self.listen = list(listen)
        self.faults = list(faults)
        self.extra_env = extra_env
        self.process = None
        self.returncode = None
        self.unclean_stops = []

    @property
    def socket_path(self):
        return self.runtime_dir / "krlnpipe.sock"

    @property
    def local_target(self):
        return f"unix:{self.socket_path}"

    @property
    def ip(self):
        return self.listen[0] if self.listen else None

    def command(self):
        args = [str(BIN / "kragent"), "--root", str(self.root), "--runtime-dir", str(self.runtime_dir)]
        for ip in self.listen:
            args += ["--listen", ip]
        for fault in self.faults:
            args += ["--fault", fault]
        return args

    def start(self):
        """Starts the agent and waits until it serves; raises with its log when it ends instead."""
        env = dict(os.environ)
        env.update(self.extra_env or {})
        private_root(self.root)
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            env=env)
        self.returncode = None
        deadline = time.monotonic() + START_TIMEOUT
        # The socket accepts only once the agent serves it and every TCP address; a file left by an agent
        # that died refuses connections until the new agent replaces it.
        while not self._socket_accepts():
            if self.process.poll() is not None:
                self.returncode = self.process.returncode
                raise RuntimeError(f"kragent ended with {self.returncode} while starting:\n{self.log()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"kragent did not become ready:\n{self.log()}")
            time.sleep(0.02)
        return self

    def _socket_accepts(self):
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(str(self.socket_path))
                return True
            except OSError:
                return False

    def wait(self, timeout=STOP_TIMEOUT):
        """Waits for the process to end; returns its status."""
        self.returncode = self.process.wait(timeout=timeout)
        return self.returncode

    def stop(self, signum=signal.SIGTERM):
        """Stops the agent with the signal (killing it if it hangs); returns its status. A stop that did not
        end with status 0 is kept in `unclean_stops`."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signum)
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            if self.process.returncode != 0:
                self.unclean_stops.append(self.process.returncode)
        self.returncode = self.process.returncode
        return self.returncode

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def wait_for_log(self, text, timeout=20):
        """Waits until the log holds the text; returns whether it came."""
        deadline = time.monotonic() + timeout
        while text not in self.log():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def probe(self, *args, **kwargs):
        """agent_probe on the local socket."""
        return probe(self.local_target, *args, **kwargs)

    def probe_tcp(self, *args, ip=None, **kwargs):
        """agent_probe over TCP on the agent's first (or the given) listen address."""
        return probe(tcp_target(ip or self.ip), *args, **kwargs)


class AgentPool:
    """Starts agents for one test and stops them all at its end."""

    def __init__(self, base, short_base, runtime_dir):
        self.base = Path(base)  # node roots and logs
        self.short_base = Path(short_base)  # remote nodes' runtime folders
        self.runtime_dir = Path(runtime_dir)  # the local node's, also in KRL_RUNTIME_DIR
        self.agents = []
        self.secrets = set()
        self._next_remote = 2

    def node_root(self, name):
        return self.base / name

    def add_users(self, root, users):
        for login, password in users.items():
            self.secrets.add(password)
            result = kragent("--root", root, "user", "add", login, stdin=password + "\n")
            assert result.returncode == 0, result.stderr

    def start(self, name, runtime_dir, listen=(), users=None, faults=(), node_conf=None, start=True):
        root = self.node_root(name)
        if node_conf is not None:
            root.mkdir(parents=True, exist_ok=True)
            (root / "node.conf").write_text("".join(f'{k}="{v}"\n' for k, v in node_conf.items()))
        if users:
            self.add_users(root, users)
        agent = Agent(root, runtime_dir, self.base / f"{name}.log", listen=listen, faults=faults)
        self.agents.append(agent)
        return agent.start() if start else agent

    def local(self, name="local", **kwargs):
        """The local node's agent: serves KRL_RUNTIME_DIR, and TCP only when `listen` is given."""
        return self.start(name, self.runtime_dir, **kwargs)

    def reserve_ip(self):
        """The next remote address 127.0.0.N (N from 2), for a node the test starts itself."""
        ip = f"127.0.0.{self._next_remote}"
        self._next_remote += 1
        return ip

    def remote(self, name=None, ip=None, **kwargs):
        """A remote node's agent on the next address 127.0.0.N (N from 2), or on `ip` reserved before, with its
        own runtime folder."""
        ip = ip or self.reserve_ip()
        name = name or f"node{ip.rsplit('.', 1)[1]}"
        kwargs.setdefault("node_conf", {"NAME": name, "ADDRESSES": ip})
        return self.start(name, self.short_base / f"r{ip.rsplit('.', 1)[1]}", listen=[ip], **kwargs)

    def stop_all(self):
        for agent in self.agents:
            agent.stop()

    def report(self):
        """Prints every agent's log (pytest shows it for a failing test)."""
        for agent in self.agents:
            print(f"--- {agent.log_path.name} (status {agent.returncode}) ---\n{agent.log()}")

    def unclean_stops(self):
        """(log name, statuses) of each agent that a stop signal did not end cleanly (a hang ends killed)."""
        return [(agent.log_path.name, agent.unclean_stops) for agent in self.agents if agent.unclean_stops]

    def leaked_secrets(self):
        """(log name, secret) for each secret found in a log."""
        return [(agent.log_path.name, secret) for agent in self.agents for secret in self.secrets
                if secret and secret in agent.log()]
