# SPDX-License-Identifier: MIT
"""What the Python tests share: paths from CTest, the skip rule, the simulator.

CTest passes TELK_BIN_DIR (telk-sim), TELK_LIBRARY (the build's
libtelk.so.4), TELK_PYTHON_SRC (the package's source) and TELK_DATA_DIR.
A test skips (exit status 77) when python-can is missing.
"""

import os
import signal
import subprocess
import sys
import threading
import time
import unittest

SKIP = 77

BIN_DIR = os.environ.get("TELK_BIN_DIR", "")
LIBRARY = os.environ.get("TELK_LIBRARY", "")
PYTHON_SRC = os.environ.get("TELK_PYTHON_SRC", "")
DATA_DIR = os.environ.get("TELK_DATA_DIR", "")
VEHICLE_LOG = os.path.join(DATA_DIR, "can", "kona-ev-bcan.candump.log")

# Pace of the recorded log's replays. Until the session has installed its
# event handle, nothing drains the library's 1023-record queue, and traffic
# flows from the moment the session starts; at 5 times the recorded pace
# (about 2,600 frames/s on both channels) a process held up for 0.4 s on a
# loaded machine still loses nothing. At 20 times, a hold-up of 0.1 s lost
# frames in CI.
REPLAY_SPEED = "5"

try:
    import can  # noqa: F401
except ImportError:
    print("SKIP: python-can is not installed for %s (Debian: python3-can)" % sys.executable)
    sys.exit(SKIP)

sys.path.insert(0, PYTHON_SRC)


def need_vehicle_log():
    if not os.path.isfile(VEHICLE_LOG):
        raise unittest.SkipTest("the recorded vehicle log %s is absent" % VEHICLE_LOG)


def log_frames(channel_name):
    """(id, extended, remote, data) of the vehicle log's frames on one interface."""
    return [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, bytes(m.data))
            for m in can.LogReader(VEHICLE_LOG) if m.channel == channel_name]


def frame(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, bytes(msg.data))


class Sim:
    """telk-sim in a child process; .device is its pseudo-terminal, .lines
    what it printed after that, .errors its diagnostics."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, "telk-sim"), *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            raise RuntimeError("telk-sim did not start: " + self.proc.stderr.read())
        self.lines, self.errors = [], []
        self._readers = [threading.Thread(target=self._read, args=(stream, into), daemon=True)
                         for stream, into in ((self.proc.stdout, self.lines), (self.proc.stderr, self.errors))]
        for r in self._readers:
            r.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def wait_for_line(self, predicate, timeout=20, lines=None):
        lines = self.lines if lines is None else lines
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(line) for line in list(lines)):
                return True
            time.sleep(0.02)
        return False

    def wait_for_stderr(self, text, timeout=60):
        return self.wait_for_line(lambda l: text in l, timeout, self.errors)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        for r in self._readers:
            r.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main():
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything skipped (a recording absent): CTest counts the test as skipped.
    sys.exit(SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0)
