# SPDX-License-Identifier: MIT
"""python-can interface "telk": one CAN channel of the vehicle-bus controller.

    bus = can.Bus(interface="telk", channel="/dev/ttyA0:0", bitrate=250000)

The channel names the controller's serial device and the CAN channel, 0 or
1, after the last colon (":0" when left out). Both channels of one device
share the process's libtelk session.
"""

import atexit
import ctypes
import time
import weakref

import can
from can import BusState, CanInitializationError, CanOperationError

from . import library as _library
from .library import TelkError
from .session import Inbox, Session

SLOTS = 14  # acceptance-filter slots per channel
_STD = 0x7FF
_EXT = 0x1FFFFFFF
_SLOT_MASK = 0  # slot mode: (identifier, mask) pairs
_open_buses = weakref.WeakSet()


def parse_channel(channel):
    """'DEVICE:CH' -> (DEVICE, CH)."""
    if not isinstance(channel, str) or not channel:
        raise ValueError("channel must be 'DEVICE:CH', for instance '/dev/ttyA0:0', not %r" % (channel,))
    device, sep, number = channel.rpartition(":")
    if not sep:
        return channel, 0
    if number not in ("0", "1") or not device:
        raise ValueError("channel %r: the CAN channel after the last ':' must be 0 or 1" % channel)
    return device, int(number)


def speed_for(bitrate):
    """The telk_can_speed of a bit rate; ValueError naming the rates there are."""
    for nominal, speed in _library.SPEEDS.items():
        # 83333 and 83000 both name the 83.3 kbit/s setting, and so on.
        if abs(int(bitrate) - nominal) < 1000:
            return speed
    raise ValueError(
        "bit rate %s is not supported; the controller offers %s bit/s"
        % (bitrate, ", ".join(str(b) for b in sorted(_library.SPEEDS))))


def _merge(a, b):
    """The narrowest (identifier, mask) filter passing everything a or b passes."""
    mask = a[1] & b[1] & ~(a[0] ^ b[0])
    return a[0] & mask, mask


def plan_slots(filters):
    """Acceptance slots for python-can filters: ([(id, mask)] 29-bit, one per
    slot; [(id, mask)] 11-bit, two per slot; exact). When they do not fit the
    14 slots, neighbours are merged into wider filters (exact is False): the
    controller then passes a superset and software filtering does the rest."""
    std, ext = [], []
    for f in filters or ():
        can_id, mask = f["can_id"], f["can_mask"]
        for extended in ([bool(f["extended"])] if "extended" in f else [False, True]):
            full = _EXT if extended else _STD
            if can_id & mask & ~full:
                continue  # no identifier of this kind can match
            (ext if extended else std).append((can_id & mask & full, mask & full))
    exact = True
    while len(ext) + (len(std) + 1) // 2 > SLOTS:
        exact = False
        kind = ext if len(ext) > 1 and len(ext) >= (len(std) + 1) // 2 else std
        kind[-2:] = [_merge(kind[-2], kind[-1])]
    return ext, std, exact


class TelkBus(can.BusABC):
    """A CAN channel of the vehicle-bus controller through libtelk.so.4.

    :param channel: 'DEVICE:CH', the controller's serial device and CAN channel.
    :param bitrate: bit rate in bit/s (see library.SPEEDS); None keeps the
        controller's current setting.
    :param listen_only: no acknowledge and no transmit.
    :param can_filters: python-can filters; they go to the controller's 14
        acceptance slots of the channel, merged where they do not fit, and are
        applied exactly in software.
    :param library: path of libtelk.so.4 when it is not on the loader's
        search path.
    """

    _can_protocol = getattr(getattr(can, "CanProtocol", None), "CAN_20", None)

    def __init__(self, channel, can_filters=None, bitrate=None, listen_only=False, library=None, **kwargs):
        device, self._ch = parse_channel(channel)
        self._speed = None if bitrate is None else speed_for(bitrate)
        for option in ("fd", "data_bitrate", "timing"):
            if kwargs.get(option):
                raise ValueError("%s: the controller's channels are classic CAN at a named bit rate" % option)
        self.channel = channel
        self.channel_info = "telk %s channel %d" % (device, self._ch)
        self._shut = False
        self._inbox = Inbox(_library.MODE_CAN)
        try:
            self._session = Session.open_channel(device, library, self._ch, self._inbox, _library.MODE_CAN)
        except TelkError as e:
            raise CanInitializationError("cannot open %s: %s" % (channel, e.status), error_code=e.code) from e
        except ValueError as e:  # the channel or the process's session is taken
            raise CanInitializationError(str(e)) from e
        self._lib = self._session.lib
        try:
            self._configure(listen_only)
            super().__init__(channel, can_filters=can_filters, **kwargs)
        except CanOperationError as e:  # the filters could not be set
            self._session.release(self._ch)
            raise CanInitializationError(str(e), error_code=e.error_code) from e
        except BaseException:
            self._session.release(self._ch)
            raise
        _open_buses.add(self)

    def _configure(self, listen_only):
        try:
            if self._speed is None:
                speed, mode = ctypes.c_int(), ctypes.c_int()
                self._lib.check("can_get_speed", self._ch, ctypes.byref(speed), ctypes.byref(mode))
                self._speed = speed.value
                if not listen_only and mode.value != _library.BUS_MODE_LISTEN:
                    return
            self._set_speed(listen_only)
        except TelkError as e:
            raise CanInitializationError("cannot set the bit rate of %s: %s" % (self.channel, e.status),
                                         error_code=e.code) from e

    def _set_speed(self, listen_only):
        if self._speed == _library.SPEED_UNKNOWN:
            raise CanInitializationError(
                "%s runs at a bit rate the library does not name; give bitrate=" % self.channel)
        self._lib.check("can_set_speed_listen_mode" if listen_only else "can_set_speed", self._ch, self._speed)

    # --- sending ----------------------------------------------------------------

    def _check_open(self):
        # After shutdown the channel may belong to another bus of a new session.
        if self._shut:
            raise CanOperationError("%s is shut down" % self.channel)

    def send(self, msg, timeout=None):
        self._check_open()
        if msg.is_fd or msg.is_error_frame:
            raise CanOperationError("the controller sends classic CAN data and remote frames only")
        data = bytes(msg.data or b"")
        if len(data) > 8:
            raise CanOperationError("%d data bytes do not fit a CAN frame" % len(data))
        rec = _library.CanMessage(channel=self._ch, length=len(data), remote=int(msg.is_remote_frame),
                                  extended=int(msg.is_extended_id), id=msg.arbitration_id)
        rec.data[:len(data)] = data
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            code = self._lib.can_write(ctypes.byref(rec))
            if code == _library.OK:
                return
            # The link's transmit queue or command lock is taken: wait for
            # room as long as the caller allows.
            if code in _library.RETRYABLE and (deadline is None or time.monotonic() < deadline):
                time.sleep(0.001)
                continue
            raise CanOperationError("telk_can_write: %s" % _library.status_name(code), error_code=code)

    # --- receiving --------------------------------------------------------------

    def _recv_internal(self, timeout):
        try:
            item = self._inbox.get(timeout)
        except EOFError:
            raise CanOperationError("%s is shut down" % self.channel) from None
        if item is None:
            return None, True
        stamp, can_id, extended, remote, data = item
        msg = can.Message(timestamp=stamp, arbitration_id=can_id, is_extended_id=extended,
                          is_remote_frame=remote, dlc=len(data), data=None if remote else data,
                          channel=self._ch, is_rx=True)
        # Software filtering is always applied: the slots may pass a superset,
        # and frames received before a filter change are still queued here.
        return msg, self._filters is None

    @property
    def dropped(self):
        """Frames dropped because this bus held Inbox.CAPACITY unread ones."""
        return self._inbox.dropped

    # --- filters ------------------------------------------------------------------

    def _apply_filters(self, filters):
        self._check_open()
        ext, std, _ = plan_slots(filters)
        # Slots in index order: 29-bit ones, then 11-bit ones holding two
        # pairs each (an unused second pair repeats the first: (0, 0) would
        # pass everything).
        slots = [(1, (i, m, 0, 0)) for i, m in ext]
        for k in range(0, len(std), 2):
            (a_id, a_mask), (b_id, b_mask) = std[k], std[min(k + 1, len(std) - 1)]
            slots.append((0, (a_id, a_mask, b_id, b_mask)))
        # The controller applies each slot as it is set. So that traffic the
        # new filters pass is never held back meanwhile, the last slot of each
        # kind first passes all of that kind, and gets its filter last.
        last = {kind: index for index, (kind, _) in enumerate(slots)}
        order = [(i, slots[i][0], (0, 0, 0, 0)) for i in last.values()]
        order += [(i, kind, words) for i, (kind, words) in enumerate(slots) if i not in last.values()]
        order += [(i, slots[i][0], slots[i][1]) for i in last.values()]
        try:
            self._lib.check("can_reset_mask", self._ch)
            for index, extended, words in order:
                self._set_slot(index, extended, words)
        except TelkError as e:
            raise CanOperationError("cannot set the acceptance filters of %s: %s" % (self.channel, e.status),
                                    error_code=e.code) from e

    def _set_slot(self, index, extended, words):
        mask = _library.CanMask(index=index, mode=_SLOT_MASK, extended=extended)
        mask.filter[:] = words
        self._lib.check("can_set_mask", self._ch, ctypes.byref(mask))

    def hardware_filters(self):
        """The channel's used acceptance slots as the controller reports them:
        [(index, extended, (filter words))]."""
        self._check_open()
        slots = []
        for index in range(SLOTS):
            mask = _library.CanMask(index=index)
            code = self._lib.can_get_mask(self._ch, ctypes.byref(mask))
            if code == _library.OK:
                # 11-bit words come back in the controller's order (see telk.h).
                words = tuple(mask.filter[:2]) if mask.extended else (
                    mask.filter[0], mask.filter[2], mask.filter[1], mask.filter[3])
                slots.append((index, bool(mask.extended), words))
            elif code != _library.ERR_UNEXPECTED_REPLY:  # unused slot
                raise CanOperationError("telk_can_get_mask: %s" % _library.status_name(code), error_code=code)
        return slots

    # --- state --------------------------------------------------------------------

    def error_status(self):
        """The four error-status bytes the controller reports for the channel."""
        self._check_open()
        status = _library.CanErrorStatus()
        try:
            self._lib.check("can_get_bus_error_status", self._ch, ctypes.byref(status))
        except TelkError as e:
            raise CanOperationError("cannot read the error status of %s: %s" % (self.channel, e.status),
                                    error_code=e.code) from e
        return tuple(status.status)

    @property
    def state(self):
        """ERROR when the controller reports any error-status byte set or does
        not answer; PASSIVE in listen-only mode; ACTIVE otherwise."""
        speed, mode = ctypes.c_int(), ctypes.c_int()
        try:
            if any(self.error_status()):
                return BusState.ERROR
            self._lib.check("can_get_speed", self._ch, ctypes.byref(speed), ctypes.byref(mode))
        except (CanOperationError, TelkError):
            return BusState.ERROR
        return BusState.PASSIVE if mode.value == _library.BUS_MODE_LISTEN else BusState.ACTIVE

    @state.setter
    def state(self, new_state):
        """PASSIVE switches to listen-only mode, ACTIVE back to normal."""
        if new_state not in (BusState.ACTIVE, BusState.PASSIVE):
            raise ValueError("a bus can be set ACTIVE or PASSIVE (listen only), not %s" % new_state)
        self._check_open()
        try:
            self._set_speed(new_state == BusState.PASSIVE)
        except TelkError as e:
            raise CanOperationError("cannot change the bus mode of %s: %s" % (self.channel, e.status),
                                    error_code=e.code) from e

    # --- closing ------------------------------------------------------------------

    def shutdown(self):
        if self._shut:
            return
        self._shut = True
        super().shutdown()
        self._session.release(self._ch)


@atexit.register
def _shutdown_at_exit():
    # Before the session closes (handlers run last registered first), so that
    # python-can sees every bus shut down.
    for bus in list(_open_buses):
        bus.shutdown()
