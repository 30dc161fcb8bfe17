// The controller's end of the serial line: a pseudo-terminal master.
//
// The controller also keeps one slave descriptor open itself, in raw mode,
// so that the line settings persist and the master never reads EIO while the
// host closes and reopens the slave (the host does so during its line-rate
// switch). It never reads from that descriptor.
#ifndef TELK_SIM_PTY_H
#define TELK_SIM_PTY_H

#include <string>

namespace telksim {

class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a new pseudo-terminal (non-blocking master); 0 or -1.
    int open();
    void close();
    bool is_open() const { return master_fd >= 0; }
    int master() const { return master_fd; }
    // Drops what the controller wrote that no host has read yet: bytes sent
    // while the host's end was closed are lost on a real line too.
    void discard_input();
    // The slave's path ("/dev/pts/N"), empty when closed.
    const std::string& slave_path() const { return slave_name; }

private:
    int master_fd = -1;
    int slave_fd = -1;
    std::string slave_name;
};

// Points `link` at `target` atomically (a temporary link renamed over it);
// 0 or -1.
int point_link(const std::string& link, const std::string& target);

}  // namespace telksim

#endif
