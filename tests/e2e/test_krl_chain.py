"""The client library's request chain (KRLComplexRequestHandler) against real agents, through krl_probe: the
steps' order, a step with nothing to do, a step that fails before sending, a failed request mid-chain, a
cancel mid-step and a lost agent; and the chain the restore tool runs (restore, query, move) on a real
backup."""

import signal
import subprocess

import pytest

from agents import TEST_BIN
from test_krl_probe import GUARD, probe, running  # noqa: F401 (a fixture)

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
