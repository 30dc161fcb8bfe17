# SPDX-License-Identifier: MIT
"""J1939 groups from Python against the simulated controller's engine."""

import time
import unittest

import support
from support import LIBRARY, Sim

from can import CanInitializationError

from telk.bus import TelkBus
from telk.j1939 import J1939

EEC1, ET1, DM1, REQUEST = 0xF004, 0xFEEE, 0xFECA, 0xEA00


def collect(j, seconds):
    """Groups received within seconds, by PGN."""
    seen = {}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        g = j.recv(0.2)
        if g is not None:
            seen.setdefault(g.pgn, g)
    return seen


class J1939Test(unittest.TestCase):
    def test_engine_groups_and_pgn_list(self):
        with Sim("--engine", "0") as sim, J1939(sim.device + ":0", library=LIBRARY) as j:
            seen = collect(j, 1.5)
            eec1 = seen[EEC1]
            self.assertEqual((eec1.priority, eec1.source, eec1.destination, eec1.channel, len(eec1.data)),
                             (3, 0x00, 0xFF, 0, 8))
            self.assertIn(ET1, seen)

            # The controller's list: only listed groups come through.
            j.add_pgn(ET1)
            j.add_pgn(DM1)
            j.remove_pgn(DM1)
            self.assertEqual(j.pgns(), [ET1])
            collect(j, 0.3)  # what was on its way before the list took effect
            self.assertEqual(set(collect(j, 1.5)), {ET1})
            j.clear_pgns()
            self.assertEqual(j.pgns(), [])
            self.assertIn(EEC1, collect(j, 1.0))

    def test_request_is_sent_and_answered(self):
        with Sim("--engine", "1", "--print") as sim, J1939(sim.device + ":1", library=LIBRARY, pgns=[DM1]) as j:
            # Request (PDU1): the destination goes into the identifier.
            j.send(REQUEST, DM1.to_bytes(3, "little"), priority=6, source=0xF9, destination=0x00)
            self.assertTrue(sim.wait_for_line(lambda l: l == "05 01 00 EA 00 00 F9 06 CA FE 00"), sim.lines)
            self.assertIn(DM1, collect(j, 2.0))
            for pgn, data, priority in [(REQUEST, b"", 6), (REQUEST, bytes(65), 6), (0x20000, b"\x01", 6),
                                        (REQUEST, b"\x01", 8)]:
                with self.subTest(pgn=pgn, length=len(data), priority=priority), self.assertRaises(ValueError):
                    j.send(pgn, data, source=0xF9, priority=priority)

    def test_a_channel_is_either_j1939_or_can(self):
        with Sim("--engine", "0") as sim:
            with J1939(sim.device + ":0", library=LIBRARY):
                with self.assertRaisesRegex(CanInitializationError, "already open"):
                    TelkBus(sim.device + ":0", library=LIBRARY)
                bus = TelkBus(sim.device + ":1", library=LIBRARY)  # the other channel shares the session
                bus.shutdown()
            # Once closed, the channel goes back to plain CAN for a bus.
            bus = TelkBus(sim.device + ":0", library=LIBRARY)
            try:
                self.assertIsNotNone(bus.recv(2))  # the engine's frames, now raw
            finally:
                bus.shutdown()


if __name__ == "__main__":
    support.main()
