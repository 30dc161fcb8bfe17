# SPDX-License-Identifier: MIT
"""The python-can interface against the simulated controller."""

import subprocess
import sys
import threading
import time
import unittest

import support
from support import LIBRARY, Sim, frame

import can
from can import BusState, CanInitializationError, CanOperationError

from telk.bus import TelkBus


class BusTest(unittest.TestCase):
    def open(self, sim, ch=0, **kwargs):
        bus = TelkBus("%s:%d" % (sim.device, ch), library=LIBRARY, **kwargs)
        self.addCleanup(bus.shutdown)
        return bus

    def sim(self, *args):
        sim = Sim(*args)
        self.addCleanup(sim.stop)
        return sim

    def test_sent_frames_appear_on_the_controller(self):
        sim = self.sim("--print", "--no-obd2")
        bus0, bus1 = self.open(sim, 0), self.open(sim, 1)  # one session, both channels
        cases = [
            (bus0, can.Message(arbitration_id=0x123, data=b"\x11\x22", is_extended_id=False), "can0 123#1122"),
            (bus0, can.Message(arbitration_id=0x7FF, data=b"", is_extended_id=False), "can0 7FF#"),
            (bus1, can.Message(arbitration_id=0x18DB33F1, data=bytes(range(8))), "can1 18DB33F1#0001020304050607"),
            (bus1, can.Message(arbitration_id=0x1FFFFFFF, data=b"\xaa"), "can1 1FFFFFFF#AA"),
            (bus0, can.Message(arbitration_id=0x7DF, is_remote_frame=True, is_extended_id=False), "can0 7DF#R"),
            (bus1, can.Message(arbitration_id=0x18DA10F1, is_remote_frame=True, dlc=8), "can1 18DA10F1#R"),
        ]
        for bus, msg, _ in cases:
            bus.send(msg, timeout=5)
        for _, msg, line in cases:
            self.assertTrue(sim.wait_for_line(lambda l: l.endswith(") " + line)), "%s not printed: %s" % (line, sim.lines))
        sent = [l for l in sim.lines if l.startswith("(")]
        self.assertEqual([l.split(" ", 1)[1] for l in sent], [c[2] for c in cases])

    def test_send_errors_carry_the_library_status(self):
        sim = self.sim("--no-obd2")
        bus = self.open(sim)
        for msg, status in [
            (can.Message(arbitration_id=0x800, is_extended_id=False), "TELK_ERR_OUT_OF_RANGE"),
            (can.Message(arbitration_id=0x20000000, is_extended_id=True), "TELK_ERR_OUT_OF_RANGE"),
            (can.Message(arbitration_id=0x1, is_fd=True, data=bytes(12)), "classic CAN"),
        ]:
            with self.subTest(msg=msg), self.assertRaisesRegex(CanOperationError, status):
                bus.send(msg)

    def test_both_channels_receive_their_own_answers(self):
        # The controller's OBD-II responder answers on the channel asked.
        sim = self.sim()
        bus0, bus1 = self.open(sim, 0), self.open(sim, 1)
        bus0.send(can.Message(arbitration_id=0x7DF, data=b"\x02\x01\x0c" + bytes(5), is_extended_id=False))
        bus1.send(can.Message(arbitration_id=0x18DB33F1, data=b"\x02\x01\x0d" + bytes(5)))
        before = time.time()
        a0, a1 = bus0.recv(10), bus1.recv(10)
        self.assertEqual((a0.arbitration_id, a0.is_extended_id, a0.channel, bytes(a0.data[:3])),
                         (0x7E8, False, 0, b"\x04\x41\x0c"))
        self.assertEqual((a1.arbitration_id, a1.is_extended_id, a1.channel, bytes(a1.data[:3])),
                         (0x18DAF110, True, 1, b"\x03\x41\x0d"))
        for m in (a0, a1):
            self.assertTrue(before - 1 <= m.timestamp <= time.time(), m.timestamp)
        self.assertIsNone(bus0.recv(0.2))  # nothing of channel 1 on channel 0

    def test_bit_rates(self):
        sim = self.sim("--print", "--no-obd2")
        # Speed codes and timing blocks as the controller receives them.
        for bitrate, request in [(500000, "50 00 02 00"), (125000, "50 00 05 00"), (1000000, "50 00 00 00"),
                                 (83333, "50 00 09 00"), (666666, "54 00 00 0B 01 00 18 00")]:
            with self.subTest(bitrate=bitrate):
                self.open(sim, bitrate=bitrate).shutdown()
                self.assertTrue(sim.wait_for_line(lambda l: l == request), sim.lines)
        with self.assertRaisesRegex(ValueError, r"300000 is not supported.*125000, 250000, 500000"):
            TelkBus(sim.device + ":0", bitrate=300000, library=LIBRARY)
        with self.assertRaisesRegex(ValueError, "classic CAN"):
            TelkBus(sim.device + ":0", bitrate=500000, fd=True, data_bitrate=2000000, library=LIBRARY)
        self.open(sim, bitrate=250000)  # nothing was left open by the refusal

    def test_listen_only_and_state(self):
        sim = self.sim("--print", "--no-obd2")
        bus = self.open(sim, 1, bitrate=250000, listen_only=True)
        self.assertTrue(sim.wait_for_line(lambda l: l == "50 01 03 01"))
        self.assertEqual(bus.state, BusState.PASSIVE)
        bus.state = BusState.ACTIVE
        self.assertEqual(bus.state, BusState.ACTIVE)
        self.assertEqual(bus.error_status(), (0, 0, 0, 0))

    def test_filters_in_hardware_and_software(self):
        support.need_vehicle_log()
        expected_all = support.log_frames("can0")
        ids = sorted({f[0] for f in expected_all})
        # 4 identifiers fit two 11-bit slots; 40 need 20 and are merged into
        # 14, the controller passing a superset that software narrows.
        for wanted, slots in [(ids[:4], 2), (ids[::-1][:40], 14)]:
            with self.subTest(filters=len(wanted)):
                filters = [{"can_id": i, "can_mask": 0x7FF, "extended": False} for i in wanted]
                with Sim("--replay", support.VEHICLE_LOG, "--speed", support.REPLAY_SPEED) as sim:
                    bus = TelkBus(sim.device + ":0", library=LIBRARY, can_filters=filters)
                    try:
                        hw = bus.hardware_filters()
                        got = []
                        while True:
                            m = bus.recv(3)
                            if m is None:
                                break
                            got.append(frame(m))
                    finally:
                        bus.shutdown()
                self.assertEqual(len(hw), slots)
                self.assertTrue(all(not extended for _, extended, _ in hw))
                if slots == 2:
                    self.assertEqual(sorted(w for _, _, words in hw for w in words[0::2]), sorted(wanted))
                self.assertEqual(got, [f for f in expected_all if f[0] in wanted])

    def test_shutdown_while_a_receive_waits(self):
        sim = self.sim("--no-obd2")
        bus = self.open(sim)
        outcome = []

        def receive():
            try:
                outcome.append(bus.recv())
            except CanOperationError as e:
                outcome.append(e)

        t = threading.Thread(target=receive)
        t.start()
        time.sleep(0.3)
        bus.shutdown()
        t.join(10)
        self.assertFalse(t.is_alive(), "recv() still waits after shutdown()")
        self.assertIsInstance(outcome[0], CanOperationError)
        with self.assertRaises(CanOperationError):
            bus.recv(0)
        self.open(sim)  # the session was closed and opens again

    def test_device_goes_away(self):
        sim = Sim("--no-obd2")
        bus = TelkBus(sim.device + ":0", library=LIBRARY)
        sim.proc.kill()
        sim.stop()
        self.assertEqual(bus.state, BusState.ERROR)
        start = time.monotonic()
        bus.shutdown()
        self.assertLess(time.monotonic() - start, 15)
        with self.assertRaises(CanInitializationError):
            TelkBus(sim.device + ":0", library=LIBRARY)

    def test_interpreter_exit_closes_the_session(self):
        sim = self.sim("--no-obd2")
        script = ("import sys; sys.path.insert(0, %r); from telk.bus import TelkBus; "
                  "b = TelkBus(%r, library=%r); b.recv(0.1)" % (support.PYTHON_SRC, sim.device + ":0", LIBRARY))
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.open(sim)  # the device is free again


if __name__ == "__main__":
    support.main()
