# SPDX-License-Identifier: MIT
"""Vehicle-bus controller access from Python over libtelk.so.4.

telk.bus.TelkBus is the python-can interface "telk"; telk.j1939 sends and
receives J1939 parameter groups; telk.signals decodes and encodes signals
with DBC files and the kit's J1939 catalogue over libtelksig.so.4.
"""

from .library import TelkError

__all__ = ["TelkError"]
