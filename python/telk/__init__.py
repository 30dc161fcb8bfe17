# SPDX-License-Identifier: MIT
"""Vehicle-bus controller access from Python over libtelk.so.4.

telk.bus.TelkBus is the python-can interface "telk"; telk.j1939 sends and
receives J1939 parameter groups.
"""

from .library import TelkError

__all__ = ["TelkError"]
