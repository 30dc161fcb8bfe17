// SPDX-License-Identifier: MIT
// Whether another program holds a serial device in exclusive mode, as
// gpsd and other daemons that own a receiver do (TIOCEXCL). The kernel
// then refuses every other open with EBUSY, except a privileged one, which
// it lets through: two readers would share the receiver's bytes, each
// seeing half the sentences, so the library treats the device as busy.
#ifndef GPS_HELD_DEVICE_H
#define GPS_HELD_DEVICE_H

namespace gps {

// True when the device at path is in exclusive mode. The device is opened
// for the check and closed again; anything unusual (no such device, not a
// terminal) answers false and is left for the real open to report.
bool held_exclusively(const char* path);

}  // namespace gps

#endif
