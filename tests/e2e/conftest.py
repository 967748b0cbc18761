import os
import shutil

import pytest

from agents import AgentPool, short_tempdir, taken_agent_addresses


def pytest_configure(config):
    """Registers the `slow` mark. Outside a network namespace of its own (see own_network.py), another
    process may hold the fixed addresses the tests' agents listen on: then the suite stops at once with one
    line naming one."""
    config.addinivalue_line("markers", "slow: a heavy test (hundreds of MB, kill loops, real waits), left out "
                            "when KR_E2E_QUICK=1 (scripts/check)")
    taken = taken_agent_addresses()
    if len(taken) == 1:
        raise pytest.UsageError(f"{taken[0]} is in use by another process; the end-to-end tests need it free")
    if taken:
        raise pytest.UsageError(f"{taken[0]} and {len(taken) - 1} more of the tests' addresses are in use by "
                                "another process; the end-to-end tests need them free")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("KR_E2E_QUICK") != "1":
        return
    slow = [item for item in items if item.get_closest_marker("slow")]
    if slow:
        config.hook.pytest_deselected(items=slow)
        items[:] = [item for item in items if not item.get_closest_marker("slow")]


@pytest.fixture(autouse=True)
def known_nodes(tmp_path, monkeypatch):
    """The node identities the tools accept, a file of each test's own (in KRL_KNOWN_NODES): agents of
    other tests present other certificates on the same addresses, and no test writes to the real home."""
    path = tmp_path / "known_nodes"
    monkeypatch.setenv("KRL_KNOWN_NODES", str(path))
    return path


@pytest.fixture
def short_dir():
    """A folder with a short path for runtime folders (socket paths are limited to 108 bytes)."""
    path = short_tempdir("kr")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def runtime_dir(short_dir, monkeypatch):
    """The local node's runtime folder, in KRL_RUNTIME_DIR for the programs a test starts."""
    path = short_dir / "run"
    monkeypatch.setenv("KRL_RUNTIME_DIR", str(path))
    return path


@pytest.fixture
def agents(tmp_path, short_dir, runtime_dir):
    """Starts agents for the test, stops them all afterwards, prints their logs and checks that each of them
    stopped cleanly and that none of them holds a password or session token the test registered in
    `secrets`."""
    pool = AgentPool(tmp_path, short_dir, runtime_dir)
    yield pool
    pool.stop_all()
    pool.report()
    unclean = pool.unclean_stops()
    assert not unclean, f"agents that did not stop cleanly: {unclean}"
    leaked = pool.leaked_secrets()
    assert not leaked, f"secrets in agent logs: {leaked}"
