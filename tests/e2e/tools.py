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
