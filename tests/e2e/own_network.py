"""Runs a command (the end-to-end suite) in a network namespace of its own, so that no other process on the
machine can hold or reach the fixed TCP addresses the tests' agents listen on: python3 own_network.py
COMMAND [ARG]...

The new namespace has only a loopback interface, brought up here; Unix sockets and files are shared with
the machine as before. Making one needs privilege (root, or CAP_SYS_ADMIN); where that is missing, the
command runs in the machine's network, and the suite checks first that its fixed addresses are free. Says
on stderr, in one line, which of the two it is.
"""

import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ = "16sH22x"  # struct ifreq: the interface name, then ifr_flags at the start of the union


def enter_own_network():
    """Moves this process into a new network namespace; returns why it can't, or None."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return os.strerror(ctypes.get_errno())
    return None


def bring_loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack(IFREQ, b"lo", 0)
        flags = struct.unpack(IFREQ, fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ, b"lo", flags | IFF_UP))


def main(command):
    why_not = enter_own_network()
    if why_not is None:
        try:
            bring_loopback_up()
        except OSError as error:
            sys.exit(f"e2e: can't bring up the loopback interface of the suite's network namespace: {error}")
        print("e2e: in a network namespace of its own", file=sys.stderr, flush=True)
    else:
        print(f"e2e: no network namespace of its own ({why_not}); in the machine's network, its addresses "
              "checked free", file=sys.stderr, flush=True)
    os.execvp(command[0], command)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: own_network.py COMMAND [ARG]...")
    main(sys.argv[1:])
