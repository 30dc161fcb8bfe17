# SPDX-License-Identifier: MIT
"""J1939 parameter groups on a CAN channel of the vehicle-bus controller.

    with J1939("/dev/ttyA0:0", bitrate=250000) as j:
        j.add_pgn(0xF004)                       # controller-side PGN list
        j.send(0xEA00, b"\\x04\\xF0\\x00", priority=6, source=0xF9, destination=0x00)
        group = j.recv(timeout=1.0)             # Group(pgn, data, priority, ...)

The controller does the J1939 framing (transport of groups up to 64 bytes);
a channel in J1939 mode carries no plain CAN frames to the host, so it is
either a J1939 endpoint or a python-can bus, not both.
"""

import collections
import ctypes
import time

from . import library as _library
from .bus import parse_channel, speed_for
from .session import Inbox, Session

GLOBAL = 0xFF  # destination address of broadcasts

Group = collections.namedtuple("Group", "pgn data priority source destination channel timestamp")
Group.__doc__ = "A received J1939 parameter group."


class J1939:
    """A CAN channel of the controller in J1939 mode.

    :param channel: 'DEVICE:CH'.
    :param bitrate: bit rate in bit/s; None keeps the controller's setting.
    :param pgns: if given, the channel's PGN list is cleared and set to these.
    :param library: path of libtelk.so.4 when it is not on the loader's search path.
    """

    def __init__(self, channel, bitrate=250000, pgns=None, library=None):
        device, self.channel = parse_channel(channel)
        speed = None if bitrate is None else speed_for(bitrate)
        self._inbox = Inbox(_library.MODE_J1939)
        self._session = Session.open_channel(device, library, self.channel, self._inbox, _library.MODE_J1939)
        self._lib = self._session.lib
        self._open = True
        try:
            if speed is not None:
                self._lib.check("can_set_speed", self.channel, speed)
            if pgns is not None:
                self.clear_pgns()
                for pgn in pgns:
                    self.add_pgn(pgn)
        except BaseException:
            self.close()
            raise

    def _call(self, function, *args):
        # After close the channel may belong to an endpoint of a new session.
        if not self._open:
            raise EOFError("J1939 endpoint on channel %d is closed" % self.channel)
        self._lib.check(function, *args)

    # --- groups -------------------------------------------------------------------

    def send(self, pgn, data, *, source, destination=GLOBAL, priority=6, timeout=None):
        """Sends one group of 1 to 64 bytes from address source; the controller
        segments long ones.
        For PDU1 groups (PDU format below 240) destination is put into the
        identifier. Raises TelkError when the controller refuses it."""
        if not self._open:
            raise EOFError("J1939 endpoint on channel %d is closed" % self.channel)
        data = bytes(data)
        if not 1 <= len(data) <= 64:
            raise ValueError("a J1939 group carries 1 to 64 data bytes, not %d" % len(data))
        if not 0 <= pgn <= 0x1FFFF or not 0 <= priority <= 7:
            raise ValueError("PGN 0 to 0x1FFFF and priority 0 to 7 (got 0x%X, %d)" % (pgn, priority))
        rec = _library.J1939Message(channel=self.channel, pgn=pgn, destination=destination,
                                    source=source, priority=priority, length=len(data))
        rec.data[:len(data)] = data
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            code = self._lib.j1939_write(ctypes.byref(rec))
            if code in _library.RETRYABLE and (deadline is None or time.monotonic() < deadline):
                time.sleep(0.001)
                continue
            if code != _library.OK:
                raise _library.TelkError("telk_j1939_write", code)
            return

    def recv(self, timeout=None):
        """The next received group, or None when timeout (seconds) passes.
        Raises EOFError once the endpoint is closed."""
        item = self._inbox.get(timeout)
        if item is None:
            return None
        stamp, pgn, priority, source, destination, data = item
        return Group(pgn, data, priority, source, destination, self.channel, stamp)

    def __iter__(self):
        while True:
            try:
                yield self.recv()
            except EOFError:
                return

    # --- the controller's PGN list ----------------------------------------------------
    # A group reaches the host when its PGN is listed; an empty list passes all.

    def add_pgn(self, pgn):
        self._call("j1939_add_mask", self.channel, pgn)

    def remove_pgn(self, pgn):
        self._call("j1939_remove_mask", self.channel, pgn)

    def clear_pgns(self):
        self._call("j1939_remove_all_mask", self.channel)

    def pgns(self):
        """The PGNs the controller lists for this channel."""
        count = ctypes.c_uint()
        self._call("j1939_get_mask_number", self.channel, ctypes.byref(count))
        # Room to spare, should the list grow between the two requests.
        entries = (ctypes.c_uint * (count.value + 256))()
        self._call("j1939_get_all_mask", self.channel, entries)
        return list(entries[:count.value])

    # --- closing ------------------------------------------------------------------

    def close(self):
        if self._open:
            self._open = False
            self._session.release(self.channel)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
