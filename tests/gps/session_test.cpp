// SPDX-License-Identifier: MIT
// The library's session against a receiver on a pseudo-terminal: the rate
// search, the device lock, the reader thread, the callback and the getters.
#include <gtest/gtest.h>

#include "eventually.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gps.h"
#include "nmea_text.h"
#include "receiver.h"
#include "receiver_line.h"

namespace {

using testwait::Clock;
using testwait::eventually;
using testwait::ms_since;

// Runs the library's C calls against a pseudo-terminal that a receiver feeds with NMEA text. The
// calls carry no handle, so the process has one session at a time: a test that opens it with
// gps_init ends it with gps_deinit, or the next gps_init would answer that it is already
// initialized. In between, data goes from the feeding thread through the terminal into the
// library, and the tests poll the getters until the expected state shows, since sentences arrive
// asynchronously. Failures of the getter used here come back as -1, so a poll for a given fix just
// goes on.
int32_t fix_now() {
    int32_t fix = -1;
    return gps_get_fix_status(&fix) == GPS_OK ? fix : -1;
}

// The simulated receiver (gps-sim's) at each rate, and one sending only
// garbage: the receiver sends garbage whenever the host's rate is not its
// own, as a serial line delivers it.
std::unique_ptr<gpssim::Receiver> receiver_at(unsigned long rate, bool garbage_only = false) {
    gpssim::ReceiverSettings s;
    s.rate = rate;
    s.loop = true;
    s.speed = 5;
    s.garbage_only = garbage_only;
    std::unique_ptr<gpssim::Receiver> r(new gpssim::Receiver(s));
    // Two epochs with different times, one second apart, which the receiver repeats because loop
    // is set. A receiver that fails to start is returned as null, so callers assert on the pointer
    // before using its line.
    r->set_log(gpssim::split_epochs(fixed_epoch("202640.00") + fixed_epoch("202641.00")));
    return r->start() == 0 ? std::move(r) : nullptr;
}

class RateSearch : public ::testing::TestWithParam<unsigned long> {};

TEST_P(RateSearch, FindsTheReceiversRate) {
    std::unique_ptr<gpssim::Receiver> receiver = receiver_at(GetParam());
    ASSERT_TRUE(receiver);
    ASSERT_EQ(gps_init(receiver->line().path().c_str()), static_cast<uint32_t>(GPS_OK));
    EXPECT_TRUE(eventually([] { return fix_now() == GPS_FIX_3D; }));
    gps_location_t where;
    ASSERT_EQ(gps_get_location(&where), static_cast<uint32_t>(GPS_OK));
    // The sentences give degrees and minutes: 4404.1306 N is 44 + 4.1306 / 60 = 44.068843, and
    // 12118.8515 W is -(121 + 18.8515 / 60) = -121.314192, west being negative.
    EXPECT_NEAR(where.latitude, 44.068843, 1e-6);
    EXPECT_NEAR(where.longitude, -121.314192, 1e-6);
    EXPECT_NEAR(where.altitude, 1127.7, 1e-9);
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
    // At any other rate the search must have listened at 9600 first, so the receiver has to have
    // garbled at least one epoch. This shows that the simulated line really depends on the host's
    // rate.
    if (GetParam() != 9600) {  // the first rate tried
        EXPECT_GT(receiver->epochs_garbled(), 0) << "the search never met a wrong rate";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateSearch, ::testing::Values(4800, 9600, 38400, 115200));

TEST(Session, LineOfGarbageGivesUpWithinTheBound) {
    std::unique_ptr<gpssim::Receiver> receiver = receiver_at(9600, true);
    ASSERT_TRUE(receiver);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_init(receiver->line().path().c_str()), static_cast<uint32_t>(GPS_ERR_NO_RECEIVER));
    EXPECT_LT(ms_since(start), GPS_DETECT_TIMEOUT_MS + 2000);
    // A failed gps_init leaves no session behind, so there is nothing for gps_deinit to end.
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
}

TEST(Session, SilentLineGivesUpToo) {
    // Nothing calls send() or repeat() on this line, so it opens normally but no byte arrives.
    ReceiverLine line;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_ERR_NO_RECEIVER));
    EXPECT_LT(ms_since(start), GPS_DETECT_TIMEOUT_MS + 2000);
}

TEST(Session, OpenFailures) {
    EXPECT_EQ(gps_init(nullptr), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER));
    EXPECT_EQ(gps_init("/nonexistent/ttyGPS"), static_cast<uint32_t>(GPS_ERR_PORT_OPEN));
    EXPECT_EQ(gps_init("/dev/null"), static_cast<uint32_t>(GPS_ERR_PORT_OPEN)) << "not a terminal";

    // A device another session holds answers at once.
    ReceiverLine line;
    // The receiver has to be talking already, so that the gps_init after the lock is released can
    // find it. During the first attempt the lock alone must decide the answer.
    line.repeat(fixed_epoch(), 150);
    const int other = open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so this separate open() conflicts with the
    // library's own even though both are in the same process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_ERR_DEVICE_BUSY));
    EXPECT_LT(ms_since(start), 1500);  // at once, with room for a loaded machine
    // Closing the only descriptor of that description drops its lock, which lets the next gps_init
    // succeed.
    close(other);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_ERR_ALREADY_INITIALIZED));
    // Now the library holds the lock.
    const int third = open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // LOCK_NB makes flock fail at once instead of waiting for the session to end, which would hang
    // the test.
    EXPECT_NE(flock(third, LOCK_EX | LOCK_NB), 0);
    close(third);
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

// The library's descriptor of the device, found through /proc.
int library_descriptor(const std::string& device) {
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink adds no terminator, so one byte of the buffer is kept free for the one written
        // below.
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        // ReceiverLine holds its own descriptor of the same path in this process, opened without
        // O_NONBLOCK. The flag is what tells the library's descriptor from that one.
        if (device == target && (fcntl(fd, F_GETFL) & O_NONBLOCK))
            return fd;
    }
    return -1;
}

TEST(Session, DeviceIsClosedOnExecAndDeinitIsPrompt) {
    ReceiverLine line;
    line.repeat(fixed_epoch(), 20);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    const int fd = library_descriptor(line.path());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
    EXPECT_LT(ms_since(start), 1500);  // at once, with room for a loaded machine
    // F_GETFD fails with -1 on a number that is no longer open, so the descriptor has to be looked
    // up before gps_deinit.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "device left open";
}

TEST(Session, GettersWithoutSessionOrPointer) {
    int32_t n;
    gps_location_t where;
    gps_utc_time_t t;
    gps_satellite_t sats[GPS_SATELLITES_MAX];
    EXPECT_EQ(gps_get_fix_status(&n), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
    EXPECT_EQ(gps_get_location(&where), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
    EXPECT_EQ(gps_get_satellites(sats), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
    EXPECT_EQ(gps_get_utc_time(&t), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
    EXPECT_EQ(gps_clear_nmea_callback(), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
    // Still without a session: a bad argument is reported as such, so arguments are checked before
    // the session is.
    EXPECT_EQ(gps_get_fix_status(nullptr), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER));
    EXPECT_EQ(gps_get_satellite_list(nullptr, 1, &n), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER));
    EXPECT_EQ(gps_get_satellite_list(sats, -1, &n), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER));
    EXPECT_EQ(gps_set_nmea_callback(nullptr), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER));
    char version[GPS_VERSION_SIZE];
    ASSERT_EQ(gps_get_version(version), static_cast<uint32_t>(GPS_OK));
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(std::string(version).rfind("libgps 4.", 0), 0u) << version;
}

// Satellites of three constellations, 40 in all.
std::string forty_satellites() {
    // The epoch supplies the fix, and its GPS satellites 9 and 7 fall within the 1 to 16 listed
    // below, so they do not raise the total above 40.
    std::string out = fixed_epoch();
    const char* talkers[] = {"GP", "GL", "GA"};
    const int counts[] = {16, 12, 12};
    const int first[] = {1, 65, 1};
    for (int t = 0; t < 3; ++t) {
        // Rounds up to messages of four satellites: (16 + 3) / 4 = 4 and (12 + 3) / 4 = 3. The
        // second GLONASS message, m = 1, covers i = 4 to 7 and so satellites 69 to 72.
        const int messages = (counts[t] + 3) / 4;
        for (int m = 0; m < messages; ++m) {
            std::string body = std::string(talkers[t]) + "GSV," + std::to_string(messages) + "," +
                               std::to_string(m + 1) + "," + std::to_string(counts[t]);
            for (int i = m * 4; i < m * 4 + 4 && i < counts[t]; ++i)
                body += "," + std::to_string(first[t] + i) + ",45,180,30";
            out += nmea(body);
        }
    }
    return out;
}

TEST(Session, SatellitesBeyondTheArrayAreNotWritten) {
    ReceiverLine line;
    line.repeat(forty_satellites(), 100);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    int32_t count = 0;
    // The constellations arrive one after another, so lower counts can be seen before the whole
    // list is in.
    EXPECT_TRUE(eventually([&] { return gps_get_satellite_in_view(&count) == GPS_OK && count == 40; }))
        << count;

    gps_satellite_t sats[GPS_SATELLITES_MAX + 8];
    // Fills the records, including eight past the documented size, with a pattern. An untouched
    // prn reads 0x5A5A5A5A, so a write beyond GPS_SATELLITES_MAX shows up below.
    std::memset(sats, 0x5A, sizeof sats);
    ASSERT_EQ(gps_get_satellites(sats), static_cast<uint32_t>(GPS_OK));
    for (int i = GPS_SATELLITES_MAX; i < GPS_SATELLITES_MAX + 8; ++i)
        EXPECT_EQ(sats[i].prn, 0x5A5A5A5A) << "record " << i << " written";

    // The full list, through the call that takes the capacity; its first
    // records are those gps_get_satellites wrote.
    gps_satellite_t all[64];
    ASSERT_EQ(gps_get_satellite_list(all, 64, &count), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(count, 40);
    int per_system[8] = {};
    for (int i = 0; i < count; ++i)
        ++per_system[all[i].system];
    EXPECT_EQ(per_system[GPS_SYSTEM_GPS], 16);
    EXPECT_EQ(per_system[GPS_SYSTEM_GLONASS], 12);
    EXPECT_EQ(per_system[GPS_SYSTEM_GALILEO], 12);
    // Compares whole records byte by byte, so both calls must give the same satellites in the same
    // order. The line keeps repeating identical sentences, so the contents do not change between
    // the calls.
    EXPECT_EQ(std::memcmp(all, sats, sizeof(gps_satellite_t) * GPS_SATELLITES_MAX), 0);
    // A null array is accepted with capacity 0 and yields just the count; with capacity 1 it is an
    // invalid parameter.
    ASSERT_EQ(gps_get_satellite_list(nullptr, 0, &count), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(count, 40);
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

// The callback receives only the sentence, so its counts have to be global. They are atomic
// because the test reads them while sentences are still coming in.
std::atomic<int> good_sentences{0};
std::atomic<int> bad_sentences{0};

void count_sentence(const char* s) {
    const size_t n = std::strlen(s);
    // The length test comes first because s[n - 2] and s[n - 1] would index outside a shorter
    // string.
    const bool well_formed = n > 5 && s[0] == '$' && s[n - 2] == '\r' && s[n - 1] == '\n';
    (well_formed && std::strstr(s, "BAD") == nullptr ? good_sentences : bad_sentences)++;
}

TEST(Session, CallbackGetsGoodSentencesUntilCleared) {
    ReceiverLine line;
    std::string bad = nmea("GPTXT,01,01,02,BAD");
    // The string ends in two hex digits, CR and LF, so size() - 3 is the second digit: "*0A" is
    // sent as "*0@".
    bad[bad.size() - 3] ^= 1;  // checksum off by one bit
    line.repeat(fixed_epoch() + bad, 30);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    ASSERT_EQ(gps_set_nmea_callback(count_sentence), static_cast<uint32_t>(GPS_OK));
    EXPECT_TRUE(eventually([] { return good_sentences >= 10; }));
    ASSERT_EQ(gps_clear_nmea_callback(), static_cast<uint32_t>(GPS_OK));
    // Read right after clearing, so a callback still running once gps_clear_nmea_callback has
    // returned would raise the count. The 200 ms wait spans several 30 ms periods of the line.
    const int after_clear = good_sentences;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(good_sentences, after_clear) << "called after clearing";
    EXPECT_EQ(bad_sentences, 0);
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

// Getters on several threads while the reader thread decodes a flood; the
// thread sanitizer build checks that they share nothing unguarded.
TEST(Session, GettersFromManyThreadsWhileReading) {
    ReceiverLine line;
    line.repeat(forty_satellites(), 1);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    std::atomic<bool> go{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (go) {
                int32_t n;
                gps_location_t where;
                gps_utc_time_t when;
                gps_satellite_t sats[GPS_SATELLITES_MAX];
                if (gps_get_fix_status(&n) != GPS_OK || gps_get_satellites(sats) != GPS_OK ||
                    gps_get_antenna_status(&n) != GPS_OK)
                    ++failures;
                // The results of these two calls are not checked; they run here to overlap with
                // the decoding.
                gps_get_location(&where);
                gps_get_utc_time(&when);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    go = false;
    // The threads use go and failures by reference, so they must be joined before the test
    // returns, and before gps_deinit, after which the getters would fail.
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

TEST(Session, QuietReceiverHasNoFix) {
    ReceiverLine line;
    line.repeat(fixed_epoch(), 100);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    ASSERT_TRUE(eventually([] { return fix_now() == GPS_FIX_3D; }));
    // Stops the sending but leaves the line open, so the fix must lapse through the timeout and
    // not through a lost line.
    line.stop();
    const Clock::time_point quiet = Clock::now();
    EXPECT_TRUE(eventually([] { return fix_now() == GPS_FIX_NONE; }, GPS_FIX_TIMEOUT_MS + 5000));
    // stop() waits for the sending thread to finish its sleep, so the last epoch may be about 100
    // ms older than the start of this measurement; the 200 ms allows for that.
    EXPECT_GE(ms_since(quiet), GPS_FIX_TIMEOUT_MS - 200);
    gps_location_t where;
    EXPECT_EQ(gps_get_location(&where), static_cast<uint32_t>(GPS_OK)) << "the last position stays";
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

TEST(Session, HangUpIsReported) {
    ReceiverLine line;
    line.repeat(fixed_epoch(), 50);
    ASSERT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    // Closes both of the test's descriptors, master included. The session stays open and reports
    // the loss through its getters, so gps_deinit is still due and succeeds.
    line.hang_up();
    int32_t fix;
    EXPECT_TRUE(eventually([&] { return gps_get_fix_status(&fix) == GPS_ERR_LINE_LOST; }));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

}  // namespace
