// SPDX-License-Identifier: MIT
// Start-up and shutdown paths the sample programs share, each program at
// its terminal against its own simulated device.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "../gps/nmea_text.h"
#include "demo_fixture.h"
#include "nmea_log.h"
#include "receiver.h"

namespace {

// A simulated device a program opens.
class Device {
public:
    virtual ~Device() = default;
    virtual std::string path() = 0;
};

class BusController : public Device {
public:
    BusController() { EXPECT_EQ(sim_.start(), 0); }
    ~BusController() override { sim_.stop(); }
    std::string path() override { return sim_.path(); }

private:
    telksim::Controller sim_;
};

// A receiver without a fix, looping over two epochs.
class Receiver : public Device {
public:
    Receiver() : receiver_(looping()) {
        receiver_.set_log(gpssim::split_epochs(epoch("080509.00") + epoch("080510.00")));
        EXPECT_EQ(receiver_.start(), 0) << receiver_.error();
    }
    ~Receiver() override { receiver_.stop(); }
    std::string path() override { return receiver_.line().path(); }

private:
    static gpssim::ReceiverSettings looping() {
        gpssim::ReceiverSettings s;
        s.loop = true;
        return s;
    }
    static std::string epoch(const char* time) {
        return nmea(std::string("GPGGA,") + time + ",,,,,0,0,,,M,,M,,") +
               nmea(std::string("GPRMC,") + time + ",V,,,,,,,020315,,,N");
    }
    gpssim::Receiver receiver_;
};

struct Demo {
    const char* program;
    const char* init_failure;  // the failed open's line
    const char* status_name;   // the status, by name, on the line after it
    // What follows it up to the Enter prompt; "{}" stands for the program's path.
    const char* after_failure;
    std::unique_ptr<Device> (*device)();
};

std::ostream& operator<<(std::ostream& out, const Demo& d) { return out << d.program; }

std::string with_program(std::string text, const std::string& program) {
    const size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, program_path(program));
}

class DemoStartup : public ::testing::TestWithParam<Demo> {};

TEST_P(DemoStartup, DeviceThatCannotBeOpenedEndsWith255AfterEnter) {
    const Demo& d = GetParam();
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(d.program), "/nonexistent/ttyDEMO"}));
    ASSERT_TRUE(demo.expect("Open path:/nonexistent/ttyDEMO\r\n"));
    ASSERT_TRUE(demo.expect(d.init_failure)) << demo.output();
    // The line after it names the status and what to check.
    ASSERT_TRUE(demo.expect(std::string(d.status_name) + ": there is no /nonexistent/ttyDEMO; check the device path ("))
        << demo.output();
    ASSERT_TRUE(demo.expect(with_program(d.after_failure, d.program))) << demo.output();
    EXPECT_EQ(demo.wait_exit(300), -1) << "left before Enter";
    demo.type("\n");
    EXPECT_EQ(demo.wait_exit(), 255);
}

// A path that is there but is no serial line (a file of the test's) says so.
TEST_P(DemoStartup, PathThatIsNoSerialLineIsNamed) {
    const Demo& d = GetParam();
    std::string file = ::testing::TempDir() + "demo-startup-XXXXXX";
    const int fd = mkstemp(&file[0]);
    ASSERT_GE(fd, 0);
    close(fd);
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(d.program), file}));
    ASSERT_TRUE(demo.expect(d.init_failure)) << demo.output();
    EXPECT_TRUE(demo.expect(std::string(d.status_name) + ": " + file + " is not a serial line; check the device path ("))
        << demo.output();
    demo.type("\n");
    EXPECT_EQ(demo.wait_exit(), 255);
    unlink(file.c_str());
}

TEST_P(DemoStartup, OverlongDevicePathIsRefused) {
    const Demo& d = GetParam();
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(d.program), "/dev/" + std::string(251, 'x')}));
    EXPECT_EQ(demo.wait_exit(), 255);
    EXPECT_NE(demo.output().find("Usage:"), std::string::npos) << demo.output();
    EXPECT_EQ(demo.output().find("Open path"), std::string::npos);

    // The longest path that fits is taken as it is.
    PtyProcess fits;
    std::string path = "/dev/" + std::string(250, 'x');
    ASSERT_TRUE(fits.spawn({program_path(d.program), path}));
    ASSERT_TRUE(fits.expect("Open path:" + path + "\r\n")) << fits.output();
    ASSERT_TRUE(fits.expect(d.init_failure)) << fits.output();
    fits.type("\n");
    EXPECT_EQ(fits.wait_exit(), 255);
}

// End of input at the menu leaves through the shutdown, closing the library.
TEST_P(DemoStartup, EndOfInputShutsDownCleanly) {
    std::unique_ptr<Device> device = GetParam().device();
    ASSERT_FALSE(HasFailure());
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(GetParam().program), device->path()}));
    ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.output();
    demo.type("\x04");  // the terminal's end-of-file key
    EXPECT_EQ(demo.wait_exit(), 0) << demo.output();
}

template <typename D>
std::unique_ptr<Device> make() {
    return std::unique_ptr<Device>(new D);
}

constexpr const char* kBusFailure = "telk_init fail. error code=0x03000001\r\n";
constexpr const char* kBusName = "TELK_ERR_PORT_OPEN";
constexpr const char* kBusEnter = "\r\nPress ENTER to continue. ";

INSTANTIATE_TEST_SUITE_P(Programs, DemoStartup,
                         ::testing::Values(Demo{"j1939_demo", kBusFailure, kBusName, kBusEnter, make<BusController>},
                                           Demo{"can_demo", kBusFailure, kBusName, kBusEnter, make<BusController>},
                                           Demo{"gps_demo", "gps_init fail. error code=0x04000001\r\n",
                                                "GPS_ERR_PORT_OPEN",
                                                "\r\nUsage: {} [path...]\r\r\n\r\nPress ENTER to continue.\r\r\n",
                                                make<Receiver>}),
                         [](const ::testing::TestParamInfo<Demo>& info) { return std::string(info.param.program); });

}  // namespace
