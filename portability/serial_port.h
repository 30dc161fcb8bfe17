// SPDX-License-Identifier: MIT
// SerialPort: a raw serial device (terminal or pseudo-terminal) with a read
// time-out, an exclusive lock and a rate setting: the one serial layer of the
// three libraries and the simulators. A path that is a local stream socket
// (a daemon that owns the device and shares it) is connected to instead. No
// locking of its own state: its owner serialises use.
#ifndef PORTABILITY_SERIAL_PORT_H
#define PORTABILITY_SERIAL_PORT_H

#include <ctime>

#include "device_name.h"

class SerialPort {
public:
    SerialPort();
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool is_open();
    // 0; -2 the device cannot be opened; -3 the attributes cannot be read or
    // applied, or the rate is not supported. -2 and -3 leave the port closed.
    // The descriptor is close-on-exec: a program the application starts
    // never inherits the device.
    // A path that is a Unix stream socket is connected to instead: the
    // rate is then ignored (set_rate() too), and -2 means the connection
    // failed.
    int open(const char* path, unsigned long baud);
    // Opens the device as open() does (same flags, a terminal or a socket),
    // but leaves its line settings alone until set_rate() and reports nothing:
    // 0; -2 the device cannot be opened (errno says why); -3 it is not a
    // terminal. -2 and -3 leave the port closed. Remembers how the path
    // names the device, for reopen().
    int open_device(const char* path);
    // Opens `path` again, as open_device() does, but only onto the device
    // the last open_device() found there (see device_name.h): a symbolic
    // link or a mounted-on path is followed anew, a pseudo-terminal under
    // its own name must be the one still held, any other device must have
    // the same device number. The descriptor the port has, or the one set
    // aside, stays open until the new one is taken, then is closed.
    // 0; -2 nothing can be opened there (errno says why); -3 what is there
    // is not a terminal (an unplugged device's cover, say); -7 another
    // device has the name now, left untouched. On failure the port is
    // closed, a descriptor set aside stays so, and the reason is written
    // once to standard error ("serial port: PATH: reason"), not again until
    // it changes or a reopening succeeds.
    static constexpr int kOtherDevice = -7;
    int reopen(const char* path);
    // The line failed, or is about to be opened anew: closes the port, but
    // keeps a pseudo-terminal's descriptor open, unused, until reopen() or
    // close(), so that its number cannot pass to another program's
    // terminal meanwhile. Any other device is closed at once, so that one
    // plugged in again can get its number back.
    void set_aside();
    // "serial port: PATH: " and the reason errno names, on standard error:
    // perror's form, with the device's path.
    static void report(const char* path, int error);
    // Raw 8N1 at baud, receiver on, modem lines ignored, applied at once;
    // the read time-out becomes one character time. Input not yet read is
    // discarded, since it arrived at the old rate. 0; -3 when closed, or the
    // rate is not supported or cannot be applied (the port stays open).
    int set_rate(unsigned long baud);
    // Drops the input that has arrived and not been read.
    void discard_input();
    // Connected to a socket rather than opened on a device.
    bool is_socket();
    // Takes an exclusive advisory lock on the open device without waiting
    // (flock LOCK_EX | LOCK_NB, the Linux convention for serial lines), so
    // that a second program, or a second port in this one, cannot share the
    // line. 0 locked (or already locked by this port); -4 another open
    // descriptor of the device holds the lock; -3 closed, or the lock
    // cannot be taken for another reason. Nothing is written either way.
    // The lock belongs to this open descriptor: close() releases it, and so
    // does the end of the process, however it ends. Callers that own a line
    // call it right after open(), and after every reopening; one whose rate
    // may differ from the owner's opens with open_device() and calls
    // set_rate() only once it holds the lock, since the line settings belong
    // to the device and a refused opener must leave them alone.
    int lock_exclusive();
    // Closes the port and a descriptor set aside.
    void close();
    // Waits at most the read time-out, then reads once. 0 with count set
    // (0 when nothing arrived); -5 when closed, on a failed wait, an error or
    // end of file.
    int read(char* buf, int len, unsigned long& count);
    // As read(), but waits up to wait_ms (kNoLimit: until something
    // happens) instead of the read time-out and also returns (0, count 0) as
    // soon as wake_fd is readable; wake_fd (-1: none) is only polled, never
    // read. Bytes that have arrived are read even when wake_fd is readable.
    static constexpr unsigned long kNoLimit = ~0UL;
    int read_or_wake(char* buf, int len, unsigned long& count, int wake_fd, unsigned long wait_ms);
    // Reads what has arrived, without waiting: 0 with count set (0 when
    // nothing is waiting); -5 when closed, on an error or end of file.
    int read_now(char* buf, int len, unsigned long& count);
    // One write, no retry. 0 with count set; -6 when closed or on failure.
    int write(char* buf, int len, unsigned long& count);
    // Changes nothing on the device: 1 when open, 0 when not.
    int purge();
    int set_timeout(unsigned long read_ms, unsigned int write_ms);
    int read_cts(bool& cts);

    struct SerialPortImpl;

private:
    bool apply_rate(unsigned long baud);
    int wait_and_read(char* buf, int len, unsigned long& count, int wake_fd, const timespec* wait);
    int read_ready(char* buf, int len, unsigned long& count);
    int open_terminal(const char* path, int* fd);
    void report_once(const char* path, int error, const char* reason);
    void close_held();
    SerialPortImpl* impl;
};

#endif
