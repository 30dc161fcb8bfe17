# SPDX-License-Identifier: MIT
"""The one libtelk session of this process and its receiving thread.

libtelk keeps one session per process and one receive queue per protocol for
both channels of the controller. The session here is opened by the first bus
or J1939 endpoint and shared by the other channel's; it is closed when the
last one lets go, or at interpreter exit. One thread waits on the library's
event handle, drains the CAN and J1939 queues and hands each record to the
inbox of the endpoint that owns the record's channel.
"""

import atexit
import ctypes
import queue
import threading
import time

from . import library
from .library import OK, TelkError

_CLOSED = object()


class Inbox:
    """Records for one endpoint, in arrival order; get() blocks without polling.

    It holds at most CAPACITY records: an endpoint that only sends on a busy
    bus would otherwise grow without end. Beyond that the newest record is
    dropped, as the library does, and counted in dropped.
    """

    CAPACITY = 100000

    def __init__(self, protocol):
        self.protocol = protocol
        self._queue = queue.SimpleQueue()
        self.closed = False
        self.dropped = 0

    def put(self, item):
        if self._queue.qsize() < self.CAPACITY:
            self._queue.put(item)
        else:
            self.dropped += 1

    def get(self, timeout=None):
        """The next record, or None when timeout passes; raises EOFError once closed."""
        if self.closed:
            raise EOFError
        try:
            item = self._queue.get(timeout=None if timeout is None else max(0.0, timeout))
        except queue.Empty:
            return None
        if item is _CLOSED:
            self._queue.put(_CLOSED)  # wake every other waiter too
            raise EOFError
        return item

    def close(self):
        self.closed = True
        self._queue.put(_CLOSED)


class Session:
    """An open libtelk session on one device."""

    _current = None
    _lock = threading.Lock()

    @classmethod
    def open_channel(cls, device, library_path, channel, inbox, mode):
        """Gives channel of device to the endpoint behind inbox and puts it
        into mode; opens the process's session on device if none is open."""
        with cls._lock:
            s = cls._current
            if s is None:
                # Owned before the session opens: the controller starts
                # forwarding traffic as soon as the session has started.
                s = Session(device, library.load(library_path), {channel: inbox})
                cls._current = s
            elif s.device != device:
                raise ValueError(
                    "this process already has a session on %s; libtelk opens one "
                    "device per process" % s.device)
            elif library_path and library.load(library_path) is not s.lib:
                raise ValueError("the session on %s already uses %s" % (device, s.lib.path))
            elif channel in s._owners:
                raise ValueError("channel %d of %s is already open in this process" % (channel, device))
            else:
                s._owners[channel] = inbox
        try:
            s._set_mode(channel, mode)
        except BaseException:
            s.release(channel)
            raise
        return s

    def __init__(self, device, lib, owners):
        self.device = device
        self.lib = lib
        self._owners = owners
        self._event = library.EventHandle()
        self._stopping = False
        self._ready = False
        # The thread starts waiting before the session opens: the controller
        # forwards traffic from the moment it has started, and the library's
        # queue holds only 1023 records until the thread drains it.
        self._thread = threading.Thread(target=self._receive, name="telk receive", daemon=True)
        self._thread.start()
        opened = False
        try:
            lib.check("init", device.encode())
            opened = True
            lib.check("can_set_event", self._event.pointer())
            lib.check("j1939_set_event", self._event.pointer())
        except TelkError:
            if opened:
                lib.deinit()
            self._stop_receiving()
            self._event.destroy()
            raise
        # Records queued before the handle was installed were not signalled.
        self._ready = True
        self._event.broadcast()

    def _stop_receiving(self):
        self._stopping = True
        self._event.broadcast()
        self._thread.join()

    # --- channels -------------------------------------------------------------

    def _set_mode(self, channel, mode):
        modes = [ctypes.c_int(), ctypes.c_int(), ctypes.c_int()]
        self.lib.check("get_mode", *(ctypes.byref(m) for m in modes))
        if modes[channel].value != mode:
            modes[channel].value = mode
            self.lib.check("set_mode", *(m.value for m in modes))

    def release(self, channel):
        """The endpoint on channel lets go; the last one closes the session."""
        with Session._lock:
            inbox = self._owners.pop(channel, None)
        if inbox is not None:
            inbox.close()
        self.close(force=False)

    def close(self, force=True):
        """Closes the session; unless forced, only once no endpoint holds a channel."""
        with Session._lock:
            if Session._current is not self or (self._owners and not force):
                return
            Session._current = None
            owners, self._owners = list(self._owners.values()), {}
        for inbox in owners:
            inbox.close()
        self._stop_receiving()
        # The receiving thread no longer holds the event mutex: the library
        # must not wait for it while it stops its link.
        self.lib.deinit()
        self._event.destroy()

    # --- receiving --------------------------------------------------------------

    def _receive(self):
        lib = self.lib
        can = library.CanMessage()
        can_ref = ctypes.byref(can)
        can_data = ctypes.addressof(can.data)
        j = library.J1939Message()
        j_ref = ctypes.byref(j)
        j_data = ctypes.addressof(j.data)
        owners = self._owners
        string_at = ctypes.string_at
        now = time.time
        # The event mutex is held except while waiting: the library takes it
        # to signal each record it queues, so while records are drained here
        # the library's link waits (the serial line buffers) instead of
        # overrunning its queue, and no signal falls between the last read
        # and the wait.
        self._event.lock()
        try:
            while not self._stopping:
                if not self._ready:  # no call may overlap telk_init
                    self._event.wait()
                    continue
                got = False
                while not self._stopping and lib.can_read(can_ref) == OK:
                    got = True
                    inbox = owners.get(can.channel)
                    if inbox is not None and inbox.protocol == library.MODE_CAN:
                        inbox.put((now(), can.id, bool(can.extended), bool(can.remote),
                                   string_at(can_data, can.length)))
                while not self._stopping and lib.j1939_read(j_ref) == OK:
                    got = True
                    inbox = owners.get(j.channel)
                    if inbox is not None and inbox.protocol == library.MODE_J1939:
                        inbox.put((now(), j.pgn, j.priority, j.source, j.destination,
                                   string_at(j_data, j.length)))
                if not got and not self._stopping:
                    self._event.wait()
        finally:
            self._event.unlock()


@atexit.register
def _close_at_exit():
    s = Session._current
    if s is not None:
        s.close()
