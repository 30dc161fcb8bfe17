"""The recorded vehicle log, replayed by the simulated controller, arrives
through python-can complete and in order on each channel."""

import unittest

import support
from support import LIBRARY, Sim, frame

from telk.bus import TelkBus

# A replay as fast as the line goes outruns the library's 1023-record queue
# whenever this process is scheduled late (on a loaded machine); 20 times the
# recorded pace (about 10,000 frames/s) leaves 100 ms of slack.
SPEED = "20"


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


if __name__ == "__main__":
    support.main()
