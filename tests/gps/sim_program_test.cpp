// SPDX-License-Identifier: MIT
// One end-to-end run: gps-sim replays a real receiver's log at three times
// its pace (about ten seconds), at 38400 baud, and the library, which has to find that rate, ends
// up holding what the decoder holds after the same log in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tools/child_process.h"
#include "decoder.h"
#include "gps.h"
#include "nmea_log.h"

namespace {

const std::string kLog = std::string(TELK_DATA_DIR) + "/nmea/ublox-zed-f9p-nmea.log";

// The date is compared as well as the time of day, so the same clock time on another day does not
// count as the end of the log.
bool same_time(const gps_utc_time_t& a, const gps_utc_time_t& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

TEST(GpsSimProgram, LibraryEndsWhereTheLogEnds) {
    std::vector<gpssim::Epoch> epochs;
    if (!gpssim::load_log(kLog, &epochs))
        GTEST_SKIP() << "recordings not found: " << kLog;
    gps::Decoder expected;
    // The reference result: the same bytes go straight into a decoder, with no line, rate or
    // thread involved. Any difference later on comes from the way through the simulator and the
    // library.
    for (const gpssim::Epoch& e : epochs)
        expected.feed(e.bytes.data(), e.bytes.size());
    gps_utc_time_t last;
    ASSERT_TRUE(expected.state().utc_time(&last));

    ChildProcess sim("gps-sim", {"--replay", kLog, "--speed", "3", "--rate", "38400"});
    // The simulator's first output line is the path of its device, so gps_init has to wait until
    // that line is there.
    ASSERT_TRUE(sim.wait_stdout_lines(1, 10000)) << sim.err_text();
    const std::string path = sim.out_lines()[0];
    ASSERT_EQ(gps_init(path.c_str()), static_cast<uint32_t>(GPS_OK)) << path;

    gps_utc_time_t now{};
    // Up to 4000 rounds of 10 ms give at least 40 seconds for a replay of about ten. The time is
    // compared only after a getter that answered GPS_OK, and the loop ends at the first match.
    for (int i = 0; i < 4000 && !(gps_get_utc_time(&now) == GPS_OK && same_time(now, last)); ++i)
        usleep(10000);
    int32_t probe;
    ASSERT_TRUE(same_time(now, last)) << "the log's last epoch never arrived (status 0x" << std::hex
                                      << gps_get_fix_status(&probe) << std::dec << ", simulator exit "
                                      << sim.wait_exit(100) << "): " << int(now.hour) << ":"
                                      << int(now.minute) << ":" << int(now.second) << " " << sim.err_text();
    // Without this pause the satellite list could still be the one of the epoch before.
    usleep(300000);  // the sentences after its first time-stamped one

    int32_t fix;
    ASSERT_EQ(gps_get_fix_status(&fix), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(fix, expected.state().fix());
    gps_location_t at, want;
    ASSERT_EQ(gps_get_location(&at), static_cast<uint32_t>(GPS_OK));
    ASSERT_TRUE(expected.state().location(&want));
    EXPECT_DOUBLE_EQ(at.latitude, want.latitude);
    EXPECT_DOUBLE_EQ(at.longitude, want.longitude);
    EXPECT_DOUBLE_EQ(at.altitude, want.altitude);

    gps_satellite_t sats[128];
    int32_t count;
    ASSERT_EQ(gps_get_satellite_list(sats, 128, &count), static_cast<uint32_t>(GPS_OK));
    const gps::Satellites& s = expected.state().satellites();
    // Must be an ASSERT, since the loop below indexes sats up to s.count(). The capacity of 128
    // has to stay above the number of satellites in the log for the same reason.
    ASSERT_EQ(static_cast<size_t>(count), s.count());
    // Requires a log with more satellites than the fixed array of gps_get_satellites holds, so
    // that the comparison also covers the records beyond it.
    EXPECT_GT(count, GPS_SATELLITES_MAX);
    for (size_t i = 0; i < s.count(); ++i) {
        EXPECT_EQ(sats[i].prn, s.list()[i].prn) << i;
        EXPECT_EQ(sats[i].snr, s.list()[i].snr) << i;
        EXPECT_EQ(sats[i].system, s.list()[i].system) << i;
    }
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

TEST(GpsSimProgram, CommandLine) {
    // Exit status 2 stands for wrong arguments, 1 for a log that cannot be read and 0 for the help
    // text.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {{"--help"}, 0, "--rate BAUD"},
        {{}, 2, "--replay FILE or --garbage is needed"},
        {{"--garbage", "--rate", "1200"}, 2, "--rate wants"},
        {{"--garbage", "--speed", "0"}, 2, "--speed wants"},
        {{"--replay", "/nonexistent/log"}, 1, "cannot read an NMEA log"},
    };
    for (const auto& r : rows) {
        ChildProcess sim("gps-sim", r.args);
        EXPECT_EQ(sim.wait_exit(10000), r.status) << r.says;
        // Both streams are searched together, so a row does not depend on which of them carries
        // the message.
        EXPECT_NE((sim.out_text() + sim.err_text()).find(r.says), std::string::npos)
            << sim.out_text() << sim.err_text();
    }
}

TEST(GpsSimProgram, GarbageOnlyReceiverIsNotFound) {
    ChildProcess sim("gps-sim", {"--garbage"});
    ASSERT_TRUE(sim.wait_stdout_lines(1, 10000)) << sim.err_text();
    // The device opens and delivers bytes, so the answer must be GPS_ERR_NO_RECEIVER and not a
    // failure to open. No gps_deinit follows, as no session was started.
    EXPECT_EQ(gps_init(sim.out_lines()[0].c_str()), static_cast<uint32_t>(GPS_ERR_NO_RECEIVER));
}

}  // namespace
