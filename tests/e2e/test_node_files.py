"""A node's configuration files as others write them: text that is not UTF-8, files too large or no files at
all. A damaged container is listed without its configuration, with a line in the agent's log that names its
file: the client library keeps it apart from the configured containers, a node's backup fails for it, and the
node and its other containers stay in reach of every tool."""

import os
import subprocess

import pytest

from agents import TEST_BIN, write_container
from tools import run_tool

LIMIT = 64 * 1024
LIST_BUDGET = 3 * 1024 * 1024


def view_folder():
    return run_tool("krabackup", ["--view-folder", "localhost"])


def folder_lines(agent):
    return f" path = {agent.root / 'backups'}\n login = \n".encode()


def krl_envs():
    """The environments the client library reads from the local agent: (type, text, VEID) each."""
    completed = subprocess.run([str(TEST_BIN / "krl_probe"), "local"], capture_output=True, text=True,
                               timeout=60)
    assert (completed.returncode, completed.stderr) == (0, "")
    lines = completed.stdout.splitlines()
    assert lines[0] == "connected"
    return [tuple(line.split(" ")[1:]) for line in lines[1:]]


def break_too_large(ve_conf):
    ve_conf.write_text('NAME="big"\nDESCRIPTION="' + "x" * (4 << 20) + '"\n')
    return f"{ve_conf}: larger than {LIMIT} bytes"


def break_pipe(ve_conf):
    ve_conf.unlink()
    os.mkfifo(ve_conf)  # no one ever writes: a reader that waits for a writer hangs
    return f"{ve_conf}: not a regular file"


def break_malformed(ve_conf):
    ve_conf.write_text('NAME="ok"\nHOSTNAME=unquoted\n')
    return f"{ve_conf}, line 2: the value of HOSTNAME is not in double quotes"


@pytest.mark.parametrize("damage", [break_too_large, break_pipe, break_malformed])
def test_a_broken_container_is_listed_apart_and_the_node_stays_in_reach(agents, damage):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {"NAME": "web"})
    broken = write_container(agent.root, 102, {"NAME": "db"}) / "ve.conf"
    cause = damage(broken)
    agent.start()

    assert view_folder() == (b"", folder_lines(agent), 0)
    assert krl_envs() == [("node", "hn1", "-"), ("calvento", "101", "101")]
    assert agent.wait_for_log(
        f"kragent: container 102 listed without its configuration: its configuration can't be read: {cause}\n")


def test_a_container_whose_eid_cant_be_kept_is_left_out(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    write_container(agent.root, 101, {"NAME": "web"})
    agent.start()
    assert krl_envs() == [("node", "hn1", "-"), ("calvento", "101", "101")]
    # A folder where the EIDs are kept: the next new container's EID can't be written.
    eids = agent.root / "container.eids"
    eids.unlink()
    eids.mkdir()
    write_container(agent.root, 102, {"NAME": "db"})

    assert view_folder() == (b"", folder_lines(agent), 0)
    assert krl_envs() == [("node", "hn1", "-"), ("calvento", "101", "101")]
    assert agent.wait_for_log(f"kragent: container 102 left out: no EID: can't replace {eids}: ")


def test_text_that_is_not_utf8_reads_as_latin1_and_the_log_names_its_lines(agents):
    agent = agents.local(start=False)
    agent.root.mkdir(parents=True)
    (agent.root / "node.conf").write_bytes(b'NAME="caf\xe9"\nHOSTNAME="h\xf6st"\n')
    ve_conf = write_container(agent.root, 101, {}) / "ve.conf"
    ve_conf.write_bytes(b'# \xff in a comment\nNAME="b\xe4r"\nVEID="7"\nDESCRIPTION="\xc3\xa9t\xe9"\n')
    agent.start()

    assert view_folder() == (b"", folder_lines(agent), 0)
    assert krl_envs() == [("node", "café", "-"), ("calvento", "101", "7")]
    node, container = agent.probe("get_environments").success["envs"]["envs"]
    assert (node["config"]["name"], node["config"]["hostname"]) == ("café", "höst")
    assert container["config"]["name"] == "bär"
    assert container["config"]["values"] == {"NAME": "bär", "VEID": "7", "DESCRIPTION": "été"}
    notice = "not valid UTF-8, stray bytes read as Latin-1"
    log = agent.log()
    assert f"kragent: {agent.root}/node.conf, line 1 (and 1 more): {notice}\n" in log
    assert f"kragent: {ve_conf}, line 2 (and 1 more): {notice}\n" in log


def test_containers_beyond_what_a_reply_can_carry_are_listed_without_their_configuration(agents):
    # Each just under the size limit: together more than a reply carries.
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    count = 70
    for ctid in range(1, count + 1):
        write_container(agent.root, ctid, {"DESCRIPTION": "x" * (LIMIT - 100)})
    agent.start()

    assert view_folder() == (b"", folder_lines(agent), 0)
    listed = [text for _, text, _ in krl_envs()[1:]]
    left_out = [str(ctid) for ctid in range(len(listed) + 1, count + 1)]
    assert listed == [str(ctid) for ctid in range(1, len(listed) + 1)]
    assert LIST_BUDGET // LIMIT - 2 <= len(listed) < LIST_BUDGET // LIMIT  # as many as the budget holds
    for ctid in left_out:
        assert agent.wait_for_log(f"kragent: container {ctid} listed without its configuration: the environment "
                                  f"list would pass {LIST_BUDGET} bytes\n")
