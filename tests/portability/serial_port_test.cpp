// SPDX-License-Identifier: MIT
// Serial ports on a pseudo-terminal pair: the test holds the master side
// and the port under test opens the slave.
#include "serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Pty {
    int master = -1;
    std::string slave;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Pty() { close_master(); }
    void close_master()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void put(const std::string& s) { ASSERT_EQ(ssize_t(s.size()), ::write(master, s.data(), s.size())); }
};

// Reads until n bytes arrived or about a second passed.
std::string read_n(SerialPort& port, size_t n)
{
    std::string got;
    const auto start = Clock::now();
    while (got.size() < n && elapsed_ms(start) < 1000) {
        char buf[64];
        unsigned long count = 0;
        if (port.read(buf, sizeof buf, count) != 0)
            break;
        got.append(buf, count);
    }
    return got;
}

class SerialPortOnPty : public ::testing::Test {
protected:
    Pty pty;
    SerialPort port;
    void SetUp() override { ASSERT_FALSE(pty.slave.empty()); }
};

TEST_F(SerialPortOnPty, AcceptsOnlyTheTabledRates)
{
    struct Case {
        unsigned long baud;
        int result;
    };
    for (const Case c : {Case{1200, -3}, Case{150, -3}, Case{0, -3}, Case{115201, -3},
                         Case{300, 0}, Case{115200, 0}, Case{921600, 0}}) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(c.result, port.open(pty.slave.c_str(), c.baud));
        EXPECT_EQ(c.result == 0, port.is_open());
        port.close();
        EXPECT_FALSE(port.is_open());
    }
}

TEST_F(SerialPortOnPty, ReadTimeOutIsOneCharacterTime)
{
    struct Case {
        unsigned long baud;
        long at_least_ms;
    };
    // 33 ms at 300 baud, 1 ms at 9600 baud and above.
    for (const Case c : {Case{300, 30}, Case{115200, 0}}) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(0, port.open(pty.slave.c_str(), c.baud));
        char buf[8];
        unsigned long count = 99;
        const auto start = Clock::now();
        EXPECT_EQ(0, port.read(buf, sizeof buf, count));
        const long waited = elapsed_ms(start);
        EXPECT_EQ(0u, count);
        EXPECT_GE(waited, c.at_least_ms);
        EXPECT_LT(waited, c.at_least_ms + 200);
    }
    port.set_timeout(150, 0);
    char buf[8];
    unsigned long count = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0, port.read(buf, sizeof buf, count));
    EXPECT_GE(elapsed_ms(start), 140);
}

TEST_F(SerialPortOnPty, CarriesBytesRawInBothDirections)
{
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 460800));
    // Carriage return, line feed, interrupt, stop/start and end-of-file
    // characters would all be changed or eaten by a terminal in cooked mode.
    const std::string bytes("a\r\n\x03\x11\x13\x04\x7f\xff\x00z", 11);
    pty.put(bytes);
    EXPECT_EQ(bytes, read_n(port, bytes.size()));

    std::string out = bytes;
    unsigned long count = 0;
    ASSERT_EQ(0, port.write(&out[0], int(out.size()), count));
    EXPECT_EQ(out.size(), count);
    char buf[32];
    ssize_t n = 0, got = 0;
    while (got < ssize_t(out.size()) && (n = ::read(pty.master, buf + got, sizeof buf - got)) > 0)
        got += n;
    EXPECT_EQ(bytes, std::string(buf, size_t(got)));

    // read_now takes what has arrived and never waits for more.
    const auto start = Clock::now();
    EXPECT_EQ(0, port.read_now(buf, sizeof buf, count));
    EXPECT_EQ(0u, count);
    pty.put("xy");
    std::string now;
    while (now.size() < 2 && elapsed_ms(start) < 1000 && port.read_now(buf, sizeof buf, count) == 0)
        now.append(buf, count);
    EXPECT_EQ("xy", now);
}

TEST_F(SerialPortOnPty, PurgeReportsOpenAndKeepsPendingData)
{
    EXPECT_EQ(0, port.purge());
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 115200));
    pty.put("xyz");
    EXPECT_EQ(1, port.purge());
    EXPECT_EQ("xyz", read_n(port, 3));
}

TEST_F(SerialPortOnPty, FailsReadsAndWritesOnceTheDeviceIsGone)
{
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 115200));
    pty.close_master();
    char buf[8] = "abc";
    unsigned long count = 0;
    EXPECT_EQ(-5, port.read(buf, sizeof buf, count));
    EXPECT_EQ(-6, port.write(buf, 3, count));
    EXPECT_TRUE(port.is_open()) << "the owner decides whether to close";
}

TEST(SerialPort, RefusesBadDevicesAndCallsOnAClosedPort)
{
    SerialPort port;
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(-2, port.open("/nonexistent/telk-test-port", 115200));
    EXPECT_EQ(-2, port.open(nullptr, 115200));
    EXPECT_EQ(-3, port.open("/dev/null", 115200));  // not a terminal
    EXPECT_FALSE(port.is_open());

    char buf[4] = {};
    unsigned long count = 7;
    bool cts = true;
    EXPECT_EQ(-5, port.read(buf, sizeof buf, count));
    EXPECT_EQ(-6, port.write(buf, sizeof buf, count));
    EXPECT_EQ(-6, port.read_cts(cts));
}

// open_device() leaves the line as it finds it; set_rate() makes it raw at
// the rate and drops what arrived at the old one, and refuses a rate the
// table lacks without closing the port.
TEST_F(SerialPortOnPty, OpenDeviceThenSetTheRate)
{
    ASSERT_EQ(0, port.open_device(pty.slave.c_str()));
    const int slave = ::open(pty.slave.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios tio;
    ASSERT_EQ(0, tcgetattr(slave, &tio));
    EXPECT_NE(0u, tio.c_lflag & ICANON) << "a fresh terminal is canonical until set";

    pty.put("old\n");
    pollfd arrived{slave, POLLIN, 0};
    ASSERT_EQ(1, poll(&arrived, 1, 1000)) << "the line never arrived";
    ASSERT_EQ(0, port.set_rate(38400));
    ASSERT_EQ(0, tcgetattr(slave, &tio));
    EXPECT_EQ(0u, tio.c_lflag & ICANON);
    EXPECT_EQ(B38400, cfgetispeed(&tio));
    char buf[16];
    unsigned long count = 1;
    EXPECT_EQ(0, port.read_now(buf, sizeof buf, count));
    EXPECT_EQ(0u, count) << "input of the old rate was kept";

    pty.put("new");
    EXPECT_EQ("new", read_n(port, 3));
    EXPECT_EQ(-3, port.set_rate(1200));
    EXPECT_TRUE(port.is_open());
    ::close(slave);
    port.close();
    EXPECT_EQ(-3, port.set_rate(9600));
}

TEST_F(SerialPortOnPty, RefusesNegativeLengths)
{
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 115200));
    char buf[4] = {};
    unsigned long count = 0;
    EXPECT_EQ(-5, port.read(buf, -1, count));
    EXPECT_EQ(-6, port.write(buf, -1, count));
    bool cts = true;
    EXPECT_EQ(0, port.read_cts(cts));  // a pseudo-terminal has no modem lines
    EXPECT_FALSE(cts);
}

// Descriptor 0 is a real descriptor: a port that got it must close it. Run in
// a child so the test process keeps its own standard input.
TEST_F(SerialPortOnPty, ClosesDescriptorZero)
{
    const pid_t child = fork();
    if (child == 0) {
        ::close(0);
        SerialPort p;
        if (p.open(pty.slave.c_str(), 115200) != 0 || fcntl(0, F_GETFD) < 0)
            _exit(1);  // did not get descriptor 0
        p.close();
        _exit(fcntl(0, F_GETFD) < 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A program the owner starts must not inherit the device: run in a child so
// that the port gets descriptor 0, whose flags are then known.
TEST_F(SerialPortOnPty, DeviceIsClosedOnExec)
{
    const pid_t child = fork();
    if (child == 0) {
        ::close(0);
        SerialPort p;
        if (p.open(pty.slave.c_str(), 115200) != 0)
            _exit(1);
        const int flags = fcntl(0, F_GETFD);
        _exit(flags >= 0 && (flags & FD_CLOEXEC) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// One port at a time holds a device's lock; closing releases it.
TEST_F(SerialPortOnPty, ExclusiveLockKeepsASecondPortOff)
{
    SerialPort other;
    EXPECT_EQ(-3, port.lock_exclusive()) << "a closed port has nothing to lock";
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 115200));
    ASSERT_EQ(0, other.open(pty.slave.c_str(), 115200));
    EXPECT_EQ(0, port.lock_exclusive());
    EXPECT_EQ(0, port.lock_exclusive()) << "taking it again changes nothing";
    EXPECT_EQ(-4, other.lock_exclusive());
    port.close();
    EXPECT_EQ(0, other.lock_exclusive());
}

// Number of a pseudo-terminal from its path (/dev/pts/N).
int pts_number(const std::string& path)
{
    return std::stoi(path.substr(std::strlen("/dev/pts/")));
}

// Whether the next terminals opened can get `path`'s number: opens them,
// holding every lower number, until one gets it or gets a higher one.
bool number_passes_on(const std::string& path)
{
    std::vector<std::unique_ptr<Pty>> opened;
    for (;;) {
        opened.push_back(std::make_unique<Pty>());
        const std::string& got = opened.back()->slave;
        if (got.empty())
            return false;
        if (got == path)
            return true;
        if (pts_number(got) > pts_number(path))
            return false;
    }
}

// Standard error of the calls in between, as text.
class StderrCapture {
public:
    StderrCapture()
    {
        char name[] = "/tmp/serial-port-test-XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        fflush(stderr);
        dup2(file_, 2);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        std::string out;
        char buf[256];
        ssize_t n;
        lseek(file_, 0, SEEK_SET);
        while ((n = ::read(file_, buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

// reopen() goes back to the device the path named at open_device(): a
// pseudo-terminal under its own name only while it is still there (its
// number then stays taken, so no other terminal can turn up under it),
// a symbolic link to wherever it points now.
TEST_F(SerialPortOnPty, ReopensOnlyTheDeviceThePathNamedFirst)
{
    ASSERT_EQ(0, port.open_device(pty.slave.c_str()));
    port.set_aside();
    ASSERT_EQ(0, port.reopen(pty.slave.c_str())) << "the same terminal, still there";
    ASSERT_EQ(0, port.set_rate(115200));
    pty.put("same");
    EXPECT_EQ("same", read_n(port, 4));

    const std::string gone = pty.slave;
    pty.close_master();
    port.set_aside();
    {
        StderrCapture quiet;
        EXPECT_EQ(-2, port.reopen(gone.c_str()));
    }
    EXPECT_FALSE(number_passes_on(gone)) << "the number of the terminal that went went to another";
    port.close();

    Pty first, second;
    const std::string link = "/tmp/serial-port-test-link-" + std::to_string(getpid());
    ASSERT_EQ(0, symlink(first.slave.c_str(), link.c_str()));
    ASSERT_EQ(0, port.open_device(link.c_str()));
    ASSERT_EQ(0, unlink(link.c_str()));
    ASSERT_EQ(0, symlink(second.slave.c_str(), link.c_str()));
    port.set_aside();
    EXPECT_EQ(0, port.reopen(link.c_str())) << "a link is followed anew";
    unlink(link.c_str());
    ASSERT_EQ(0, port.set_rate(115200));
    second.put("new");
    EXPECT_EQ("new", read_n(port, 3));
}

// A device that stays away is tried again and again: the reason, with the
// path, is said once, and again only once it changes.
TEST_F(SerialPortOnPty, SaysOnceWhyTheDeviceCannotBeOpenedNamingItsPath)
{
    const std::string missing = "/nonexistent/telk-test-port";
    StderrCapture err;
    EXPECT_EQ(-2, port.open(missing.c_str(), 115200));
    ASSERT_EQ(0, port.open_device(pty.slave.c_str()));
    const std::string gone = pty.slave;
    pty.close_master();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(-2, port.reopen(gone.c_str()));
    EXPECT_EQ("serial port: " + missing + ": No such file or directory\n" +
                  "serial port: " + gone + ": No such file or directory\n",
              err.text());
}

}  // namespace

TEST_F(SerialPortOnPty, WriteToAStalledLineGivesUpInsteadOfBlocking)
{
    // The peer never reads: once the line's buffers are full a write waits
    // for room for a bounded time and then reports that nothing was written.
    ASSERT_EQ(0, port.open(pty.slave.c_str(), 921600));
    char block[4096];
    std::memset(block, 0x55, sizeof block);
    unsigned long count = 1;
    int rc = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000 && count > 0; ++i) {
        auto before = std::chrono::steady_clock::now();
        rc = port.write(block, int(sizeof block), count);
        ASSERT_EQ(rc, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    }
    EXPECT_EQ(count, 0u) << "the line never filled up";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}
