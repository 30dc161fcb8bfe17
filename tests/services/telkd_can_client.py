# SPDX-License-Identifier: MIT
"""python-can's socketcand interface on telkd: three buses at once (two on
can0, one on can1) receive a candump log that the test replays on the
simulated controller, complete and in order; then each sends a frame.

    telkd_can_client.py HOST PORT LOG

Prints "ready" once the buses are open and "ok" at the end; exits 1 with
what differed, 77 without python-can.
"""

import re
import sys
import threading

try:
    import can
except ImportError:
    print("SKIP: python-can is not installed for %s (Debian: python3-can)" % sys.executable)
    sys.exit(77)

LINE = re.compile(r"\(\d+\.\d+\) (can[01]) ([0-9A-F]+)#([0-9A-F]*)\s*$")


def main():
    host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    expected = {"can0": [], "can1": []}
    with open(log) as f:
        for line in f:
            m = LINE.match(line)
            if m:
                expected[m.group(1)].append((int(m.group(2), 16), bytes.fromhex(m.group(3))))
    buses = [(ch, can.Bus(interface="socketcand", host=host, port=port, channel=ch))
             for ch in ("can0", "can0", "can1")]
    got = [[] for _ in buses]

    def receive(bus, into, count):
        while len(into) < count:
            msg = bus.recv(timeout=20)
            if msg is None:
                return
            into.append((msg.arbitration_id, bytes(msg.data)))

    threads = [threading.Thread(target=receive, args=(bus, got[i], len(expected[ch])))
               for i, (ch, bus) in enumerate(buses)]
    for t in threads:
        t.start()
    print("ready", flush=True)
    for t in threads:
        t.join()
    status = 0
    for i, (ch, _) in enumerate(buses):
        if got[i] != expected[ch]:
            first = next((k for k, (a, b) in enumerate(zip(got[i], expected[ch])) if a != b), None)
            print("bus %d (%s): %d frames of %d, first difference at %s" %
                  (i, ch, len(got[i]), len(expected[ch]), first), flush=True)
            status = 1
    buses[0][1].send(can.Message(arbitration_id=0x123, data=[0x11, 0x02, 0xAB], is_extended_id=False))
    buses[2][1].send(can.Message(arbitration_id=0x18DB33F1, data=[2, 1, 0x0C], is_extended_id=True))
    for _, bus in buses:
        bus.shutdown()
    if status == 0:
        print("ok", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
