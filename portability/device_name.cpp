// SPDX-License-Identifier: MIT
#include "device_name.h"

#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Unix98 pseudo-terminals: the majors from 136 on (UNIX98_PTY_SLAVE_MAJOR
// and the seven after it).
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

bool pty_number(dev_t number) {
    const unsigned m = major(number);
    return m >= kFirstPtyMajor && m <= kLastPtyMajor;
}

// Something mounted on a path puts it on another file system than the
// folder that holds it.
bool mounted_on(const char* path, const struct stat& node) {
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat parent;
    return stat(folder.c_str(), &parent) == 0 && parent.st_dev != node.st_dev;
}

dev_t device_number(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

}  // namespace

void DeviceName::remember(const char* path, int fd) {
    number_ = device_number(fd);
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        kind_ = followed;
    else if (stat(path, &st) == 0 && mounted_on(path, st))
        kind_ = followed;
    else if (pty_number(number_))
        kind_ = pseudo_terminal;
    else
        kind_ = device;
}

void DeviceName::remember_socket() {
    kind_ = socket;
    number_ = 0;
}

bool DeviceName::same_device(int fd, int held) const {
    const dev_t number = device_number(fd);
    switch (kind_) {
    case followed:
        return true;
    case pseudo_terminal:
        // The held descriptor keeps the number from passing on, so a
        // terminal under it is still the one opened first.
        return held >= 0 && number != 0 && device_number(held) == number;
    case device:
        return number != 0 && number == number_;
    case unknown:
    case socket:
        break;
    }
    return false;
}

bool DeviceName::is_pseudo_terminal(int fd) { return pty_number(device_number(fd)); }
