"""Runs a built program on a real pseudo-terminal, as a user at a console would."""

import fcntl
import os
import select
import signal
import subprocess
import termios
import time

from tools import bin_dir


class TerminalRun:
    """One program whose standard input, output and error are the slave side of a new pseudo-terminal, which
    is its controlling terminal: keys written to the master side reach it as typed, Ctrl-C included."""

    def __init__(self, name, args, echo=True):
        self.master, slave = os.openpty()
        self.slave = slave
        if not echo:
            mode = termios.tcgetattr(slave)
            mode[3] &= ~termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, mode)

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([str(bin_dir() / name), *args], stdin=slave, stdout=slave, stderr=slave,
                                        preexec_fn=become_session_leader, close_fds=True)
        self.output = b""

    def read_until(self, text, timeout=20):
        """Reads the screen until it shows the text; returns whether it came."""
        deadline = time.monotonic() + timeout
        while text not in self.output:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self._read(remaining):
                return text in self.output
        return True

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # the program ended and the slave side closed
            return False
        self.output += chunk
        return bool(chunk)

    def type(self, keys):
        os.write(self.master, keys)

    def echo_on(self):
        """Whether the terminal echoes typed keys now."""
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def finish(self, timeout=30):
        """Waits for the program to end, reading what it still shows; returns its status (negative: the
        signal that ended it)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read(0.05)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        status = self.process.wait()
        while self._read(0.05):
            pass
        return status

    def interrupt_after(self, text, pause=0.0):
        """Waits for `text`, lets `pause` seconds pass, presses Ctrl-C and waits for the end; returns the
        program's status and the seconds it took to end after the key."""
        assert self.read_until(text)
        time.sleep(pause)
        pressed_at = time.monotonic()
        self.type(b"\x03")
        status = self.finish()
        return status, time.monotonic() - pressed_at

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)
