# SPDX-License-Identifier: MIT
"""The recorded vehicle log, replayed by the simulated controller, arrives
through python-can complete and in order on each channel; a bus nobody reads
holds a bounded number of frames."""

import time
import unittest
from unittest import mock

import support
from support import LIBRARY, Sim, frame

from telk.bus import TelkBus
from telk.session import Inbox

SPEED = support.REPLAY_SPEED  # see support.py


class ReplayTest(unittest.TestCase):
    def test_each_channel_receives_its_frames_in_order(self):
        support.need_vehicle_log()
        for ch in (0, 1):
            with self.subTest(channel=ch):
                expected = support.log_frames("can%d" % ch)
                with Sim("--replay", support.VEHICLE_LOG, "--speed", SPEED) as sim:
                    bus = TelkBus("%s:%d" % (sim.device, ch), library=LIBRARY)
                    try:
                        got = list(iter(lambda: bus.recv(3), None))
                    finally:
                        bus.shutdown()
                self.assertEqual(len(got), len(expected))
                self.assertEqual([frame(m) for m in got], expected)
                self.assertEqual({m.channel for m in got}, {ch})
                stamps = [m.timestamp for m in got]
                self.assertEqual(stamps, sorted(stamps))

    def test_an_unread_bus_keeps_the_oldest_and_counts_the_rest(self):
        support.need_vehicle_log()
        expected = support.log_frames("can0")
        with mock.patch.object(Inbox, "CAPACITY", 100), \
                Sim("--replay", support.VEHICLE_LOG, "--speed", SPEED) as sim:
            bus = TelkBus(sim.device + ":0", library=LIBRARY)
            try:
                self.assertTrue(sim.wait_for_stderr("replayed"), "the replay did not end")
                deadline = time.monotonic() + 30  # the last frames may still be on their way
                while bus.dropped < len(expected) - 100 and time.monotonic() < deadline:
                    time.sleep(0.1)
                dropped = bus.dropped
                got = list(iter(lambda: bus.recv(0.5), None))
            finally:
                bus.shutdown()
        self.assertEqual([frame(m) for m in got], expected[:100])
        self.assertEqual(dropped, len(expected) - 100)


if __name__ == "__main__":
    support.main()
