// SPDX-License-Identifier: MIT
// DeviceName: how a path named the device a line was first opened on, so
// that opening the path again reaches that device and never another
// program's.
//
// - A symbolic link, or a path something is mounted on (a fixed name bound
//   over a device), is kept up by whoever made it: it is followed anew.
// - A pseudo-terminal under its own name (/dev/pts/N) is the same device
//   only while a descriptor of it is still open somewhere: once the last
//   one closes, its number goes to the next terminal anyone opens (a new
//   window, someone's ssh session). A reopening is taken only when a
//   descriptor of the earlier opening is still held and names the same
//   terminal; SerialPort holds a failed pseudo-terminal for that reason,
//   which also keeps its number from passing on.
// - Any other device node must carry the same device number (a serial
//   adapter plugged in again gets its node back under that number).
#ifndef PORTABILITY_DEVICE_NAME_H
#define PORTABILITY_DEVICE_NAME_H

#include <sys/types.h>

class DeviceName {
public:
    enum Kind { unknown, socket, followed, pseudo_terminal, device };

    // Records how `path` names the device open at `fd`.
    void remember(const char* path, int fd);
    void remember_socket();
    Kind kind() const { return kind_; }
    // Whether `fd`, just opened at the remembered path, is the remembered
    // device; `held` is a descriptor of the earlier opening that is still
    // open, or -1.
    bool same_device(int fd, int held) const;

    // A Unix98 pseudo-terminal (the side a program opens).
    static bool is_pseudo_terminal(int fd);

private:
    Kind kind_ = unknown;
    dev_t number_ = 0;  // device number of the device opened
};

#endif
