# SPDX-License-Identifier: MIT
# The peer's host side: python-can's slcan interface receives CAN frames from
# a pseudo-terminal until it has `total` of them (or none came for 3 s), then
# prints how many it received and the CPU seconds it spent doing so.
#
#   /usr/bin/python3 slcan_peer.py DEVICE TOTAL
import sys
import time

import can

device, total = sys.argv[1], int(sys.argv[2])
bus = can.Bus(interface="slcan", channel=device, sleep_after_open=0)
print("ready", flush=True)
received = 0
cpu0 = time.process_time()
while received < total:
    if bus.recv(timeout=3.0) is None:
        break
    received += 1
cpu = time.process_time() - cpu0
print(received, "%.6f" % cpu, flush=True)
bus.shutdown()
