# SPDX-License-Identifier: MIT
"""ctypes binding of libtelk.so.4: records, status codes and the event handle.

Only what the bus and J1939 modules use is declared. Every foreign call goes
through ctypes.CDLL, which releases the GIL for its duration, so a thread
blocked in the library or in pthread_cond_wait leaves the interpreter free.
"""

import ctypes
import os
import threading

LIBRARY_NAME = "libtelk.so.4"

# Status codes of include/telk.h.
OK = 0x00000000
ERR_INVALID_PARAMETER = 0x00000001
ERR_OUT_OF_RANGE = 0x00000002
ERR_NOT_SUPPORTED = 0x00000003
ERR_NOT_INITIALIZED = 0x00000005
ERR_API_MODE = 0x00000010
ERR_ALREADY_INITIALIZED = 0x00000011
ERR_UNEXPECTED_REPLY = 0x00000013
ERR_SEND_BUSY = 0x02000004
ERR_PORT_OPEN = 0x03000001
ERR_NO_DATA = 0x03000003
ERR_BUSY = 0x03000004
ERR_TIMEOUT = 0x03000008
ERR_QUEUE_EMPTY = 0x03000009

STATUS_NAMES = {
    value: "TELK_" + name
    for name, value in globals().items()
    if name == "OK" or name.startswith("ERR_")
}

# Codes that mean "try again": the command lock or the transmit queue was busy.
RETRYABLE = (ERR_BUSY, ERR_SEND_BUSY)

# telk_mode
MODE_CAN = 0
MODE_J1939 = 1
MODE_OBD2 = 2

# telk_can_speed values by nominal bit rate. The controller's 83K, 615K and
# 666K settings are fractions of its 8 MHz clock; the exact rate is listed.
SPEEDS = {
    10000: 10,
    20000: 9,
    50000: 8,
    83333: 11,
    100000: 4,
    125000: 0,
    250000: 1,
    500000: 2,
    615384: 7,
    666666: 5,
    800000: 6,
    1000000: 3,
}
SPEED_UNKNOWN = 255
BUS_MODE_LISTEN = 1


def status_name(code):
    return STATUS_NAMES.get(code, "status 0x%08X" % (code & 0xFFFFFFFF))


class TelkError(Exception):
    """A libtelk call answered a status other than TELK_OK."""

    def __init__(self, function, code):
        self.function = function
        self.code = code
        self.status = status_name(code)
        super().__init__("%s: %s (0x%08X)" % (function, self.status, code & 0xFFFFFFFF))


class CanMessage(ctypes.Structure):
    _fields_ = [
        ("channel", ctypes.c_uint8),
        ("length", ctypes.c_int8),
        ("remote", ctypes.c_uint8),
        ("extended", ctypes.c_uint8),
        ("id", ctypes.c_uint32),
        ("data", ctypes.c_uint8 * 8),
    ]


class J1939Message(ctypes.Structure):
    _fields_ = [
        ("channel", ctypes.c_uint8),
        ("pgn", ctypes.c_uint32),
        ("destination", ctypes.c_uint8),
        ("source", ctypes.c_uint8),
        ("priority", ctypes.c_uint8),
        ("length", ctypes.c_int32),
        ("data", ctypes.c_uint8 * 64),
    ]


class CanMask(ctypes.Structure):
    _fields_ = [
        ("valid", ctypes.c_uint8),
        ("index", ctypes.c_uint8),
        ("mode", ctypes.c_uint8),
        ("extended", ctypes.c_uint8),
        ("filter", ctypes.c_uint32 * 4),
    ]


class CanErrorStatus(ctypes.Structure):
    _fields_ = [("status", ctypes.c_uint32 * 4)]


class _OSEventHandle(ctypes.Structure):
    _fields_ = [("cond", ctypes.c_void_p), ("mutex", ctypes.c_void_p)]


_P = ctypes.POINTER
_u8 = ctypes.c_ubyte
_uint = ctypes.c_uint
_PROTOTYPES = {
    "telk_init": (ctypes.c_char_p,),
    "telk_deinit": (),
    "telk_get_version": (ctypes.c_char_p,),
    "telk_firmware_get_version": (ctypes.c_char_p,),
    "telk_set_mode": (ctypes.c_int, ctypes.c_int, ctypes.c_int),
    "telk_get_mode": (_P(ctypes.c_int), _P(ctypes.c_int), _P(ctypes.c_int)),
    "telk_can_set_speed": (_u8, ctypes.c_int),
    "telk_can_set_speed_listen_mode": (_u8, ctypes.c_int),
    "telk_can_get_speed": (_u8, _P(ctypes.c_int), _P(ctypes.c_int)),
    "telk_can_get_bus_error_status": (_u8, _P(CanErrorStatus)),
    "telk_can_set_mask": (_u8, _P(CanMask)),
    "telk_can_get_mask": (_u8, _P(CanMask)),
    "telk_can_reset_mask": (_u8,),
    "telk_can_read": (_P(CanMessage),),
    "telk_can_write": (_P(CanMessage),),
    "telk_can_set_event": (ctypes.c_void_p,),
    "telk_j1939_read": (_P(J1939Message),),
    "telk_j1939_write": (_P(J1939Message),),
    "telk_j1939_set_event": (ctypes.c_void_p,),
    "telk_j1939_add_mask": (_u8, _uint),
    "telk_j1939_remove_mask": (_u8, _uint),
    "telk_j1939_remove_all_mask": (_u8,),
    "telk_j1939_get_mask_number": (_u8, _P(_uint)),
    "telk_j1939_get_all_mask": (_u8, _P(_uint)),
}


class Library:
    """The functions of one loaded libtelk.so.4, each returning its status."""

    def __init__(self, path=None):
        self.path = path or LIBRARY_NAME
        try:
            self._dll = ctypes.CDLL(self.path)
        except OSError as e:
            raise OSError(
                "cannot load %s (install it on the loader's search path, or name "
                "the file with library=...): %s" % (self.path, e)
            ) from e
        for name, argtypes in _PROTOTYPES.items():
            f = getattr(self._dll, name)
            f.argtypes = argtypes
            f.restype = ctypes.c_int
            setattr(self, name[len("telk_"):], f)

    def check(self, function, *args):
        """Calls the named function; raises TelkError unless it answers TELK_OK."""
        code = getattr(self, function)(*args)
        if code != OK:
            raise TelkError("telk_" + function, code)

    def version(self):
        buf = ctypes.create_string_buffer(24)
        self.check("get_version", buf)
        return buf.value.decode()


_loaded = {}
_loaded_lock = threading.Lock()


def load(path=None):
    """The library at path (default: libtelk.so.4 through the loader's search
    path), loaded once per process whatever the path it was named by."""
    key = os.path.realpath(path) if path else LIBRARY_NAME
    with _loaded_lock:
        if key not in _loaded:
            _loaded[key] = Library(path)
        return _loaded[key]


# --- the application's event handle -------------------------------------------

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
if not hasattr(_libc, "pthread_cond_wait"):  # glibc before 2.34 keeps them apart
    _libc = ctypes.CDLL("libpthread.so.0", use_errno=True)
for _name in ("pthread_mutex_init", "pthread_cond_init", "pthread_mutexattr_setprotocol"):
    getattr(_libc, _name).argtypes = (ctypes.c_void_p, ctypes.c_void_p)
_libc.pthread_mutexattr_setprotocol.argtypes = (ctypes.c_void_p, ctypes.c_int)
for _name in ("pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_destroy",
              "pthread_mutexattr_init", "pthread_mutexattr_destroy",
              "pthread_cond_broadcast", "pthread_cond_destroy"):
    getattr(_libc, _name).argtypes = (ctypes.c_void_p,)
_libc.pthread_cond_wait.argtypes = (ctypes.c_void_p, ctypes.c_void_p)


class EventHandle:
    """A pthread condition variable and mutex for the library to broadcast.

    The library locks the mutex, broadcasts and unlocks once per queued
    record. A waiter that tests its queues with the mutex held and then waits
    on the condition cannot miss a record: the library's broadcast for a
    record queued after the test needs the mutex, which the wait releases.
    """

    # glibc: pthread_mutex_t is 40 bytes, pthread_cond_t 48; room to spare.
    _SIZE = 8
    _PRIO_INHERIT = 1

    def __init__(self):
        self._mutex = (ctypes.c_uint64 * self._SIZE)()
        self._cond = (ctypes.c_uint64 * self._SIZE)()
        # A priority-inheritance mutex is handed to its waiter on unlock. With
        # an ordinary one the library's link thread, locking and unlocking it
        # once per record, takes it again before a woken waiter runs, and a
        # burst of traffic overruns the library's queue meanwhile.
        attr = (ctypes.c_uint64 * self._SIZE)()
        _libc.pthread_mutexattr_init(attr)
        _libc.pthread_mutexattr_setprotocol(attr, self._PRIO_INHERIT)
        failed = _libc.pthread_mutex_init(self._mutex, attr) or _libc.pthread_cond_init(self._cond, None)
        _libc.pthread_mutexattr_destroy(attr)
        if failed:
            raise OSError("cannot create the event handle's mutex or condition variable")
        self.handle = _OSEventHandle(ctypes.addressof(self._cond), ctypes.addressof(self._mutex))

    def pointer(self):
        return ctypes.byref(self.handle)

    def lock(self):
        _libc.pthread_mutex_lock(self._mutex)

    def unlock(self):
        _libc.pthread_mutex_unlock(self._mutex)

    def wait(self):
        """With the mutex held: releases it until a broadcast, then holds it again."""
        _libc.pthread_cond_wait(self._cond, self._mutex)

    def broadcast(self):
        self.lock()
        _libc.pthread_cond_broadcast(self._cond)
        self.unlock()

    def destroy(self):
        """Only once no session holds the handle any more."""
        _libc.pthread_cond_destroy(self._cond)
        _libc.pthread_mutex_destroy(self._mutex)
