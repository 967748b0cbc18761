"""A TCP relay to an agent, for end-to-end tests."""

import socket
import threading

from agents import AGENT_PORT


class Relay:
    """A plain TCP relay on (ip, the agents' port) to another agent, keeping each connection's bytes from the
    client: what an attacker on the path would see. With `source`, its connections to the agent come from that
    address, so that the agent sees a client of another address."""

    def __init__(self, ip, target_ip, source=None):
        self.target = (target_ip, AGENT_PORT)
        self.source = (source, 0) if source else None
        self.streams = []
        self._server = socket.create_server((ip, AGENT_PORT))
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while True:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target, source_address=self.source)
            captured = bytearray()
            self.streams.append(captured)
            for source, sink, keep in ((client, upstream, captured), (upstream, client, None)):
                thread = threading.Thread(target=self._pump, args=(source, sink, keep), daemon=True)
                thread.start()

    @staticmethod
    def _pump(source, sink, keep):
        try:
            while data := source.recv(65536):
                if keep is not None:
                    keep += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        # A close alone leaves the address taken while the accepting thread still waits in accept.
        self._server.shutdown(socket.SHUT_RDWR)
        self._server.close()
