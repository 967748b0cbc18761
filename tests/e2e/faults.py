"""Faults brought about in the middle of a request, for end-to-end tests."""

import threading
import time


class FaultWhen(threading.Thread):
    """Brings the fault about as soon as `ready()` holds (polled), in the middle of a request."""

    def __init__(self, ready, fault):
        super().__init__()
        self.ready, self.fault, self.fired, self.stopped = ready, fault, False, threading.Event()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            if self.ready():
                self.fault()
                self.fired = True
                return
            time.sleep(0.01)

    def finish(self):
        self.stopped.set()
        self.join()
        assert self.fired, "the request ended before the fault"
