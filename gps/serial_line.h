// SPDX-License-Identifier: MIT
// The receiver's serial line: opened close-on-exec, held with an exclusive
// advisory lock, switched between line rates, and waited on together with
// a wake-up descriptor.
//
// The portability layer's SerialPort neither opens its device close-on-exec
// nor locks it, and changes the rate only by reopening (which would drop
// the lock between rates), so the library keeps this small line of its own.
#ifndef GPS_SERIAL_LINE_H
#define GPS_SERIAL_LINE_H

#include <cstddef>
#include <cstdint>

namespace gps {

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine() { close(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // GPS_OK; GPS_ERR_PORT_OPEN when the device cannot be opened or is not
    // a terminal; GPS_ERR_DEVICE_BUSY when another open description holds
    // its lock.
    uint32_t open(const char* path);
    void close();

    // Raw 8N1 at baud, receiver on, modem lines ignored; input not yet
    // read is discarded, since it arrived at the old rate. False when the
    // rate cannot be applied.
    bool set_rate(unsigned long baud);

    // Waits until bytes arrive, wake_fd turns readable or timeout_ms pass
    // (-1: no limit). Bytes read, 0 on a wake-up or time-out, -1 once the
    // line is gone (hang-up, error, end of file).
    long wait_read(char* buf, size_t size, int wake_fd, int timeout_ms);

private:
    int fd_ = -1;
};

}  // namespace gps

#endif
