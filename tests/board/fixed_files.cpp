// SPDX-License-Identifier: MIT
#include "fixed_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ftw.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fixed_path.h"
#include "mora_line.h"

namespace {

const char kMsrDevice[] = "/dev/cpu/0/msr";
const char kSerialFile[] = "/sys/devices/virtual/dmi/id/product_serial";
// Used as a file offset: the MSR device takes the register number as the position to read from.
constexpr off_t kThermalStatusMsr = 0x19C;

std::string g_dir;  // our directory of files, removed at exit

// Runs through atexit, which passes no argument, hence the global g_dir. FTW_DEPTH visits the
// contents before their directory, as remove fails on a directory that is not empty; FTW_PHYS
// keeps the walk from following symbolic links.
void remove_own_files()
{
    nftw(g_dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string parent(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// Shows directory `own` (created here) at the nearest existing directory
// above `target`, so that `target` can be made inside it; *shown receives
// the path in `own` that `target` now names.
int overlay_for(const std::string& target, const std::string& own, std::string* shown, std::string* why)
{
    std::string at = parent(target);
    while (!exists(at))
        at = parent(at);
    // Binding over a top-level directory would hide everything in it. With /dev/cpu absent the
    // search stops at /dev, which has one slash and is refused; /dev/cpu has two and is accepted.
    if (std::count(at.begin(), at.end(), '/') < 2) {
        *why = "no directory below the top level holds " + target;
        return -1;
    }
    if (mkdir(own.c_str(), 0755) != 0) {
        *why = "cannot make " + own;
        return -1;
    }
    // Recreate the missing directories below the overlay point.
    const std::string below = target.substr(at.size());
    std::string dir = own;
    // Stops before the last component, which is the file itself. For /dev/cpu/0/msr shown at
    // /dev/cpu, below is /0/msr and only the directory 0 is made in own.
    for (size_t slash = below.find('/', 1); slash != std::string::npos; slash = below.find('/', slash + 1)) {
        dir = own + below.substr(0, slash);
        mkdir(dir.c_str(), 0755);
    }
    const char* reason = nullptr;
    if (simline::bind_over(at.c_str(), own.c_str(), &reason) != 0) {
        *why = std::string("binding over ") + at + ": " + reason;
        return -1;
    }
    *shown = own + below;
    return 0;
}

}  // namespace

FixedFiles* FixedFiles::get(std::string* why)
{
    static FixedFiles* files = nullptr;
    static std::string failure;
    static bool tried = false;
    // One attempt per process: a failure is kept and handed to later callers with a null pointer,
    // and the bindings are not made twice.
    if (!tried) {
        tried = true;
        FixedFiles* f = new FixedFiles;
        if (f->set_up(&failure) == 0)
            files = f;
    }
    *why = failure;
    return files;
}

int FixedFiles::set_up(std::string* why)
{
    // Comes first, because the bindings below would otherwise take effect outside the test's own
    // mount namespace.
    if (!mora_test::in_private_namespace()) {
        *why = "no private mount namespace: " + mora_test::namespace_problem();
        return -1;
    }
    pty_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty_master < 0 || grantpt(pty_master) != 0 || unlockpt(pty_master) != 0) {
        *why = "no pseudo-terminal";
        return -1;
    }
    const ::testing::AssertionResult bound = mora_test::bind_ttyS0(ptsname(pty_master));
    if (!bound) {
        *why = bound.message();
        return -1;
    }
    char dir_template[] = "/tmp/mora-fixed.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        *why = "no temporary directory";
        return -1;
    }
    const std::string dir = dir_template;
    g_dir = dir;
    std::atexit(remove_own_files);
    // A machine without /dev/cpu has no MSR device that could be reached:
    // the tests then go on with the device missing.
    std::string no_msr;
    if (overlay_for(kMsrDevice, dir + "/cpu", &msr, &no_msr) != 0) {
        msr.clear();
        // Going on without the device is allowed only if /dev/cpu/0 does not exist. Otherwise the
        // library could reach the real device, so set-up fails.
        if (exists(kMsrDevice) || exists(parent(kMsrDevice))) {
            *why = no_msr;
            return -1;
        }
    }
    if (overlay_for(kSerialFile, dir + "/dmi", &serial, why) != 0)
        return -1;
    // The overlays are in place; make sure the paths now reach our files.
    set_msr(0);
    set_serial("");
    struct stat ours, shown;
    for (const auto& pair : {std::make_pair(msr, kMsrDevice), std::make_pair(serial, kSerialFile)}) {
        if (pair.first.empty())
            continue;
        // Inode numbers repeat between file systems, so the device number is compared as well.
        if (stat(pair.first.c_str(), &ours) != 0 || stat(pair.second, &shown) != 0 || ours.st_ino != shown.st_ino ||
            ours.st_dev != shown.st_dev) {
            *why = std::string(pair.second) + " does not show the test's file";
            return -1;
        }
    }
    return 0;
}

void FixedFiles::set_msr(uint32_t thermal_status_low)
{
    if (msr.empty())
        return;
    std::ofstream f(msr, std::ios::binary | std::ios::trunc);
    f.seekp(kThermalStatusMsr);
    // Lowest byte first, with the upper four bytes zero: 0x882A1234 becomes 34 12 2A 88 00 00 00
    // 00. Truncating and then seeking leaves zeros before the register.
    const uint8_t bytes[8] = {uint8_t(thermal_status_low), uint8_t(thermal_status_low >> 8),
                              uint8_t(thermal_status_low >> 16), uint8_t(thermal_status_low >> 24)};
    f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void FixedFiles::remove_msr()
{
    if (!msr.empty())
        unlink(msr.c_str());
}

void FixedFiles::truncate_msr()
{
    set_msr(0);
    // A length of 0x19C + 3 ends the file three bytes into the eight of the register, so a read of
    // it comes back short.
    if (!msr.empty())
        truncate(msr.c_str(), kThermalStatusMsr + 3);
}

void FixedFiles::set_serial(const std::string& text)
{
    // The text goes in as given, with no newline added.
    std::ofstream(serial, std::ios::trunc) << text;
}

void FixedFiles::remove_serial()
{
    unlink(serial.c_str());
}
