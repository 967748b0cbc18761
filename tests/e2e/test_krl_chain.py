"""The client library's request chain (KRLComplexRequestHandler) against real agents, through krl_probe: the
steps' order, a step with nothing to do, a step that fails before sending, a failed request mid-chain, a
cancel mid-step and a lost agent; and the chain the restore tool runs (restore, query, move) on a real
backup."""

import signal
import subprocess

import pytest

from agents import TEST_BIN, write_container
from storage_folder import StorageFolder
from test_krl_probe import GUARD, probe, running  # noqa: F401 (a fixture)
from tools import run_tool

DEFAULT_STEPS = "storage,skip,query"


def chain_events(lines):
    """The inner handler's events and the steps' lines, in order. The chain's start result and the queried
    environments are the main thread's, which may print them between the library's lines."""
    own = ("started ", "queried ", "env ", "connected")
    return [line for line in lines if not line.startswith(own)]


def chain(*steps, extra=()):
    lines, err = probe("local", "--then", "chain", "--steps", ",".join(steps), *extra)
    assert "started 0" in lines
    assert err == ""
    return lines


def test_steps_run_in_order_and_a_step_with_nothing_to_do_is_passed_over(agents):
    agents.local(node_conf={"NAME": "hn1"})
    lines = chain("storage", "skip", "query")
    assert chain_events(lines) == ["bound", "start", "step storage", "step skip", "step query", "success", "finish",
                                   "unbound"]
    # The query step's result was filled before the finish woke the main thread.
    assert [line for line in lines if line.startswith("queried ")] == ["queried node hn1 -"]


def test_a_step_that_fails_before_sending_ends_the_chain_through_the_failure_callback(agents):
    agents.local()
    lines = chain("storage", "fail", "query")
    assert chain_events(lines) == ["bound", "start", "step storage", "step fail", "failure callback",
                                   "error 1 step failed", "finish", "unbound"]


def test_a_failed_request_stops_the_chain_with_the_agents_error(agents):
    agents.local(faults=["get_storage_config:fail=not_found"])
    lines = chain("query", "storage", "query")
    assert chain_events(lines) == ["bound", "start", "step query", "step storage", "error -10 injected failure",
                                   "finish", "unbound"]


@pytest.mark.parametrize("where", ["at the agent", "before it left"])
def test_cancel_mid_step_cancels_the_running_request_and_runs_no_further_step(agents, where):
    agent = agents.local(faults=["get_storage_config:delay=30000"])
    process = subprocess.Popen([str(TEST_BIN / "krl_probe"), "local", "--then", "chain", "--steps",
                                "query,storage,query", "--cancel-in-step", "2"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if where == "at the agent":
            assert agent.wait_for_log("injected fault: delaying get_storage_config")
        out, err = process.communicate("\n", timeout=GUARD)
    finally:
        process.kill()
    assert chain_events(out.splitlines()) == ["bound", "start", "step query", "step storage", "cancel",
                                              "error -3 request cancelled", "finish", "unbound"]
    assert err == ""
    if where == "at the agent":
        assert agent.wait_for_log("get_storage_config cancelled")


def test_an_agent_lost_mid_step_ends_the_chain_as_disconnected(agents, running):
    agent = agents.local(faults=["get_storage_config:delay=30000"])
    probe_run = running("local", "--then", "chain", "--steps", "query,storage,query")
    probe_run.read_until("step storage")
    agent.process.send_signal(signal.SIGKILL)
    lines, err = probe_run.finish()
    assert chain_events(lines) == ["bound", "start", "step query", "step storage", "disconnect",
                                   "error -5 connection to kragent was lost", "finish", "unbound"]
    assert err == ""


def test_the_restore_tools_chain_restores_queries_and_moves_a_container(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    (write_container(agent.root, 101, {"VEID": "101", "NAME": "web"}) / "private" / "index.html").write_text("x\n")
    agent.start()
    assert run_tool("krabackup", ["-q", "localhost", "-e", "101"]).status == 0
    backup_id = StorageFolder(agent.root / "backups").backups()[-1]["id"]
    new_eid = "6c0f0b7e-1b1e-4d2a-9a57-3f2f4f7b9a10"

    lines = chain(f"restore:{backup_id}:{new_eid}", f"query:{new_eid}", "move:300")
    events = chain_events(lines)
    # Progress comes from the restore step only, asked for with progress(true).
    progress = [line for line in events if line.startswith("progress ")]
    assert progress and progress[0].startswith("progress 0 Restoring container 100")
    assert [line for line in events if not line.startswith("progress ")] == [
        "bound", "start", f"step restore:{backup_id}:{new_eid}", f"step query:{new_eid}", "step move:300",
        "success", "finish", "unbound"]
    assert "queried calvento 100 100" in lines
    assert (agent.root / "containers" / "300" / "private" / "index.html").read_text() == "x\n"
    assert not (agent.root / "containers" / "100").exists()

    # A container that has the wanted ID already is not moved: the step has nothing to do.
    lines = chain(f"query:{new_eid}", "move:300")
    assert chain_events(lines) == ["bound", "start", f"step query:{new_eid}", "step move:300", "success",
                                   "finish", "unbound"]


def test_a_logged_file_restore_writes_the_files_it_left_out_to_stderr(agents):
    agent = agents.local(node_conf={"NAME": "hn1"}, start=False)
    private = write_container(agent.root, 101, {}) / "private"
    (private / "locked").write_text("backed up\n")
    agent.start()
    assert run_tool("krabackup", ["-q", "localhost", "-e", "101"]).status == 0
    backup_id = StorageFolder(agent.root / "backups").backups()[-1]["id"]
    eid = agent.probe("get_environments").success["envs"]["envs"][1]["eid"]
    (private / "locked").write_text("live\n")
    subprocess.run(["chattr", "+i", str(private / "locked")], check=True)
    try:
        lines, err = probe("local", "--then", "chain", "--steps", f"files:{eid}:{backup_id}:/locked:skip-locked")
    finally:
        subprocess.run(["chattr", "-i", str(private / "locked")], check=True)
    assert chain_events(lines)[-3:] == ["success", "finish", "unbound"]
    assert err.startswith("Warning: can't replace /locked: ") and err.count("\n") == 1
    assert (private / "locked").read_text() == "live\n"
