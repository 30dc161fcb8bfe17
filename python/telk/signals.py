# SPDX-License-Identifier: MIT
"""Named, scaled signals of CAN frames over libtelksig.so.4 (ctypes).

    from telk.signals import Database
    db = Database(["car.dbc"])                  # or Database(j1939=True)
    db.decode_message(0x123, b"\\x54\\x27\\x30\\x00")  # {"Speed": 100.68, "Gear": "D"}
    db.encode_message("Wheels", {"Speed": 100.68, "Gear": "D"})

decode_message returns a dict of signal name to value, as Python's DBC
libraries do: a value with a description in the file as that text (unless
decode_choices=False), an integer signal without scaling as an int, J1939's
"not available" and "error" values as None. Mistakes in a DBC file raise
DbcError with the library's "FILE:LINE:COLUMN: text" diagnostics.
"""

import ctypes
import os

LIBRARY_NAME = "libtelksig.so.4"

OK = 0
ERR_CAPACITY = 9
ERR_NO_MESSAGE = 5
LOAD_STRICT = 1
VALUE_OK = 0
VALUE_NOT_AVAILABLE = 1
VALUE_ERROR = 2
UNSIGNED, SIGNED, FLOAT, DOUBLE = 0, 1, 2, 3


class SignalsError(Exception):
    """A libtelksig call answered a status other than TELKSIG_OK."""


class DbcError(SignalsError):
    """A DBC file had mistakes (diagnostics lists them)."""

    def __init__(self, diagnostics):
        self.diagnostics = list(diagnostics)
        super().__init__("\n".join(self.diagnostics))


class _Layout(ctypes.Structure):
    _fields_ = [("start", ctypes.c_uint), ("length", ctypes.c_uint), ("byte_order", ctypes.c_int),
                ("kind", ctypes.c_int), ("factor", ctypes.c_double), ("offset", ctypes.c_double),
                ("minimum", ctypes.c_double), ("maximum", ctypes.c_double), ("multiplexor", ctypes.c_int),
                ("multiplexed", ctypes.c_int)]


class _Value(ctypes.Structure):
    _fields_ = [("signal", ctypes.c_void_p), ("name", ctypes.c_char_p), ("unit", ctypes.c_char_p),
                ("description", ctypes.c_char_p), ("value", ctypes.c_double), ("raw", ctypes.c_uint64),
                ("status", ctypes.c_int)]


class _Setting(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_double)]


_P = ctypes.c_void_p
_SIGNATURES = {
    "telksig_db_new": (ctypes.c_int, [ctypes.POINTER(_P)]),
    "telksig_db_free": (None, [_P]),
    "telksig_db_load": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_uint]),
    "telksig_db_load_j1939": (ctypes.c_int, [_P, ctypes.c_uint]),
    "telksig_db_diagnostic_count": (ctypes.c_size_t, [_P]),
    "telksig_db_diagnostic": (ctypes.c_char_p, [_P, ctypes.c_size_t]),
    "telksig_db_message_count": (ctypes.c_size_t, [_P]),
    "telksig_db_message": (_P, [_P, ctypes.c_size_t]),
    "telksig_db_message_by_name": (_P, [_P, ctypes.c_char_p]),
    "telksig_db_find": (_P, [_P, ctypes.c_uint32, ctypes.c_int]),
    "telksig_message_name": (ctypes.c_char_p, [_P]),
    "telksig_message_id": (ctypes.c_uint32, [_P]),
    "telksig_message_extended": (ctypes.c_int, [_P]),
    "telksig_message_length": (ctypes.c_uint, [_P]),
    "telksig_message_signal_count": (ctypes.c_size_t, [_P]),
    "telksig_message_signal": (_P, [_P, ctypes.c_size_t]),
    "telksig_message_signal_by_name": (_P, [_P, ctypes.c_char_p]),
    "telksig_signal_name": (ctypes.c_char_p, [_P]),
    "telksig_signal_layout": (None, [_P, ctypes.POINTER(_Layout)]),
    "telksig_signal_description_count": (ctypes.c_size_t, [_P]),
    "telksig_signal_description": (ctypes.c_char_p, [_P, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int64)]),
    "telksig_decode_message": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Value),
                                              ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    "telksig_encode": (ctypes.c_int, [_P, ctypes.POINTER(_Setting), ctypes.c_size_t, ctypes.c_char_p,
                                      ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.POINTER(ctypes.c_size_t)]),
    "telksig_strerror": (ctypes.c_char_p, [ctypes.c_int]),
}

_libraries = {}


def _load(path=None):
    """The library, declared once per path (TELKSIG_LIBRARY, else the loader's search)."""
    path = path or os.environ.get("TELKSIG_LIBRARY") or LIBRARY_NAME
    if path not in _libraries:
        dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _SIGNATURES.items():
            f = getattr(dll, name)
            f.restype = restype
            f.argtypes = argtypes
        _libraries[path] = dll
    return _libraries[path]


def _text(b):
    return b.decode("utf-8") if b is not None else None


class Message:
    """One message of the database: name, frame_id, is_extended_frame, length, signal_names."""

    def __init__(self, db, handle):
        lib = db._lib
        self._db = db
        self._handle = handle
        self.name = _text(lib.telksig_message_name(handle))
        self.frame_id = lib.telksig_message_id(handle)
        self.is_extended_frame = bool(lib.telksig_message_extended(handle))
        self.length = lib.telksig_message_length(handle)
        self.signal_names = [_text(lib.telksig_signal_name(lib.telksig_message_signal(handle, i)))
                             for i in range(lib.telksig_message_signal_count(handle))]

    def __repr__(self):
        return "Message(%r, 0x%X)" % (self.name, self.frame_id)


class Database:
    """DBC files (and the kit's J1939 catalogue with j1939=True) in one database."""

    def __init__(self, paths=(), j1939=False, strict=False, library=None):
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        self._lib = _load(library)
        handle = _P()
        if self._lib.telksig_db_new(ctypes.byref(handle)) != OK:
            raise MemoryError("telksig_db_new")
        self._handle = handle
        flags = LOAD_STRICT if strict else 0
        failed = j1939 and self._lib.telksig_db_load_j1939(handle, flags) != OK
        for p in paths:
            failed |= self._lib.telksig_db_load(handle, os.fsencode(p), flags) != OK
        if failed or self.diagnostics:
            diagnostics = self.diagnostics
            self.close()
            raise DbcError(diagnostics)
        # Room for the most signals any message has.
        most = max([len(m.signal_names) for m in self.messages] + [1])
        self._values = (_Value * most)()

    @property
    def diagnostics(self):
        n = self._lib.telksig_db_diagnostic_count(self._handle)
        return [_text(self._lib.telksig_db_diagnostic(self._handle, i)) for i in range(n)]

    @property
    def messages(self):
        n = self._lib.telksig_db_message_count(self._handle)
        return [Message(self, self._lib.telksig_db_message(self._handle, i)) for i in range(n)]

    def get_message_by_name(self, name):
        h = self._lib.telksig_db_message_by_name(self._handle, name.encode())
        if not h:
            raise KeyError(name)
        return Message(self, h)

    def _find(self, frame_id, is_extended_frame):
        # Without the flag, an identifier above 0x7FF is a 29-bit one; a
        # smaller one is tried as an 11-bit one first.
        kinds = [is_extended_frame] if is_extended_frame is not None else (
            [True] if frame_id > 0x7FF else [False, True])
        for ext in kinds:
            h = self._lib.telksig_db_find(self._handle, frame_id, int(bool(ext)))
            if h:
                return h
        raise KeyError("no message with identifier 0x%X" % frame_id)

    def decode_message(self, frame_id_or_name, data, decode_choices=True, is_extended_frame=None):
        """The signals of a frame as {name: value}; KeyError if no message matches."""
        if isinstance(frame_id_or_name, str):
            h = self.get_message_by_name(frame_id_or_name)._handle
        else:
            h = self._find(frame_id_or_name, is_extended_frame)
        data = bytes(data)
        count = ctypes.c_size_t()
        rc = self._lib.telksig_decode_message(h, data, len(data), self._values, len(self._values),
                                              ctypes.byref(count))
        if rc != OK:
            raise SignalsError("telksig_decode_message: %s" % _text(self._lib.telksig_strerror(rc)))
        out = {}
        layout = _Layout()
        for v in self._values[:count.value]:
            name = _text(v.name)
            if v.status != VALUE_OK:
                out[name] = None
            elif decode_choices and v.description is not None:
                out[name] = _text(v.description)
            else:
                self._lib.telksig_signal_layout(v.signal, ctypes.byref(layout))
                integer = layout.kind in (UNSIGNED, SIGNED) and layout.factor == 1 and layout.offset == 0
                if integer:
                    out[name] = ctypes.c_int64(v.raw).value if layout.kind == SIGNED else v.raw
                else:
                    out[name] = v.value
        return out

    def encode_message(self, frame_id_or_name, signals, is_extended_frame=None):
        """The frame's bytes for {name: value} (a value description may stand for its value)."""
        if isinstance(frame_id_or_name, str):
            h = self.get_message_by_name(frame_id_or_name)._handle
        else:
            h = self._find(frame_id_or_name, is_extended_frame)
        names, settings = [], (_Setting * max(len(signals), 1))()
        for i, (name, value) in enumerate(signals.items()):
            names.append(name.encode())
            if isinstance(value, str):
                value = self._described(h, name, value)
            settings[i].name = names[-1]
            settings[i].value = float(value)
        out = ctypes.create_string_buffer(64)
        length, failed = ctypes.c_size_t(), ctypes.c_size_t()
        rc = self._lib.telksig_encode(h, settings, len(signals), out, 64, ctypes.byref(length), ctypes.byref(failed))
        if rc != OK:
            raise SignalsError("%s: %s" % (list(signals)[failed.value], _text(self._lib.telksig_strerror(rc))))
        return out.raw[:length.value]

    def _described(self, message, name, text):
        s = self._lib.telksig_message_signal_by_name(message, name.encode())
        raw = ctypes.c_int64()
        for i in range(self._lib.telksig_signal_description_count(s) if s else 0):
            if _text(self._lib.telksig_signal_description(s, i, ctypes.byref(raw))) == text:
                layout = _Layout()
                self._lib.telksig_signal_layout(s, ctypes.byref(layout))
                return raw.value * layout.factor + layout.offset
        raise SignalsError("%s: no value described as %r" % (name, text))

    def close(self):
        if getattr(self, "_handle", None):
            self._lib.telksig_db_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
