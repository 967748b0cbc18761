"""Server groups: the master and the members as every node of the group reports them, client requests for a
member's environments forwarded over the group's trust, and the refusals that keep that trust."""

import os
import shutil
import stat
import subprocess
import uuid

import pytest

from agents import TEST_BIN, group_init, kragent, write_container
from tools import run_tool

UNAUTHENTICATED = 16
CANCELLED = 1
GROUP_ONLY = "error -7 a server group session only carries requests forwarded to this node's environments"


class Group:
    def __init__(self, master, members, ips):
        self.master = master
        self.members = members
        self.ips = ips
        self.agents = [master, *members]
        self.eids = {agent.root.name: agent.probe("login").login["root_eid"] for agent in self.agents}

    def eid(self, agent):
        return self.eids[agent.root.name]


@pytest.fixture
def group(agents):
    """The local node as the master on the first reserved address, two members on the next ones, one key.
    The members' GROUP_MEMBERS leaves the master out: the master comes first all the same."""
    ips = [agents.reserve_ip() for _ in range(3)]
    key = group_init(agents.node_root("master"))
    for name in ("m1", "m2"):
        agents.node_root(name).mkdir()
        shutil.copy(key, agents.node_root(name) / "group.key")

    def conf(name, ip, members):
        return {"NAME": name, "ADDRESSES": ip, "GROUP_MASTER": ips[0], "GROUP_MEMBERS": " ".join(members)}

    m1 = agents.remote("m1", ip=ips[1], node_conf=conf("m1", ips[1], ips[1:]))
    # A slow operation on m2, to cancel while the member runs it.
    m2 = agents.remote("m2", ip=ips[2], node_conf=conf("m2", ips[2], ips[1:]),
                       faults=["get_access_address:delay=600000"])
    master = agents.local("master", listen=[ips[0]], node_conf=conf("master", ips[0], ips),
                          users={"admin": "pw-group-admin"})
    return Group(master, [m1, m2], ips)


def test_every_node_reports_the_master_and_the_same_members(group):
    master, m1, m2 = group.agents
    order = [group.eid(master), group.eid(m1), group.eid(m2)]
    for agent in group.agents:
        assert agent.probe("login").login["master_eid"] == group.eid(master)
        assert agent.probe("server_group_list", "generic").success == {"eid_list": {"eids": order}}
        envs = agent.probe("server_group_info", *reversed(order)).success["envs"]["envs"]
        assert [(e["eid"], e["type"], e["text"], e["config"]["name"], e["config"]["addresses"])
                for e in envs] == [(eid, "node", name, name, [ip])
                                   for eid, name, ip in zip(order, ["master", "m1", "m2"], group.ips)]

    stranger = str(uuid.uuid4())
    assert master.probe("server_group_info", stranger, order[1]).lines == [
        "started", f"error -10 {stranger} is no member of the server group"]
    assert master.probe("server_group_list", "special").lines == [
        "started", 'error -9 unknown server group list type "special"']


def test_clients_see_the_members_environments(group):
    master, m1, m2 = group.agents
    ct = {"NAME": "web"}
    write_container(m1.root, 101, ct)
    envs = master.probe("get_environments").success["envs"]["envs"]
    assert [(e["text"], e["parent_eid"]) for e in envs] == [
        ("master", ""), ("m1", ""), ("101", group.eid(m1)), ("m2", "")]
    assert envs[2]["config"]["values"] == ct
    # Every node's clients see the whole group; another member sees only the node's own.
    assert [e["text"] for e in m1.probe("get_environments").success["envs"]["envs"]] == [
        "m1", "101", "master", "m2"]
    own = m1.probe_tcp("--group-key", m1.root / "group.key", "--target-eid", group.eid(m1), "get_environments")
    assert [e["text"] for e in own.success["envs"]["envs"]] == ["m1", "101"]


def test_requests_for_a_member_are_served_by_that_member(group):
    master, m1, m2 = group.agents
    # The events come back as the member sent them.
    forwarded = master.probe("--target-eid", group.eid(m1), "get_storage_config")
    assert forwarded.lines == m1.probe("get_storage_config").lines
    assert forwarded.success["storage_config"]["path"] == str(m1.root / "backups")

    assert master.probe("--target-eid", group.eid(m2), "set_storage_config", 0, "/srv/m2").rc == 0
    assert m2.probe("get_storage_config").success["storage_config"]["path"] == "/srv/m2"
    assert master.probe("get_storage_config").success["storage_config"]["path"] == str(master.root / "backups")

    # Members forward too, the master's environments included.
    assert m1.probe("--target-eid", group.eid(master), "get_storage_config").success["storage_config"][
        "path"] == str(master.root / "backups")
    assert "server group member logged in from " in master.log()

    # A user logged in over TCP reaches this node alone: the group is the machine administrator's route.
    user = ["--login", "admin", "--password", "pw-group-admin"]
    assert master.probe_tcp(*user, "--target-eid", group.eid(m1), "get_storage_config").lines == [
        "started", f"error -10 unknown environment {group.eid(m1)}"]
    assert [e["text"] for e in master.probe_tcp(*user, "get_environments").success["envs"]["envs"]] == [
        "master"]


def test_the_backup_tool_reaches_a_member_through_the_group_without_credentials(group):
    _, m1, _ = group.agents
    # Named by its first address or its name; nothing on standard input, so a prompt would fail.
    for address in (group.ips[1], "m1"):
        result = run_tool("krabackup", ["--storage", address, "--view-folder", "localhost"])
        assert result == (b"", f" path = {m1.root / 'backups'}\n login = \n".encode(), 0), address


def test_a_cancelled_client_call_cancels_the_members_call(group):
    master, _, m2 = group.agents
    write_container(m2.root, 7, {})  # learned when the request names it
    ct_eid = next(e["eid"] for e in m2.probe("get_environments").success["envs"]["envs"] if e["text"] == "7")
    call = subprocess.Popen([str(TEST_BIN / "agent_probe"), master.local_target, "--target-eid", ct_eid,
                             "get_access_address", "x"], stdout=subprocess.PIPE, text=True)
    # The member's own "started" arrives once it runs the request.
    assert call.stdout.readline() == "started\n"
    call.terminate()
    call.wait(timeout=30)
    assert m2.wait_for_log("kragent: get_access_address cancelled\n")

    result = master.probe("--cancel-after", 300, "--target-eid", ct_eid, "get_access_address", "x")
    assert result.lines == ["started", f"status {CANCELLED} CANCELLED"]
    assert master.wait_for_log(f"get_access_address for {ct_eid} on server group member {group.ips[2]} cancelled")


def test_a_member_out_of_reach_gives_a_clear_error_and_comes_back(group):
    master, m1, m2 = group.agents
    assert master.probe("--target-eid", group.eid(m2), "get_storage_config").rc == 0
    m2.stop()
    unreachable = f"server group member {group.ips[2]} can't be reached: connection refused"
    assert master.probe("--target-eid", group.eid(m2), "get_storage_config").lines == [
        "started", f"error -1 {unreachable}"]
    assert master.probe("server_group_list", "generic").success["eid_list"]["eids"] == [
        group.eid(master), group.eid(m1)]
    assert master.probe("server_group_info", group.eid(m2)).lines == [
        "started", f"error -1 server group member {group.ips[2]} ({group.eid(m2)}) can't be reached"]
    assert [e["text"] for e in master.probe("get_environments").success["envs"]["envs"]] == ["master", "m1"]
    assert unreachable in master.log()

    # Back again (with new sessions): found again without a restart of the master.
    m2.start()
    assert master.probe("--target-eid", group.eid(m2), "get_storage_config").rc == 0
    assert len(master.probe("server_group_list", "generic").success["eid_list"]["eids"]) == 3


def test_an_unreachable_master_leaves_the_master_unknown(agents):
    ips = [agents.reserve_ip() for _ in range(2)]
    group_init(agents.node_root("lone"))
    lone = agents.remote("lone", ip=ips[1], node_conf={"NAME": "lone", "ADDRESSES": ips[1],
                                                       "GROUP_MASTER": ips[0], "GROUP_MEMBERS": ips[1]})
    root_eid = lone.probe("login").login["root_eid"]
    assert lone.probe("login").login["master_eid"] == ""
    assert lone.wait_for_log(f"the server group's master is unknown: server group member {ips[0]} "
                             "can't be reached: connection refused")
    assert lone.probe("server_group_list", "generic").success == {"eid_list": {"eids": [root_eid]}}


def test_group_logins_need_a_fresh_proof_of_the_key(group, tmp_path):
    _, m1, _ = group.agents
    key = m1.root / "group.key"
    first = m1.probe_tcp("--group-key", key, "--target-eid", group.eid(m1), "get_storage_config")
    assert first.rc == 0 and first.lines[0].startswith("proof ")
    proof = first.lines[0].split()[1]

    other_key = group_init(tmp_path / "other")
    refused = [
        (["--group-proof", proof], "a server group proof used before"),
        (["--group-key", other_key], "a server group proof made with another key"),
        (["--group-key", key, "--proof-age", 600], "a server group proof outside the time window"),
        (["--group-key", key, "--proof-age", -600], "a server group proof outside the time window"),
    ]
    for args, reason in refused:
        assert m1.probe_tcp(*args, "login").status == (UNAUTHENTICATED, "invalid credentials"), args
        assert m1.wait_for_log(f"refused: {reason}\n"), reason


def test_a_node_of_no_group_refuses_group_logins(agents, tmp_path):
    key = group_init(tmp_path / "keyholder")
    plain = agents.remote()
    assert plain.probe_tcp("--group-key", key, "login").status == (UNAUTHENTICATED, "invalid credentials")
    assert plain.wait_for_log("refused: the node belongs to no server group\n")


def test_a_group_session_carries_only_requests_for_the_nodes_own_environments(group):
    master, m1, m2 = group.agents
    key = m1.root / "group.key"
    write_container(m1.root, 5, {})
    ct_eid = m1.probe("get_environments").success["envs"]["envs"][1]["eid"]
    # The node's own environments are served as for its own clients.
    for eid in (group.eid(m1), ct_eid):
        own = m1.probe("--target-eid", eid, "get_storage_config").lines
        assert m1.probe_tcp("--group-key", key, "--target-eid", eid, "get_storage_config").lines[1:] == own
    cases = [
        ["get_storage_config"],  # for no environment in particular
        ["--target-eid", group.eid(m1), "server_group_list", "generic"],
        ["--target-eid", group.eid(m1), "server_group_info", group.eid(m2)],
        ["--target-eid", group.eid(m2), "get_storage_config"],  # never passed on further
        ["--target-eid", str(uuid.uuid4()), "get_storage_config"],
    ]
    for args in cases:
        assert m1.probe_tcp("--group-key", key, *args).lines[1:] == ["started", GROUP_ONLY], args


# --- configuration --------------------------------------------------------------------------------------------

def test_group_init_makes_a_private_key_once(tmp_path):
    root = tmp_path / "node"
    result = kragent("--root", root, "group", "init")
    key = root / "group.key"
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "", f"kragent: server group key made in {key}: copy it to every member's root\n")
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600 and len(key.read_bytes()) == 32
    made = key.read_bytes()
    again = kragent("--root", root, "group", "init")
    assert (again.returncode, again.stderr) == (
        1, f"kragent: {key} already exists; the group's members must keep the key they share\n")
    assert key.read_bytes() == made


@pytest.mark.parametrize("case", ["no key", "key for all", "not a key", "two masters", "address with port"])
def test_bad_group_configuration_is_refused_with_one_line(tmp_path, runtime_dir, case):
    root = tmp_path / "node"
    root.mkdir()
    key = root / "group.key"
    conf = {"GROUP_MASTER": "10.0.0.1", "GROUP_MEMBERS": "10.0.0.2 node3"}
    if case != "no key":
        group_init(root)
    if case == "no key":
        message = (f"the server group's key {key} is missing: make it with kragent --root {root} group init "
                   "and copy it to every member")
    elif case == "key for all":
        os.chmod(key, 0o644)
        message = f"{key}: the server group key must be readable by its owner only (mode 0600)"
    elif case == "not a key":
        key.write_bytes(b"short")
        message = f"{key}: not a server group key"
    elif case == "two masters":
        conf["GROUP_MASTER"] = "10.0.0.1 10.0.0.2"
        message = f"{root}/node.conf: GROUP_MASTER must be one address"
    else:
        conf["GROUP_MEMBERS"] = "10.0.0.2:7431"
        message = f'{root}/node.conf: GROUP_MEMBERS: "10.0.0.2:7431" is not a host name or IP address'
    (root / "node.conf").write_text("".join(f'{k}="{v}"\n' for k, v in conf.items()))
    result = kragent("--root", root)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"kragent: bad configuration: {message}\n")
    assert not (runtime_dir / "krlnpipe.sock").exists()
