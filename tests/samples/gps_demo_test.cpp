// SPDX-License-Identifier: MIT
// gps_demo driven at its terminal against the simulated GPS receiver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../gps/nmea_text.h"
#include "antenna_text.h"
#include "pty_process.h"
#include "nmea_log.h"
#include "receiver.h"

namespace {

// Runs gps_demo on a terminal of its own against a simulated receiver that replays NMEA sentences
// in a loop, and checks the text of its menu actions. The fixture starts the receiver first, then
// the program on the receiver's line, and waits for the menu. Because sentences arrive while the
// program runs, action() repeats a choice until the expected text shows up. The start-up tests run
// without the fixture, as they need a bad path or a receiver of their own.
std::string program_path(const std::string& name) { return std::string(TELK_BIN_DIR) + "/" + name; }

class GpsDemoTest : public ::testing::Test {
protected:
    // Starts the receiver replaying `log` in a loop, fast, and the demo on
    // it, after `before` (a command that runs the demo) if given.
    void start(const std::string& log, std::vector<std::string> before = {}) {
        gpssim::ReceiverSettings s;
        s.loop = true;
        s.speed = 5;
        receiver.reset(new gpssim::Receiver(s));
        receiver->set_log(gpssim::split_epochs(log));
        ASSERT_EQ(receiver->start(), 0) << receiver->error();
        before.insert(before.end(), {program_path("gps_demo"), receiver->line().path()});
        ASSERT_TRUE(demo.spawn(before));
        ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.output();
    }
    void TearDown() override {
        if (receiver)
            receiver->stop();
    }
    // Chooses an action and returns what it printed before the Enter
    // prompt, back at the menu.
    std::string run_action(const char* choice) {
        const size_t from = demo.output().size();
        demo.type(std::string(choice) + "\n");
        EXPECT_TRUE(demo.expect("\r\nPress ENTER to continue. ")) << demo.unread();
        const std::string printed = demo.output().substr(from);
        demo.type("\n");
        EXPECT_TRUE(demo.expect("Enter your choice: ")) << demo.unread();
        return printed;
    }
    // Chooses an action until it prints `printed`: the library is open once
    // two sentences arrived, and the rest of the log follows at five epochs
    // a second.
    void action(const char* choice, const std::string& printed) {
        std::string last;
        for (int attempt = 0; attempt < 50; ++attempt) {
            last = run_action(choice);
            if (last.find(printed) != std::string::npos || HasFailure())
                return;
            usleep(200 * 1000);
        }
        ADD_FAILURE() << "choice " << choice << " printed " << last;
    }
    void leave() {
        demo.type("0\n");
        EXPECT_EQ(demo.wait_exit(), 0) << demo.output();
    }

    std::unique_ptr<gpssim::Receiver> receiver;
    PtyProcess demo;  // destroyed first
};

// Fix quality 0 in GGA and status V in RMC both say there is no fix, though time and date are
// filled in. The GSV sentence still lists satellite 09, so a refusal to show satellites comes from
// the missing fix and not from an empty list.
std::string no_fix_epoch(const char* time) {
    return nmea(std::string("GPGGA,") + time + ",,,,,0,0,,,M,,M,,") +
           nmea(std::string("GPRMC,") + time + ",V,,,,,,,020315,,,N") + nmea("GPGSV,1,1,01,09,88,089,");
}

TEST_F(GpsDemoTest, WithoutFixOnlyTheAntennaAnswers) {
    start(no_fix_epoch("080509.00") + no_fix_epoch("080510.00"));
    action("1", "GPS no fixed.\r\n");
    action("2", "GPS no fixed.\r\n");
    action("4", "GPS no fixed.\r\n");
    action("3", "Antenna is: UNKNOWN\r\n");  // status 0: the receiver reports no antenna
    action("7", "Unknown choice!\r\n");
    leave();
}

TEST_F(GpsDemoTest, PositionTimeAntennaAndSentences) {
    const std::string epoch =
        nmea("GPGGA,080509.00,4404.1306,N,12118.8515,W,1,10,0.98,1127.7,M,-19.6,M,,") +
        nmea("GPRMC,080509.00,A,4404.1306,N,12118.8515,W,0.03,225.97,020315,,,A") + nmea("PGTOP,11,3");
    start(epoch + epoch);
    action("1", "The latitude is : 44.06884 degresss.\r\nThe longitude is : -121.31419 degress.\r\n"
                "The altitude is : 1127.70 meters.\r\n");
    action("4", "The last UTC Time is : 2/3/2015 -- 8:5:9\r\n");
    action("3", "Antenna is: OK\r\n");
    action("2", "No satellite in view\r\n");

    demo.type("5\n");
    ASSERT_TRUE(demo.expect("Press Any key to Stop\r\n"));
    ASSERT_TRUE(demo.expect("$PGTOP,11,3*6F\r\r\n")) << demo.unread();  // the terminal adds its own CR
    demo.type("\n");
    ASSERT_TRUE(demo.expect("\r\nPress ENTER to continue. "));
    // Reads on for 600 ms (a sleep alone would read nothing).
    EXPECT_FALSE(demo.expect("$GP", 600)) << "still streaming after Enter: " << demo.unread();
    demo.type("\n");
    ASSERT_TRUE(demo.expect("Enter your choice: "));
    leave();
}

TEST_F(GpsDemoTest, MoreThan32SatellitesPrint32) {
    std::string epoch = nmea("GPGGA,120000.00,4404.1306,N,12118.8515,W,1,10,0.98,1127.7,M,-19.6,M,,");
    // Ten sentences of four satellites make 40, eight more than are printed. Numbers run from 1 to
    // 20 for m below 5 and from 65 to 84 after that: m = 5, i = 0 gives 65. No number repeats, so
    // duplicates cannot explain a shorter list.
    for (int m = 0; m < 10; ++m) {
        std::string body = "GNGSV,10,";
        body += std::to_string(m + 1) + ",40";
        for (int i = 0; i < 4; ++i)
            body += "," + std::to_string(m < 5 ? 1 + m * 4 + i : 65 + (m - 5) * 4 + i) + ",45,180,30";
        epoch += nmea(body);
    }
    start(epoch + epoch);
    action("2", "PRN=");
    // The call above waits until satellites are listed; this second listing is the one counted.
    EXPECT_EQ(count_of(run_action("2"), "PRN="), 32u) << demo.output();
    leave();
}

// The satellites come from one call that gives the count and the records:
// with a list that loses a record at every call (shrinking_satellites.cpp),
// the demo prints the three records of its one call, nothing stale.
TEST_F(GpsDemoTest, SatellitesOfOneCall) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string fix = nmea("GPGGA,120000.00,4404.1306,N,12118.8515,W,1,10,0.98,1127.7,M,-19.6,M,,");
    start(fix + fix, {"/usr/bin/env", "LD_PRELOAD=" SHRINKING_SATELLITES,
                      // The sanitizer's run-time library need not come first for a test shim.
                      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
    std::string printed;
    for (int attempt = 0; attempt < 50 && !HasFailure(); ++attempt) {
        printed = run_action("2");
        if (printed.find("PRN=") != std::string::npos)
            break;
        usleep(200 * 1000);
    }
    EXPECT_NE(printed.find("\r\nPRN=11, Elevation=40 Azimuth=120, SNR=35.\r\n"
                           "PRN=12, Elevation=50 Azimuth=130, SNR=36.\r\n"
                           "PRN=13, Elevation=60 Azimuth=140, SNR=37.\r\n\r\nPress ENTER"),
              std::string::npos)
        << printed;
    leave();
}

// Statuses the library does not produce (4, say) print UNKNOWN like 0.
TEST(GpsDemoAntenna, EveryStatusHasItsWord) {
    // Calling antenna_text() directly covers words and out-of-range values, on both sides, that no
    // log here produces.
    const struct {
        int32_t status;
        const char* word;
    } rows[] = {{0, "UNKNOWN"}, {1, "OK"}, {2, "OPEN"}, {3, "SHORT"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& r : rows)
        EXPECT_STREQ(antenna_text(r.status), r.word) << r.status;
}

}  // namespace
