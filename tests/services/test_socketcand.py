# SPDX-License-Identifier: MIT
"""The socketcand front end driven by python-can's socketcand interface.

Three buses at once (two on can0, one on can1) receive the recorded vehicle
log complete and in order, with its times, and frames sent through them reach
the bus. The server runs in socketcand_fixture on a bus of the test's own.
Skips (77) without python-can or the recording.
"""

import logging
import os
import re
import subprocess
import sys
import threading
import unittest

SKIP = 77
BIN_DIR = os.environ.get("TELK_BIN_DIR", "")
DATA_DIR = os.environ.get("TELK_DATA_DIR", "")
VEHICLE_LOG = os.path.join(DATA_DIR, "can", "kona-ev-bcan.candump.log")

try:
    import can
except ImportError:
    print("SKIP: python-can is not installed for %s (Debian: python3-can)" % sys.executable)
    sys.exit(SKIP)
if not os.path.exists(VEHICLE_LOG):
    print("SKIP: no recording at %s" % VEHICLE_LOG)
    sys.exit(SKIP)

LINE = re.compile(r"\((\d+)\.(\d{6})\) (can[01]) ([0-9A-F]+)#([0-9A-F]*)\s*$")


def recorded():
    """The log's frames per channel: (id, data, 'SECONDS.MICROSECONDS')."""
    frames = {"can0": [], "can1": []}
    with open(VEHICLE_LOG) as f:
        for line in f:
            m = LINE.match(line)
            if m:
                frames[m.group(3)].append((int(m.group(4), 16), bytes.fromhex(m.group(5)),
                                           "%s.%s" % (m.group(1), m.group(2))))
    return frames


class Warnings(logging.Handler):
    """Counts the socketcand interface's warnings and keeps them off stderr."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


class Fixture:
    def __init__(self):
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, "socketcand_fixture"), VEHICLE_LOG],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline().split()
        assert first[0] == "socketcand", first
        self.host, port = first[1].rsplit(":", 1)
        self.port = int(port)

    def ask(self, command, answer_prefix):
        """Sends a command; the fixture's answer, skipping lines of sends."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.line(answer_prefix)

    def line(self, prefix):
        while True:
            line = self.proc.stdout.readline()
            if not line or line.startswith(prefix):
                return line.strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class SocketcandClient(unittest.TestCase):
    def setUp(self):
        self.fixture = Fixture()
        self.buses = []
        self.warnings = Warnings()
        self.logger = logging.getLogger("can.interfaces.socketcand.socketcand")
        self.logger.addHandler(self.warnings)
        self.logger.propagate = False

    def tearDown(self):
        self.logger.removeHandler(self.warnings)
        self.logger.propagate = True
        for bus in self.buses:
            bus.shutdown()
        self.fixture.close()
        self.assertEqual(self.fixture.proc.returncode, 0)

    def open(self, channel):
        bus = can.Bus(interface="socketcand", host=self.fixture.host, port=self.fixture.port,
                      channel=channel)
        self.buses.append(bus)
        return bus

    def test_three_buses_receive_the_recorded_log_complete_and_in_order(self):
        expected = recorded()
        opened = [("can0", self.open("can0")), ("can0", self.open("can0")), ("can1", self.open("can1"))]
        self.assertEqual(self.fixture.ask("attached 3", "attached"), "attached 3")
        got = [[] for _ in opened]

        def receive(bus, into, count):
            while len(into) < count:
                msg = bus.recv(timeout=20)
                if msg is None:
                    return
                into.append((msg.arbitration_id, bytes(msg.data), "%.6f" % msg.timestamp))

        threads = [threading.Thread(target=receive, args=(bus, got[i], len(expected[ch])))
                   for i, (ch, bus) in enumerate(opened)]
        for t in threads:
            t.start()
        total = len(expected["can0"]) + len(expected["can1"])
        self.assertEqual(self.fixture.ask("replay", "replayed"), "replayed %d" % total)
        for t in threads:
            t.join()
        for i, (channel, _) in enumerate(opened):
            self.assertEqual(len(got[i]), len(expected[channel]), "bus %d (%s)" % (i, channel))
            self.assertEqual(got[i], expected[channel], "bus %d (%s)" % (i, channel))
        # The client warns of a read that ends after a message's newline
        # or inside a message; the server lets reads end at a message's end
        # where it can. A read of more than the client's 1,024 bytes still
        # splits one now and then.
        print("%d warnings of the client for %d frames" % (len(self.warnings.messages), total))
        self.assertLess(len(self.warnings.messages), total // 20, self.warnings.messages[:5])

    def test_sends_reach_the_bus(self):
        can0, can1 = self.open("can0"), self.open("can1")
        self.assertEqual(self.fixture.ask("attached 2", "attached"), "attached 2")
        can0.send(can.Message(arbitration_id=0x123, data=[0x11, 0x02, 0xAB], is_extended_id=False))
        can1.send(can.Message(arbitration_id=0x18DB33F1, data=[2, 1, 0x0C], is_extended_id=True))
        can0.send(can.Message(arbitration_id=0x7FF, data=[], is_extended_id=False))
        can1.send(can.Message(arbitration_id=0x1, data=list(range(0xF8, 0x100)), is_extended_id=False))
        sent = [self.fixture.line("sent") for _ in range(4)]
        # Each connection's frames in their order; the two connections'
        # frames interleave as they come.
        self.assertEqual([s for s in sent if "can0" in s], ["sent can0 123#1102AB", "sent can0 7FF#"])
        self.assertEqual([s for s in sent if "can1" in s],
                         ["sent can1 18DB33F1#02010C", "sent can1 001#F8F9FAFBFCFDFEFF"])


if __name__ == "__main__":
    unittest.main()
