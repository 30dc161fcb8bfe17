// SPDX-License-Identifier: MIT
// The library reading the receiver through gpsd: Debian's gpsd on gps-sim
// devices replaying the recorded logs, gpsd gone mid-session and never
// there, and fake servers that do not speak gpsd's protocol.
#include <gtest/gtest.h>

#include "eventually.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tools/child_process.h"
#include "decoder.h"
#include "gps.h"
#include "gpsd_daemon.h"
#include "gpsd_link.h"
#include "nmea_log.h"
#include "nmea_text.h"
#include "receiver_line.h"

namespace {

using testwait::Clock;
using testwait::eventually;
using testwait::ms_since;

uint32_t fix_status(int32_t* fix) { return gps_get_fix_status(fix); }

// gps-sim replaying a log as a receiver that answers at any rate; the
// device path, or "" when it did not start.
std::string start_sim(ChildProcess& sim) {
    if (!sim.wait_stdout_lines(1, 10000))
        return "";
    return sim.out_lines()[0];
}

// ---- fake servers ---------------------------------------------------------

const std::string kVersion = "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";
const std::string kDevices = "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/x\"}]}\r\n";
const std::string kWatch =
    "{\"class\":\"WATCH\",\"enable\":true,\"json\":false,\"nmea\":true,\"raw\":0,\"scaled\":false}\r\n";
const std::string kAnswer = kVersion + kDevices + kWatch;

// A TCP server on 127.0.0.1 (a port of its own) for one connection: it
// sends `greeting` at once, then `stream` every `pause_ms` (without a pause
// at 0) until `repeats` runs out or the client has gone, then `ending`;
// then it closes, or holds the connection until it is destroyed.
class FakeServer {
public:
    struct Script {
        Script(std::string greeting = "", std::string stream = "", int repeats = 0, std::string ending = "",
               bool close_at_end = false, int pause_ms = 50)
            : greeting(std::move(greeting)), stream(std::move(stream)), repeats(repeats),
              ending(std::move(ending)), close_at_end(close_at_end), pause_ms(pause_ms) {}
        std::string greeting;
        std::string stream;
        int repeats;
        std::string ending;
        bool close_at_end;
        int pause_ms;
    };

    explicit FakeServer(Script script, int port = 0) : script_(std::move(script)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(listen_);
            listen_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        stop_ = true;
        if (listen_ >= 0)
            shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }

    bool ok() const { return listen_ >= 0; }
    std::string address() const { return "gpsd://127.0.0.1:" + std::to_string(port_); }
    // What the client sent first.
    std::string request() {
        std::lock_guard<std::mutex> hold(lock_);
        return request_;
    }

private:
    // False once the client has gone.
    bool put(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void serve() {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        timeval t = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        {
            std::lock_guard<std::mutex> hold(lock_);
            request_.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
        put(fd, script_.greeting);
        for (int i = 0; i < script_.repeats && !stop_; ++i) {
            if (!put(fd, script_.stream))
                break;
            if (script_.pause_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(script_.pause_ms));
        }
        put(fd, script_.ending);
        while (!script_.close_at_end && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    }

    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string request_;
};

TEST(GpsdClient, AddressesThatDoNotParse) {
    for (const char* a : {"gpsd:localhost", "gpsd://host:0", "gpsd://host:65536", "gpsd://host:29a",
                          "gpsd://host:", "gpsd://[::1", "gpsd://[]:2947", "gpsd://[::1]x", "gpsd://ho st",
                          "gpsd://host:2947/dev/ttyUSB0", "gpsd://[::g]:2947"}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(gps_init(a), static_cast<uint32_t>(GPS_ERR_INVALID_PARAMETER)) << a;
        EXPECT_LT(ms_since(start), 500) << a;
    }
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
}

TEST(GpsdClient, NeverThere) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_init(("gpsd://127.0.0.1:" + std::to_string(port)).c_str()),
              static_cast<uint32_t>(GPS_ERR_GPSD_UNREACHABLE));
    EXPECT_LT(ms_since(start), 1500);
    EXPECT_EQ(gps_init(("gpsd://[::1]:" + std::to_string(port)).c_str()),
              static_cast<uint32_t>(GPS_ERR_GPSD_UNREACHABLE));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED));
}

TEST(GpsdClient, ServersThatDoNotServeTheSentences) {
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>((i * 7919) >> 3);
    const std::string chunk(1000, 'a');
    // Big enough that the socket never runs dry while the server sends.
    std::string epochs;
    for (int i = 0; i < 2000; ++i)
        epochs += fixed_epoch();
    const struct {
        const char* what;
        FakeServer::Script script;
        uint32_t status;
    } rows[] = {
        {"an HTTP server", {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"}, GPS_ERR_GPSD_PROTOCOL},
        {"binary garbage", {binary}, GPS_ERR_GPSD_PROTOCOL},
        {"an endless object", {kVersion + "{\"class\":\"DEVICES\",\"devices\":[", chunk, 1000}, GPS_ERR_GPSD_PROTOCOL},
        {"an endless sentence", {kVersion + "$GPTXT,", chunk, 1000}, GPS_ERR_GPSD_PROTOCOL},
        {"an object cut short", {kVersion + "{\"class\":\"WATCH\",\"enable\":true,\r\n"}, GPS_ERR_GPSD_PROTOCOL},
        {"an object without a class", {kVersion + "{\"enable\":true}\r\n"}, GPS_ERR_GPSD_PROTOCOL},
        {"an error answer", {kVersion + "{\"class\":\"ERROR\",\"message\":\"Unrecognized request '?WATCH'\"}\r\n"},
         GPS_ERR_GPSD_REFUSED},
        {"a watch without sentences", {kVersion + kDevices + "{\"class\":\"WATCH\",\"enable\":true,\"nmea\":false}\r\n"},
         GPS_ERR_GPSD_REFUSED},
        {"closed at once", {"", "", 0, "", true}, GPS_ERR_GPSD_REFUSED},
        {"closed after the banner", {kVersion, "", 0, "", true}, GPS_ERR_GPSD_REFUSED},
        {"a silent server", {""}, GPS_ERR_GPSD_PROTOCOL},
        // Its data never lets the wait for the answer time out by itself.
        {"sentences without end and no answer", {kVersion, epochs, 1 << 30, "", false, 0}, GPS_ERR_GPSD_PROTOCOL},
    };
    for (const auto& r : rows) {
        FakeServer server(r.script);
        ASSERT_TRUE(server.ok());
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(gps_init(server.address().c_str()), r.status) << r.what;
        EXPECT_LT(ms_since(start), GPS_GPSD_TIMEOUT_MS + 1500) << r.what;
        EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_ERR_NOT_INITIALIZED)) << r.what;
    }
}

// Sentences that come before gpsd's answer are kept up to a fixed
// amount, the newest whole ones; the first reads hand them out.
TEST(GpsdLink, KeepsTheNewestSentencesBeforeTheAnswer) {
    std::string sentences;
    for (int i = 0; i < 1000; ++i)
        sentences += nmea("GPTXT,01,01,02,sentence " + std::to_string(i));
    ASSERT_GT(sentences.size(), 4 * gps::GpsdLink::kEarlyMax);
    FakeServer server(FakeServer::Script(kVersion + sentences + kDevices + kWatch));
    ASSERT_TRUE(server.ok());
    gps::GpsdLink link;
    ASSERT_EQ(link.open(server.address().c_str()), static_cast<uint32_t>(GPS_OK));
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    ASSERT_EQ(write(wake[1], "x", 1), 1);  // once the early sentences are out, a read returns at once
    std::string early;
    char buf[1000];
    unsigned long count = 0;
    while (link.read_or_wake(buf, sizeof buf, count, wake[0]) == 0 && count > 0)
        early.append(buf, count);
    close(wake[0]);
    close(wake[1]);
    EXPECT_LE(early.size(), gps::GpsdLink::kEarlyMax);
    EXPECT_GT(early.size(), gps::GpsdLink::kEarlyMax / 2);
    // Whole sentences, in order, up to the last one sent.
    ASSERT_FALSE(early.empty());
    const size_t first = sentences.find(early);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(first + early.size(), sentences.size());
    EXPECT_EQ(early[0], '$');
}

// gpsd's answer, then sentences, then what ends the stream: the getters
// say what went wrong, and the session opens again afterwards.
TEST(GpsdClient, StreamThatGoesWrong) {
    const std::string epoch = fixed_epoch();
    const struct {
        const char* what;
        std::string ending;
        bool close_at_end;
        uint32_t status;
    } rows[] = {
        {"gpsd closes the connection", "", true, GPS_ERR_LINE_LOST},
        {"an endless line", "$GPTXT," + std::string(GPS_GPSD_LINE_MAX + 10, 'a'), false, GPS_ERR_GPSD_PROTOCOL},
        {"garbage", std::string("\x01\x02\xfe garbage\r\n", 13), false, GPS_ERR_GPSD_PROTOCOL},
    };
    for (const auto& r : rows) {
        FakeServer server({kAnswer, epoch, 10, r.ending, r.close_at_end});
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(gps_init(server.address().c_str()), static_cast<uint32_t>(GPS_OK)) << r.what;
        EXPECT_EQ(server.request(), "?WATCH={\"enable\":true,\"nmea\":true}\n");
        int32_t fix = -1;
        EXPECT_TRUE(eventually([&] { return fix_status(&fix) != GPS_OK || fix == GPS_FIX_3D; })) << r.what;
        EXPECT_TRUE(eventually([&] { return fix_status(&fix) == r.status; })) << r.what << ": " << fix_status(&fix);
        gps_location_t where;
        EXPECT_EQ(gps_get_location(&where), r.status) << r.what;
        EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK)) << r.what;
    }
}

// A receiver that gpsd stops relaying has no fix after GPS_FIX_TIMEOUT_MS,
// as a device that falls quiet; the connection stays and so does the last
// position.
TEST(GpsdClient, QuietReceiverHasNoFix) {
    FakeServer server({kAnswer, fixed_epoch(), 10});
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(gps_init(server.address().c_str()), static_cast<uint32_t>(GPS_OK));
    int32_t fix = -1;
    ASSERT_TRUE(eventually([&] { return fix_status(&fix) == GPS_OK && fix == GPS_FIX_3D; }));
    const Clock::time_point quiet = Clock::now();
    EXPECT_TRUE(eventually([&] { return fix_status(&fix) == GPS_OK && fix == GPS_FIX_NONE; },
                           GPS_FIX_TIMEOUT_MS + 5000));
    EXPECT_GE(ms_since(quiet), GPS_FIX_TIMEOUT_MS - 1000);
    gps_location_t where;
    EXPECT_EQ(gps_get_location(&where), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

// "gpsd:" is gpsd on this machine at its own port; tried only when that
// port is free, with a fake server of the test's own there.
TEST(GpsdClient, LocalDaemonAtItsPort) {
    FakeServer server({kAnswer, fixed_epoch(), 100}, GPS_GPSD_PORT);
    if (!server.ok())
        GTEST_SKIP() << "port " << GPS_GPSD_PORT << " is in use on this machine";
    ASSERT_EQ(gps_init("gpsd:"), static_cast<uint32_t>(GPS_OK));
    int32_t fix = -1;
    EXPECT_TRUE(eventually([&] { return fix_status(&fix) == GPS_OK && fix == GPS_FIX_3D; }));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

// A device another program holds in exclusive mode (as gpsd holds a
// receiver's serial line) is busy, also for a privileged caller whom the
// kernel would let open it.
TEST(HeldDevice, ExclusiveModeOfAnotherProgramIsBusy) {
    ReceiverLine line;
    line.repeat(fixed_epoch(), 100);
    const int other = open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_ERR_DEVICE_BUSY));
    EXPECT_LT(ms_since(start), 1500);
    ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
    EXPECT_EQ(gps_init(line.path().c_str()), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
    close(other);
}

// ---- Debian's gpsd on gps-sim -------------------------------------------

const std::string kLogs = std::string(TELK_DATA_DIR) + "/nmea/";

struct Snapshot {
    bool taken = false;
    int32_t fix = -1;
    int32_t antenna = -1;
    uint32_t location_status = 0, time_status = 0;
    gps_location_t location{};
    gps_utc_time_t time{};
    std::vector<gps_satellite_t> satellites;
};

// The callback follows the log's sentences in order; at the end of the
// first pass it saw whole, it takes the library's state (from the reader
// thread, so before anything of the next pass is applied).
std::mutex pass_lock;
std::vector<std::string> pass_sentences;
size_t pass_at = 0;
Snapshot after_pass;
std::atomic<long> delivered{0};

void follow_pass(const char* sentence) {
    ++delivered;
    std::lock_guard<std::mutex> hold(pass_lock);
    if (after_pass.taken || pass_sentences.empty())
        return;
    if (sentence == pass_sentences[pass_at])
        ++pass_at;
    else
        pass_at = sentence == pass_sentences[0] ? 1 : 0;
    if (pass_at < pass_sentences.size())
        return;
    Snapshot& s = after_pass;
    gps_get_fix_status(&s.fix);
    gps_get_antenna_status(&s.antenna);
    s.location_status = gps_get_location(&s.location);
    s.time_status = gps_get_utc_time(&s.time);
    gps_satellite_t sats[256];
    int32_t count = 0;
    gps_get_satellite_list(sats, 256, &count);
    s.satellites.assign(sats, sats + std::min(count, 256));
    s.taken = true;
}

void collect_sentence(void* out, const char* sentence) {
    static_cast<std::vector<std::string>*>(out)->push_back(sentence);
}

// Recorded seconds of one pass of the log.
double pass_seconds(const std::vector<gpssim::Epoch>& epochs) {
    double s = 0;
    for (size_t i = 1; i < epochs.size(); ++i)
        s += gpssim::epoch_gap_ms(epochs[i - 1], epochs[i]) / 1000.0;
    return s + 1;
}

class SameThroughGpsd : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// gps-sim replays the log in a loop; the library reads it through the
// device or through gpsd, and after a whole pass holds what the decoder
// holds after the log twice over (the first pass the library may have
// joined late).
TEST_P(SameThroughGpsd, AsThroughTheDevice) {
    const std::string log = kLogs + std::get<0>(GetParam());
    const bool via_gpsd = std::get<1>(GetParam());
    std::vector<gpssim::Epoch> epochs;
    if (!gpssim::load_log(log, &epochs))
        GTEST_SKIP() << "recordings not found: " << log;
    if (via_gpsd && gpsd_program().empty())
        GTEST_SKIP() << "gpsd is not installed";

    std::vector<std::string> sentences;
    gps::Decoder expected(&collect_sentence, &sentences);
    for (int pass = 0; pass < 2; ++pass)
        for (const gpssim::Epoch& e : epochs)
            expected.feed(e.bytes.data(), e.bytes.size());
    sentences.resize(sentences.size() / 2);
    ASSERT_FALSE(sentences.empty());
    {
        std::lock_guard<std::mutex> hold(pass_lock);
        pass_sentences = sentences;
        pass_at = 0;
        after_pass = Snapshot();
    }

    // A pass of about three seconds.
    const double speed = std::max(1.0, pass_seconds(epochs) / 3);
    ChildProcess sim("gps-sim", {"--replay", log, "--loop", "--any-rate", "--speed", std::to_string(speed)},
                     die_with_test);
    const std::string device = start_sim(sim);
    ASSERT_FALSE(device.empty()) << sim.err_text();
    GpsdDaemon gpsd;
    if (via_gpsd) {
        ASSERT_TRUE(gpsd.start({device}));
    }
    ASSERT_EQ(gps_init(via_gpsd ? gpsd.address().c_str() : device.c_str()), static_cast<uint32_t>(GPS_OK));
    ASSERT_EQ(gps_set_nmea_callback(follow_pass), static_cast<uint32_t>(GPS_OK));
    const bool whole_pass = eventually(
        [] {
            std::lock_guard<std::mutex> hold(pass_lock);
            return after_pass.taken;
        },
        30000);
    gps_clear_nmea_callback();
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
    ASSERT_TRUE(whole_pass) << "no whole pass of " << sentences.size() << " sentences arrived in order ("
                            << delivered << " sentences)";

    std::lock_guard<std::mutex> hold(pass_lock);
    const Snapshot& got = after_pass;
    const gps::ReceiverState& want = expected.state();
    EXPECT_EQ(got.fix, want.fix());
    EXPECT_EQ(got.antenna, want.antenna());
    gps_location_t where;
    ASSERT_EQ(got.location_status == GPS_OK, want.location(&where));
    if (got.location_status == GPS_OK) {
        EXPECT_DOUBLE_EQ(got.location.latitude, where.latitude);
        EXPECT_DOUBLE_EQ(got.location.longitude, where.longitude);
        EXPECT_DOUBLE_EQ(got.location.altitude, where.altitude);
    }
    gps_utc_time_t when;
    ASSERT_EQ(got.time_status == GPS_OK, want.utc_time(&when));
    if (got.time_status == GPS_OK) {
        EXPECT_EQ(std::memcmp(&got.time, &when, sizeof when), 0);
    }
    // The same satellites with the same values; their order follows the
    // order in which the constellations' groups first came, which depends
    // on where in the first pass the library joined.
    const gps::Satellites& sats = want.satellites();
    std::vector<gps_satellite_t> mine = got.satellites;
    std::vector<gps_satellite_t> theirs(sats.list(), sats.list() + sats.count());
    const auto by_system_and_prn = [](const gps_satellite_t& x, const gps_satellite_t& y) {
        return x.system != y.system ? x.system < y.system : x.prn < y.prn;
    };
    std::sort(mine.begin(), mine.end(), by_system_and_prn);
    std::sort(theirs.begin(), theirs.end(), by_system_and_prn);
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i) {
        const gps_satellite_t& a = mine[i];
        const gps_satellite_t& b = theirs[i];
        EXPECT_TRUE(a.prn == b.prn && a.elevation == b.elevation && a.azimuth == b.azimuth && a.snr == b.snr &&
                    a.system == b.system)
            << "satellite " << i << ": PRN " << a.prn << " against " << b.prn;
    }
}

const char* const kLogNames[] = {
    "bu353-glonass.log", "bu353s4.log",        "gp-320fw-2019-04-07-coldboot.log", "mt3339.log",
    "nmea-rtk.log",      "quectel-eg25-g.log", "telit-pls83-w.log",                "ublox-zed-f9p-nmea.log",
};

INSTANTIATE_TEST_SUITE_P(Logs, SameThroughGpsd,
                         ::testing::Combine(::testing::ValuesIn(kLogNames), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name + (std::get<1>(info.param) ? "_gpsd" : "_device");
                         });

// gpsd killed while the session reads: the getters say the line is lost,
// the session closes, opening it again fails while no gpsd is there and
// works once one is back.
TEST(Gpsd, GoneMidSession) {
    if (gpsd_program().empty())
        GTEST_SKIP() << "gpsd is not installed";
    const std::string log = kLogs + "mt3339.log";
    if (access(log.c_str(), R_OK) != 0)
        GTEST_SKIP() << "recordings not found: " << log;
    ChildProcess sim("gps-sim", {"--replay", log, "--loop", "--any-rate", "--speed", "4"}, die_with_test);
    const std::string device = start_sim(sim);
    ASSERT_FALSE(device.empty()) << sim.err_text();
    GpsdDaemon gpsd;
    ASSERT_TRUE(gpsd.start({device}));
    const std::string address = gpsd.address();
    ASSERT_EQ(gps_init(address.c_str()), static_cast<uint32_t>(GPS_OK));
    int32_t fix = -1;
    ASSERT_TRUE(eventually([&] { return fix_status(&fix) == GPS_OK && fix == GPS_FIX_3D; }));

    gpsd.kill_gpsd();
    EXPECT_TRUE(eventually([&] { return fix_status(&fix) == GPS_ERR_LINE_LOST; }));
    gps_location_t where;
    EXPECT_EQ(gps_get_location(&where), static_cast<uint32_t>(GPS_ERR_LINE_LOST));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
    EXPECT_EQ(gps_init(address.c_str()), static_cast<uint32_t>(GPS_ERR_GPSD_UNREACHABLE));

    GpsdDaemon again;
    if (!again.start({device}, gpsd.port()))
        GTEST_SKIP() << "the port was taken meanwhile";
    ASSERT_EQ(gps_init(address.c_str()), static_cast<uint32_t>(GPS_OK));
    EXPECT_TRUE(eventually([&] { return fix_status(&fix) == GPS_OK && fix == GPS_FIX_3D; }));
    EXPECT_EQ(gps_deinit(), static_cast<uint32_t>(GPS_OK));
}

}  // namespace
