// SPDX-License-Identifier: MIT
// The simulator's end of a serial line: a pseudo-terminal master.
//
// The simulator also keeps one slave descriptor open itself, in raw mode,
// so that the line settings persist and the master never reads EIO while the
// host closes and reopens the slave (a host may do so to change its line
// rate). It never reads from that descriptor.
#ifndef SIMLINE_PTY_H
#define SIMLINE_PTY_H

#include <termios.h>

#include <string>

namespace simline {

class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a new pseudo-terminal (non-blocking master, raw slave at `baud`,
    // a termios rate such as 460800 or 115200); 0, or -1 with errno set.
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
    int slave_fd = -1;
    std::string slave_name;
};

// The termios speed constant for a rate in bit/s (B0 when there is none).
speed_t termios_speed(unsigned baud);

}  // namespace simline

#endif
