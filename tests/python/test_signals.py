# SPDX-License-Identifier: MIT
"""telk.signals: DBC files and the J1939 catalogue from Python, without
python-can (a box may have neither it nor a DBC library)."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("TELK_PYTHON_SRC", ""))

from telk.signals import Database, DbcError, SignalsError  # noqa: E402

DATA_DIR = os.environ.get("TELK_DATA_DIR", "")

CAR = """VERSION ""
NS_ :
BS_:
BU_: ECU
BO_ 291 Wheels: 4 ECU
 SG_ Speed : 0|16@1+ (0.01,0) [0|300] "km/h" Vector__XXX
 SG_ Gear : 23|4@0+ (1,0) [0|15] "" Vector__XXX
 SG_ Slip : 24|8@1- (1,0) [0|0] "" Vector__XXX
VAL_ 291 Gear 0 "P" 1 "R" 2 "N" 3 "D" ;
"""


class SignalsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="telksig-python-")
        self.car = os.path.join(self.tmp.name, "car.dbc")
        with open(self.car, "w") as f:
            f.write(CAR)

    def tearDown(self):
        self.tmp.cleanup()

    def test_decode_and_encode_a_dbc_message(self):
        with Database([self.car]) as db:
            self.assertEqual(db.decode_message(0x123, b"\x54\x27\x30\xFE"), {"Speed": 100.68, "Gear": "D", "Slip": -2})
            self.assertEqual(db.decode_message(0x123, b"\x54\x27\x30\xFE", decode_choices=False)["Gear"], 3)
            self.assertEqual(db.encode_message("Wheels", {"Speed": 100.68, "Gear": "D", "Slip": -2}),
                             b"\x54\x27\x30\xFE")
            self.assertEqual([m.name for m in db.messages], ["Wheels"])
            with self.assertRaises(KeyError):
                db.decode_message(0x124, b"\x00")
            with self.assertRaises(SignalsError):
                db.encode_message("Wheels", {"Speed": 301})

    def test_j1939_catalogue_with_absent_values(self):
        with Database(j1939=True) as db:
            got = db.decode_message(0x18FEEE00, b"\xFF\x46\xFF\xFF\xFF\xFF\xFF\xFF")
            self.assertEqual(got, {"EngineCoolantTemp": None, "EngineFuelTemp1": 30.0, "EngineOilTemp1": None})
            # Any source address and priority.
            self.assertEqual(db.decode_message(0x0CF00417, bytes.fromhex("FF7DAF502DFFFFFF"))["EngineSpeed"], 1450.0)

    def test_mistakes_raise_with_their_place(self):
        bad = os.path.join(self.tmp.name, "bad.dbc")
        with open(bad, "w") as f:
            f.write('BO_ 1 X: 8 A\n SG_ a : 0|8@3+ (1,0) [0|0] "" A\n')
        with self.assertRaises(DbcError) as e:
            Database([bad])
        self.assertIn(bad + ":2:14: byte order must be 0 or 1", e.exception.diagnostics)

    def test_the_recorded_car_decodes(self):
        dbc = os.path.join(DATA_DIR, "dbc", "opendbc", "hyundai_can.dbc")
        log = os.path.join(DATA_DIR, "can", "kona-ev-bcan.candump.log")
        if not (os.path.isfile(dbc) and os.path.isfile(log)):
            self.skipTest("no recordings under %s" % DATA_DIR)
        decoded = 0
        with Database(dbc) as db, open(log) as f:
            for line in f:
                frame = line.split()[2]
                ident, data = frame.split("#")
                try:
                    signals = db.decode_message(int(ident, 16), bytes.fromhex(data), is_extended_frame=len(ident) == 8)
                except KeyError:
                    continue
                decoded += 1
                self.assertTrue(signals)
        self.assertGreater(decoded, 1000)


if __name__ == "__main__":
    unittest.main()
