// SerialPort: a raw serial device (terminal or pseudo-terminal) with a read
// time-out. No locking: its owner serialises use.
#ifndef PORTABILITY_SERIAL_PORT_H
#define PORTABILITY_SERIAL_PORT_H

#include <ctime>

class SerialPort {
public:
    SerialPort();
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool is_open();
    // 0; -2 the device cannot be opened; -3 the attributes cannot be read or
    // applied, or the rate is not supported. -2 and -3 leave the port closed.
    int open(const char* path, unsigned long baud);
    void close();
    // Waits at most the read time-out, then reads once. 0 with count set
    // (0 when nothing arrived); -5 when closed, on a failed wait, an error or
    // end of file.
    int read(char* buf, int len, unsigned long& count);
    // As read(), but waits up to wait_ms instead of the read time-out and
    // also returns (0, count 0) as soon as wake_fd is readable; wake_fd is
    // only polled, never read.
    int read_or_wake(char* buf, int len, unsigned long& count, int wake_fd, unsigned long wait_ms);
    // One write, no retry. 0 with count set; -6 when closed or on failure.
    int write(char* buf, int len, unsigned long& count);
    // Changes nothing on the device: 1 when open, 0 when not.
    int purge();
    int set_timeout(unsigned long read_ms, unsigned int write_ms);
    int read_cts(bool& cts);

    struct SerialPortImpl;

private:
    int wait_and_read(char* buf, int len, unsigned long& count, int wake_fd, const timespec& wait);
    SerialPortImpl* impl;
};

#endif
