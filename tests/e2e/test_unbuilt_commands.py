"""Commands whose bodies are not built yet fail with a clear message through the tool's own error path."""

import pytest

from tools import case_id, run_tool

RESTORE_CASES = [
    (["101"], "restore"),
    (["-e", "101", "102"], "restore"),
    (["101", "--files", "/etc/hosts"], "restore"),
]


@pytest.mark.parametrize("args, command", RESTORE_CASES, ids=[case_id(c[0]) for c in RESTORE_CASES])
def test_krarestore_fails_as_a_command(agents, args, command):
    agents.local()
    expected = f"The {command} command is not available yet.\n".encode()
    assert run_tool("krarestore", args) == (b"", expected, 2)

