// SPDX-License-Identifier: MIT
// gps_demo beside gpsd: on a device another program holds it names the
// gpsd: form, and through Debian's gpsd on a gps-sim device it shows the
// receiver as it does on the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "../gps/gpsd_daemon.h"
#include "../gps/nmea_text.h"
#include "../gps/receiver_line.h"
#include "../tools/child_process.h"
#include "pty_process.h"

namespace {

// Each test runs the demo on its own pseudo-terminal and judges it by the text it prints and its
// exit status. Two tests provoke a failed start, on a line held exclusively and on gpsd addresses
// that cannot work; the third chains simulator, gpsd and demo. Since expect moves a cursor
// forward, the order of the checks is the order in which the texts must appear.
const std::string kDemo = std::string(TELK_BIN_DIR) + "/gps_demo";

TEST(GpsDemoBesideGpsd, BusyDeviceNamesTheGpsdForm) {
    ReceiverLine line;
    line.repeat(fixed_epoch(), 100);
    const int other = open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // TIOCEXCL makes later opens of the line fail with EBUSY, so this descriptor has to stay open
    // until the demo has tried.
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({kDemo, line.path()}));
    EXPECT_TRUE(demo.expect("gps_init fail. error code=0x04000002\r\n")) << demo.output();
    EXPECT_TRUE(demo.expect("GPS_ERR_DEVICE_BUSY: another program (such as gpsd) holds " + line.path() +
                            ". If gpsd holds it, read the receiver through gpsd: " + kDemo + " gpsd:\r\n"))
        << demo.output();
    EXPECT_TRUE(demo.expect("Usage: ")) << demo.output();
    demo.type("\n");
    EXPECT_EQ(demo.wait_exit(), 255);
    close(other);
}

// Through gpsd, a failed start names the status and what to check: gpsd
// not running at the address, an address that does not parse.
TEST(GpsDemoBesideGpsd, FailedStartSaysWhatToCheck) {
    // The first row needs an address where nothing listens while the demo tries to connect.
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string nobody = "gpsd://127.0.0.1:" + std::to_string(port);
    const struct {
        std::string address;
        std::string lines;
    } rows[] = {
        {nobody, "gps_init fail. error code=0x04000008\r\nGPS_ERR_GPSD_UNREACHABLE: no gpsd answers at " + nobody +
                     "; check that gpsd is running and listens there"},
        {"gpsd:localhost", "gps_init fail. error code=0x00000001\r\nGPS_ERR_INVALID_PARAMETER: gpsd:localhost is not "
                           "an address of gpsd; write gpsd: (gpsd on this machine) or gpsd://HOST:PORT\r\n"},
    };
    for (const auto& r : rows) {
        PtyProcess demo;
        ASSERT_TRUE(demo.spawn({kDemo, r.address}));
        EXPECT_TRUE(demo.expect(r.lines)) << demo.output();
        EXPECT_TRUE(demo.expect("Usage: ")) << demo.output();
        // After a failed start the demo waits for Enter, so its status can be collected only once
        // the newline is typed.
        demo.type("\n");
        EXPECT_EQ(demo.wait_exit(), 255);
    }
}

TEST(GpsDemoBesideGpsd, ShowsTheReceiverThroughGpsd) {
    const std::string log = std::string(TELK_DATA_DIR) + "/nmea/mt3339.log";
    if (access(log.c_str(), R_OK) != 0)
        GTEST_SKIP() << "recordings not found: " << log;
    if (gpsd_program().empty())
        GTEST_SKIP() << "gpsd is not installed";
    ChildProcess sim("gps-sim", {"--replay", log, "--loop", "--any-rate", "--speed", "4"}, die_with_test);
    // The first line the simulator prints is the device path handed to gpsd below, so it must be
    // there before out_lines()[0] is read.
    ASSERT_TRUE(sim.wait_stdout_lines(1, 10000)) << sim.err_text();
    GpsdDaemon gpsd;
    ASSERT_TRUE(gpsd.start({sim.out_lines()[0]}));
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({kDemo, gpsd.address()}));
    ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.output();
    // The log's receiver sits at 44.0688 N, 121.3142 W.
    bool shown = false;
    // The menu may appear before a position has come through, so choice 1 is repeated up to 50
    // times, 200 ms apart: about 10 s of sleeping at most.
    for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
        demo.type("1\n");
        ASSERT_TRUE(demo.expect("Press ENTER to continue. ")) << demo.unread();
        // Searches the whole output, because expect has already moved the cursor past the position
        // to the Enter prompt.
        shown = demo.output().find("The latitude is : 44.0688") != std::string::npos;
        demo.type("\n");
        ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.unread();
        if (!shown)
            usleep(200 * 1000);
    }
    EXPECT_TRUE(shown) << demo.output();
    EXPECT_NE(demo.output().find("The longitude is : -121.314"), std::string::npos) << demo.output();
    demo.type("0\n");
    EXPECT_EQ(demo.wait_exit(), 0) << demo.output();
}

}  // namespace
