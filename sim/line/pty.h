// SPDX-License-Identifier: MIT
// The simulator's end of a serial line: a pseudo-terminal master.
//
// The simulator also keeps the slave open itself, as a raw serial port,
// so that the line settings persist and the master never reads EIO while the
// host closes and reopens the slave (a host may do so to change its line
// rate). It never reads from that port.
#ifndef SIMLINE_PTY_H
#define SIMLINE_PTY_H

#include <string>

#include "serial_port.h"

namespace simline {

class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a new pseudo-terminal (non-blocking master, raw slave at `baud`,
    // a rate of the serial ports' table such as 460800 or 115200); 0, or -1
    // with errno set.
    int open(unsigned baud);
    void close();
    bool is_open() const { return master_fd >= 0; }
    int master() const { return master_fd; }
    // Drops what the simulator wrote that no host has read yet: bytes sent
    // while the host's end was closed are lost on a real line too.
    void discard_unread();
    // The slave's path ("/dev/pts/N"), empty when closed.
    const std::string& slave_path() const { return slave_name; }

private:
    int master_fd = -1;
    SerialPort slave;
    std::string slave_name;
};

}  // namespace simline

#endif
