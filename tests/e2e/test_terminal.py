"""Prompts, hidden passwords and Ctrl-C on a real pseudo-terminal."""

import signal

import pytest

from terminal import TerminalRun

PROMPT = b"admin@127.0.0.2's password:  "


@pytest.fixture
def storage(agents):
    agents.local()
    agents.secrets.update({"s3cret-pw", "wrongpw"})
    return agents.remote(users={"admin": "s3cret-pw"})


@pytest.fixture
def terminal():
    runs = []

    def start(*args, tool="krabackup", echo=True):
        run = TerminalRun(tool, list(args), echo=echo)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.close()


def test_password_is_typed_without_echo(storage, terminal):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost")
    assert run.read_until(PROMPT)
    assert not run.echo_on()
    run.type(b"s3cret-pw\r")
    assert run.finish() == 0
    assert b"s3cret-pw" not in run.output
    # The Enter key is not echoed: the prompt's line is ended by the program itself.
    assert run.output == PROMPT + b"\r\n" + f" path = {storage.root}/backups\r\n login = \r\n".encode()
    assert run.echo_on()


def test_echo_is_on_after_the_prompt_even_if_it_was_off_before(storage, terminal):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost", echo=False)
    assert run.read_until(PROMPT)
    run.type(b"s3cret-pw\r")
    assert run.finish() == 0
    assert b"s3cret-pw" not in run.output
    assert run.echo_on()


def test_refused_password_asks_again_and_restores_echo(storage, terminal):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost")
    assert run.read_until(PROMPT)
    run.type(b"wrongpw\r")
    assert run.read_until(b"Permission denied, please try again.\r\n" + PROMPT)
    assert not run.echo_on()
    run.type(b"s3cret-pw\r")
    assert run.finish() == 0
    assert b"wrongpw" not in run.output and b"s3cret-pw" not in run.output
    assert run.echo_on()


# Ctrl-C, and Ctrl-\ standing in for Ctrl-Break.
@pytest.mark.parametrize("key", [b"\x03", b"\x1c"], ids=["ctrl-c", "ctrl-backslash"])
def test_interrupt_at_the_prompt_cancels_the_connection(storage, terminal, key):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost")
    assert run.read_until(PROMPT)
    run.type(b"sec" + key)
    assert run.finish() == 1
    assert run.output == PROMPT + b"\r\nCan't initialize connection, cancelled by user.\r\n"
    assert run.echo_on()


def test_end_of_input_at_the_prompt_cancels_the_connection(storage, terminal):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost")
    assert run.read_until(PROMPT)
    # The first Ctrl-D hands over what was typed without an Enter; the second, on nothing, ends the input.
    run.type(b"sec\x04\x04")
    assert run.finish() == 1
    assert run.output == PROMPT + b"\r\nCan't initialize connection, cancelled by user.\r\n"
    assert run.echo_on()
    assert "login of" not in storage.log()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_that_ends_the_program_at_the_prompt_restores_echo(storage, terminal, signum):
    run = terminal("--storage", "admin@127.0.0.2", "--view-folder", "localhost")
    assert run.read_until(PROMPT)
    assert not run.echo_on()
    run.process.send_signal(signum)
    assert run.finish() == -signum
    assert run.echo_on()


@pytest.mark.slow
def test_ctrl_c_during_a_slow_connection_attempt_cancels_it(agents, terminal):
    agents.local()
    agents.remote(users={"admin": "s3cret-pw"}, faults=["login:delay=3000"])
    agents.secrets.add("s3cret-pw")
    run = terminal("--storage", "admin:s3cret-pw@127.0.0.2", "--view-folder", "localhost")
    # The login is under way once the local agent has been asked whether the address is its own.
    assert agents.agents[1].wait_for_log("injected fault: delaying")
    run.type(b"\x03")
    assert run.finish() == 1
    # The terminal itself shows the key as ^C.
    assert run.output == b"^CCan't initialize connection, cancelled by user.\r\n"


def test_ctrl_c_with_no_handler_ends_the_program_by_sigint(agents, terminal):
    agents.local(faults=["get_storage_config:delay=20000"])
    run = terminal("--view-folder", "localhost")
    assert agents.agents[0].wait_for_log("injected fault: delaying")
    run.type(b"\x03")
    assert run.finish() == -signal.SIGINT
    assert run.output == b"^C"
