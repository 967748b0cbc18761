"""Runs the built programs for the end-to-end tests and reads the tests' expected texts."""

import os
import subprocess
from pathlib import Path
from typing import Dict, NamedTuple, Optional, Sequence

_HERE = Path(__file__).resolve().parent
_REPO = _HERE.parents[1]


class Result(NamedTuple):
    stdout: bytes
    stderr: bytes
    status: int


def bin_dir() -> Path:
    """The folder of the built programs: $KR_BIN, else build/bin of the repository."""
    return Path(os.environ.get("KR_BIN", _REPO / "build" / "bin"))


def run_tool(name: str, args: Sequence[str], env: Optional[Dict[str, str]] = None,
             stdin: Optional[bytes] = b"", timeout: float = 120) -> Result:
    """Runs one program with the arguments, extra environment and standard input given (None: /dev/null).

    The timeout only keeps a hung program from blocking the run; no test depends on it.
    """
    full_env = dict(os.environ)
    full_env.update(env or {})
    given = {"stdin": subprocess.DEVNULL} if stdin is None else {"input": stdin}
    completed = subprocess.run([str(bin_dir() / name), *args], **given, capture_output=True, env=full_env,
                               timeout=timeout, check=False)
    return Result(completed.stdout, completed.stderr, completed.returncode)


def data(name: str) -> bytes:
    """The exact bytes of a file in tests/e2e/data."""
    return (_HERE / "data" / name).read_bytes()


def case_id(args: Sequence[str]) -> str:
    """A readable test id for a command line."""
    return " ".join(args) if args else "<no words>"


def restore(*args):
    """krarestore with these arguments."""
    return run_tool("krarestore", list(args))


def backup(*args):
    """A quiet krabackup run that must succeed for every container."""
    result = run_tool("krabackup", ["-q", *args])
    assert result.status == 0 and b"failed" not in result.stderr, result
    return result


def job_lines(*jobs):
    """krarestore's stdout for successful jobs, each given as (label, backup ID)."""
    return "".join(f"Restore container: {label} from {backup_id}...\nContainer {label} restored successfully.\n"
                   for label, backup_id in jobs).encode()
