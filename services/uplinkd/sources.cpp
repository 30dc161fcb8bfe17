// SPDX-License-Identifier: MIT
#include "sources.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "gps.h"
#include "telk.h"
#include "telksig.h"
#include "log.h"
#include "payload.h"

namespace uplinkd {

// Feeds the inbox from three sources, each on its own thread: the GPS receiver, the platform's
// socket and the vehicle bus. start() runs a source's body(), which loops over sessions until
// stop() sets the flag, and wait() lets that flag cut a pause short. The derived destructors call
// stop() themselves, because body() uses members that are gone when this base destructor runs; its
// own call then finds nothing to join. GPS speed and time come through a callback and meet the
// polled fix in the shared rmc. BusSource needs load() before start(), since its sessions decode
// with the database built there.
Worker::~Worker() { stop(); }

void Worker::start() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Cleared before the thread exists, so a worker that was stopped can be started again
        // without body() seeing the old flag.
        stop_ = false;
    }
    thread_ = std::thread([this] { body(); });
}

void Worker::stop() {
    {
        // The flag changes under the lock that wait() holds while it tests it. Otherwise the
        // notify could fall between that test and the sleep, and the stop would be noticed only
        // after the full pause.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joins at most once, so a repeated stop(), or one on a worker that was never started, returns
    // without waiting.
    if (thread_.joinable())
        thread_.join();
}

bool Worker::wait(double seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate sends a spurious wakeup back to sleep and returns at once when the stop came
    // before the wait.
    wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stop_; });
    return !stop_;
}

bool Worker::running() const {
    std::lock_guard<std::mutex> hold(lock_);
    return !stop_;
}

// ---- position -----------------------------------------------------------------

namespace {

// Speed, heading and the time with its fractions come from RMC sentences,
// which the library hands to one callback without a context: the values
// go through this one place, written on the library's reader thread.
struct Rmc {
    std::mutex lock;
    bool valid = false;
    // A heading of -1 means the sentence gave no course; 0 cannot stand for that because it is
    // north.
    double speed_kmh = 0, heading = -1;
    // utc_ms is -1 without a usable time. mono_ms is the monotonic clock when the sentence was
    // handled, so the two belong together and must be written together.
    int64_t utc_ms = -1, mono_ms = 0;
} rmc;

// Skips n commas and returns the text up to the next comma, checksum star or line end. In
// "$GPRMC,123519,A" field 0 is "$GPRMC" and field 2 is "A"; with too few commas the result is
// empty, the same as for an empty field.
std::string field(const char* s, int n) {
    for (int i = 0; i < n && s; ++i) {
        s = std::strchr(s, ',');
        if (s)
            ++s;
    }
    if (!s)
        return {};
    const char* end = s + std::strcspn(s, ",*\r\n");
    return std::string(s, end);
}

// Takes hhmmss with an optional fraction and ddmmyy, and gives milliseconds since the epoch.
// "123519.50" with "230324" is 12:35:19.500 UTC on 23 March 2024; texts of the wrong length give
// -1.
int64_t rmc_utc(const std::string& time, const std::string& date) {
    if (time.size() < 6 || date.size() != 6)
        return -1;
    struct tm tm = {};
    tm.tm_hour = std::atoi(time.substr(0, 2).c_str());
    tm.tm_min = std::atoi(time.substr(2, 2).c_str());
    tm.tm_sec = std::atoi(time.substr(4, 2).c_str());
    tm.tm_mday = std::atoi(date.substr(0, 2).c_str());
    // struct tm counts months from 0 and years from 1900, so month 03 becomes 2 and year 24
    // becomes 124, which is 2024.
    tm.tm_mon = std::atoi(date.substr(2, 2).c_str()) - 1;
    tm.tm_year = std::atoi(date.substr(4, 2).c_str()) + 100;
    const double fraction = time.size() > 6 ? std::atof(time.c_str() + 6) : 0;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&tm)) * 1000 + static_cast<int64_t>(std::lround(fraction * 1000));
}

void on_sentence(const char* s) {
    // The talker's two letters after the $ are skipped, so GPRMC and GNRMC both match. The length
    // test keeps the comparison inside the string.
    if (std::strlen(s) < 6 || std::strncmp(s + 3, "RMC", 3) != 0)
        return;
    const bool valid = field(s, 2) == "A";
    const std::string speed = field(s, 7), course = field(s, 8);
    const int64_t utc = valid ? rmc_utc(field(s, 1), field(s, 9)) : -1;
    // All parsing is done before the lock is taken, and the fields are then replaced together, so
    // body() does not see half of one sentence and half of another.
    std::lock_guard<std::mutex> hold(rmc.lock);
    rmc.valid = valid;
    // RMC gives the speed in knots, and a knot is 1.852 km/h: 22.4 becomes about 41.5.
    rmc.speed_kmh = speed.empty() ? 0 : std::atof(speed.c_str()) * 1.852;
    rmc.heading = course.empty() ? -1 : std::atof(course.c_str());
    rmc.utc_ms = utc;
    rmc.mono_ms = mono_now_ms();
}

}  // namespace

void GpsSource::body() {
    double pause = 1;
    uint32_t last_error = 0;
    while (running()) {
        const uint32_t rc = gps_init(device_.c_str());
        if (rc != 0) {
            // Only a new error code is logged, so a receiver that stays away with the same error
            // does not fill the log at every retry.
            if (rc != last_error)
                svc::log(LOG_WARNING, "position: opening %s failed (0x%08x); trying again", device_.c_str(), rc);
            last_error = rc;
            if (!wait(pause))
                break;
            // The pauses run 1, 2, 4, 8, 16 and then 30 seconds; a successful open sets them back
            // to 1.
            pause = std::min(pause * 2, 30.0);
            continue;
        }
        svc::log(LOG_INFO, "position: reading %s", device_.c_str());
        last_error = 0;
        pause = 1;
        gps_set_nmea_callback(on_sentence);
        // This wait sets the rate of one sample a second and also ends the loop on a stop.
        while (wait(1)) {
            int32_t fix = 0, sats = 0;
            if (gps_get_fix_status(&fix) == GPS_ERR_LINE_LOST)
                break;
            gps_get_satellite_in_view(&sats);
            Sample s{"position", {{"fix", fix}, {"satellites", sats}}, mono_now_ms()};
            gps_location_t loc;
            // Without a fix, or when the location cannot be read, the sample still goes out with
            // fix and satellites but without coordinates. Consumers have to test for the keys.
            if (fix != GPS_FIX_NONE && gps_get_location(&loc) == 0) {
                s.values["latitude"] = loc.latitude;
                s.values["longitude"] = loc.longitude;
                s.values["altitude"] = loc.altitude;
            }
            {
                std::lock_guard<std::mutex> hold(rmc.lock);
                // Both have to agree: the sentence must be marked valid and the polled status must
                // show a fix.
                if (rmc.valid && fix != GPS_FIX_NONE) {
                    s.values["speed"] = std::round(rmc.speed_kmh * 10) / 10;
                    if (rmc.heading >= 0)
                        s.values["heading"] = rmc.heading;
                    if (rmc.utc_ms >= 0) {
                        s.values["utc_ms"] = rmc.utc_ms;
                        // The sample's own time is that of the poll, which comes later than the
                        // sentence. The clock reading taken with the sentence goes along, so that
                        // the UTC can be matched to the right moment.
                        s.values["utc_mono_ms"] = rmc.mono_ms;
                    }
                }
            }
            inbox_.post(std::move(s));
        }
        if (running())
            svc::log(LOG_WARNING, "position: %s went away; opening it again", device_.c_str());
        // The callback is taken away before the library is closed; the next round opens the device
        // and registers it again.
        gps_clear_nmea_callback();
        gps_deinit();
    }
    gps_clear_nmea_callback();
    gps_deinit();
}

// ---- platform -----------------------------------------------------------------

namespace {

int connect_local(const std::string& path) {
    sockaddr_un addr{};
    // A path that fills sun_path leaves no room for the terminating zero that the copy below
    // includes, so it is refused rather than cut.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_line(int fd, const nlohmann::json& j) {
    const std::string line = j.dump() + "\n";
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE, which
    // by default ends the process. A partly sent line counts as failure.
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Reads into buffer until a whole line is there or timeout_ms pass; false
// when the connection ended or the line is too long.
constexpr size_t kMaxLine = 64 * 1024;
// A timeout returns true with an empty line, so callers must test the line as well as the result.
// Bytes after the newline stay in buffer for the next call: "a\nb" yields "a" and keeps "b". Each
// connection therefore needs one buffer for its whole life. The timeout starts anew with every
// chunk received.
bool read_line(int fd, std::string& buffer, std::string& line, int timeout_ms) {
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        if (buffer.size() > kMaxLine)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, timeout_ms);
        if (n == 0) {
            line.clear();
            return true;
        }
        if (n < 0)
            return errno == EINTR;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

// One moractl subcommand (its JSON lines) on a connection of its own, the
// reply's first record.
nlohmann::json ask(const std::string& socket, std::vector<std::string> argv) {
    // The option goes before the subcommand, so {"power", "status"} is sent as -j power status.
    argv.insert(argv.begin(), "-j");
    const int fd = connect_local(socket);
    if (fd < 0)
        return nullptr;
    nlohmann::json out;
    std::string buffer, line;
    if (send_line(fd, {{"op", "run"}, {"argv", argv}}) && read_line(fd, buffer, line, 5000) &&
        !line.empty()) {
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
        // so fails the next test. A reply without "exit" counts as failed, and each failure leaves
        // the result null.
        const auto reply = nlohmann::json::parse(line, nullptr, false);
        if (reply.is_object() && reply.value("exit", 1) == 0 && reply.contains("records") &&
            reply["records"].is_array() && !reply["records"].empty())
            out = reply["records"][0];
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string PlatformSource::serial(const std::string& socket) {
    const auto info = ask(socket, {"info"});
    if (info.is_object() && info.contains("device_serial") && info["device_serial"].is_string())
        return info["device_serial"];
    return {};
}

// One monitor connection and the periodic readings; false when morad went.
bool PlatformSource::session() {
    const int fd = connect_local(socket_);
    if (fd < 0)
        return false;
    std::string buffer, line;
    bool ok = send_line(fd, {{"op", "monitor"}});
    if (ok)
        svc::log(LOG_INFO, "platform: reading %s", socket_.c_str());
    // Zero makes the first reading due at once instead of after a whole period.
    int64_t next = 0;
    while (ok && running()) {
        const int64_t now = mono_now_ms();
        if (now >= next) {
            const auto power = ask(socket_, {"power", "status"});
            if (power.is_object()) {
                Sample s{"platform", nlohmann::json::object(), now};
                if (power.contains("voltage"))
                    s.values["voltage"] = power["voltage"];
                if (power.contains("ignition")) {
                    const auto& i = power["ignition"];
                    // The ignition may come as a boolean, as the text "on" or as a number other
                    // than 0; a value of another type counts as off.
                    s.values["ignition"] = i.is_boolean() ? i.get<bool>()
                                           : i.is_string() ? i.get<std::string>() == "on"
                                                           : i.is_number() && i.get<int>() != 0;
                }
                inbox_.post(std::move(s));
            }
            // Counted from the start of the reading, so the time the request took does not
            // lengthen the period.
            next = now + static_cast<int64_t>(every_ * 1000);
        }
        // Waiting for notices ends when the next reading is due and after 500 ms at the latest, so
        // that running() is checked often. With 60 s to go it waits 500 ms, with 120 ms to go 120,
        // and when overdue 0.
        const int wait_ms = static_cast<int>(std::clamp<int64_t>(next - mono_now_ms(), 0, 500));
        ok = read_line(fd, buffer, line, wait_ms);
        if (ok && !line.empty()) {
            auto notice = nlohmann::json::parse(line, nullptr, false);
            if (notice.is_object() && notice.contains("event"))
                inbox_.post({"notice", std::move(notice), mono_now_ms()});
        }
    }
    ::close(fd);
    return true;
}

void PlatformSource::body() {
    double pause = 1;
    bool warned = false;
    while (running()) {
        if (session()) {
            pause = 1;
            warned = false;
            if (running())
                svc::log(LOG_WARNING, "platform: %s closed; connecting again", socket_.c_str());
        } else if (!warned) {
            // One warning for each outage; warned is cleared when a session opens again.
            svc::log(LOG_WARNING, "platform: no morad at %s; trying again", socket_.c_str());
            warned = true;
        }
        if (!wait(pause))
            break;
        pause = std::min(pause * 2, 30.0);
    }
}

// ---- vehicle bus ----------------------------------------------------------------

namespace {

// DM1 is J1939's message of active trouble codes; session() decodes it apart from the other
// groups.
constexpr uint32_t kDm1 = 65226;

// The 29-bit identifier of a group as it went on the bus.
uint32_t j1939_id(const telk_j1939_message_t& m) {
    // Priority fills bits 26 to 28, the 18-bit group number bits 8 to 25 and the source the low
    // byte. Group 0xEA00 to 0x21 from 0xF9 at priority 6 gives 0x18EA21F9. From a PDU format of
    // 240 on, the low byte belongs to the group number and stays.
    uint32_t pgn = m.pgn & 0x3FFFF;
    if (((pgn >> 8) & 0xFF) < 240)  // PDU1: the low byte is the destination
        pgn = (pgn & 0x3FF00) | m.destination;
    return (static_cast<uint32_t>(m.priority & 7) << 26) | (pgn << 8) | m.source;
}

}  // namespace

BusSource::~BusSource() {
    // The thread decodes with db_, so it has to end before the database is freed.
    stop();
    telksig_db_free(db_);
}

bool BusSource::load(std::string& error) {
    if (telksig_db_new(&db_) != TELKSIG_OK || telksig_db_load_j1939(db_, 0) != TELKSIG_OK) {
        error = std::string("the J1939 catalogue cannot be read: ") + telksig_j1939_path();
        return false;
    }
    for (const std::string& f : settings_.dbc)
        if (telksig_db_load(db_, f.c_str(), 0) != TELKSIG_OK) {
            error = "DBC file " + f + " cannot be read";
            return false;
        }
    // Diagnostics of the database are logged but do not fail the load.
    for (size_t i = 0; i < telksig_db_diagnostic_count(db_); ++i)
        svc::log(LOG_WARNING, "%s", telksig_db_diagnostic(db_, i));
    std::vector<Obd2Poller::Pid> pids;
    for (BusSignal& wanted : settings_.signals) {
        // PIDs are decoded by the OBD-II functions, so they are not looked up in the database and
        // go to the poller instead.
        if (wanted.pid >= 0) {
            const uint8_t pid = static_cast<uint8_t>(wanted.pid);
            if (wanted.as.empty()) {
                // A PID's name and VSS path come with any decoding of it.
                const uint8_t zeros[8] = {};
                telksig_obd2_value v{};
                telksig_obd2_pid(pid, zeros, sizeof zeros, &v);
                wanted.as = v.vss && *v.vss ? v.vss : v.name ? v.name : "";
            }
            pids.push_back({pid, wanted.every, wanted.as});
            continue;
        }
        // The search stops at the first message that has a signal of this name; its VSS attribute
        // gives the record name when the plan sets none.
        const telksig_signal* found = nullptr;
        for (size_t m = 0; m < telksig_db_message_count(db_) && !found; ++m)
            found = telksig_message_signal_by_name(telksig_db_message(db_, m), wanted.name.c_str());
        if (!found) {
            error = "signal " + wanted.name + " is in neither the J1939 catalogue nor the DBC files";
            return false;
        }
        if (wanted.as.empty()) {
            const char* vss = telksig_signal_attribute(found, "VSS");
            wanted.as = vss && *vss ? vss : wanted.name;
        }
    }
    obd2_ = Obd2Poller(std::move(pids));
    return true;
}

BusSource::Obd2Link BusSource::obd2_link() {
    if (obd2_.empty())
        return Obd2Link::none;
    telk_mode modes[3];
    const int channel = settings_.obd2_channel;
    const int rc = telk_get_mode(&modes[0], &modes[1], &modes[2]);
    // A channel in CAN mode carries the requests as raw frames, one in OBD2 mode as whole
    // messages; in another mode the PIDs are not asked.
    if (rc == TELK_OK && modes[channel] == TELK_MODE_CAN)
        return Obd2Link::can;
    if (rc == TELK_OK && modes[channel] == TELK_MODE_OBD2)
        return Obd2Link::messages;
    // The flag is not cleared again, so the warning appears once for this object and not at every
    // session.
    if (!obd2_warned_) {
        if (rc == TELK_OK)
            svc::log(LOG_WARNING, "vehicle bus: OBD-II PIDs not asked: CAN channel %d is in J1939 mode "
                     "([bus] obd2_channel)", channel);
        else
            svc::log(LOG_WARNING, "vehicle bus: OBD-II PIDs not asked: the modes of the channels cannot be "
                     "read (0x%08x)", static_cast<unsigned>(rc));
    }
    obd2_warned_ = true;
    return Obd2Link::none;
}

void BusSource::ask_pids(Obd2Link link, int64_t now) {
    if (link == Obd2Link::none)
        return;
    const uint8_t channel = static_cast<uint8_t>(settings_.obd2_channel);
    for (const uint8_t pid : obd2_.due(now)) {
        int rc;
        if (link == Obd2Link::can) {
            telk_can_message_t frame = obd2_can_request(channel, pid);
            rc = telk_can_write(&frame);
        } else {
            telk_obd2_message_t message = obd2_message_request(channel, pid);
            rc = telk_obd2_write(&message);
        }
        // The poller is told of a request that was not sent, since no answer to it will come.
        if (rc != TELK_OK)
            obd2_.failed(pid, mono_now_ms());
    }
}

void BusSource::take_answer(const Obd2Answer& a, int64_t now) {
    std::string as;
    double value = 0;
    // An answer the poller does not accept posts nothing; otherwise it supplies the record's name
    // and the value.
    if (obd2_.answer(a, now, as, value))
        inbox_.post({"bus", {{as, value}}, now});
}

// One session on path; false when it could not be opened.
bool BusSource::session(const std::string& path) {
    std::string p = path;
    if (telk_init(&p[0]) != TELK_OK)
        return false;
    svc::log(LOG_INFO, "vehicle bus: reading %s", path.c_str());
    // On a device of its own the box's J1939 channel is set up here; through
    // telkd the bus-wide settings are the daemon's, and a refusal is fine.
    telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708);
    std::vector<telksig_value> values(64);
    std::vector<telksig_dtc> codes(64);
    // Empty at the start of each session, so the first DM1 is posted even when it lists no codes:
    // its text "[]" differs from "".
    std::string last_codes;
    // Read after telk_set_mode, because that call may change the mode this choice depends on.
    const Obd2Link obd2 = obd2_link();
    obd2_.restart(mono_now_ms());
    // The values of the plan's signals in a decoded frame, posted together.
    auto post = [&](uint32_t id, int extended, const uint8_t* data, size_t length, int64_t now) {
        size_t count = 0;
        // A decode that reports an error but still yielded values is used; it is dropped only when
        // there are none.
        if (telksig_decode(db_, id, extended, data, length, nullptr, values.data(), values.size(), &count) !=
                TELKSIG_OK &&
            count == 0)
            return;
        Sample s{"bus", nlohmann::json::object(), now};
        for (size_t i = 0; i < count; ++i) {
            const telksig_value& v = values[i];
            if (v.status != TELKSIG_VALUE_OK)
                continue;
            for (const BusSignal& wanted : settings_.signals)
                if (wanted.name == v.name)
                    s.values[wanted.as] = v.value;
        }
        if (!s.values.empty())
            inbox_.post(std::move(s));
    };
    int idle = 0;
    while (running()) {
        ask_pids(obd2, mono_now_ms());
        telk_j1939_message_t m;
        telk_can_message_t frame;
        const int rc = telk_j1939_read(&m);
        // Plain CAN frames (the messages of the plan's DBC files, and the
        // answers to the PIDs) on the channels not in J1939 mode.
        const int can_rc = telk_can_read(&frame);
        Obd2Answer answer;
        const int obd2_channel = settings_.obd2_channel;
        // A frame taken as an answer to a PID does not go on to the DBC decoding. Remote frames
        // carry no data and are left out as well.
        if (can_rc == TELK_OK && obd2 == Obd2Link::can && frame.channel == obd2_channel &&
            obd2_can_answer(frame, answer))
            take_answer(answer, mono_now_ms());
        else if (can_rc == TELK_OK && !frame.remote)
            post(frame.id, frame.extended, frame.data, static_cast<size_t>(std::clamp<int>(frame.length, 0, 8)),
                 mono_now_ms());
        telk_obd2_message_t message;
        const bool more_obd2 = obd2 == Obd2Link::messages && telk_obd2_read(&message) == TELK_OK;
        if (more_obd2 && message.channel == obd2_channel && obd2_message_answer(message, answer))
            take_answer(answer, mono_now_ms());
        if (rc == TELK_ERR_QUEUE_EMPTY) {
            // Something was read on another path, so the queues are emptied before the loop
            // sleeps.
            if (can_rc == TELK_OK || more_obd2)
                continue;
            // A controller that stays silent is asked whether it is there.
            if (++idle >= 50) {
                idle = 0;
                char version[24];
                if (telk_firmware_get_version(version) == TELK_ERR_TIMEOUT)
                    break;
            }
            if (!wait(0.1))
                break;
            continue;
        }
        if (rc != TELK_OK)
            break;
        idle = 0;
        const int64_t now = mono_now_ms();
        // A negative length would become a huge size_t, so it is held between 0 and 64 before the
        // conversion.
        const size_t length = static_cast<size_t>(std::clamp(m.length, 0, 64));
        if ((m.pgn & 0x3FFFF) == kDm1) {
            telksig_dm1 dm1;
            if (telksig_j1939_dm1(m.data, length, &dm1, codes.data(), codes.size()) == TELKSIG_OK) {
                nlohmann::json list = nlohmann::json::array();
                for (size_t i = 0; i < std::min(dm1.count, codes.size()); ++i)
                    list.push_back({{"spn", codes[i].spn}, {"fmi", codes[i].fmi}});
                // The lists are compared as text, so the same codes in another order count as a
                // change.
                if (list.dump() != last_codes) {
                    last_codes = list.dump();
                    inbox_.post({"trouble_codes", {{"codes", list}}, now});
                }
            }
            continue;
        }
        post(j1939_id(m), 1, m.data, length, now);
    }
    telk_deinit();
    return true;
}

void BusSource::body() {
    double pause = 1;
    bool warned = false;
    while (running()) {
        // The endpoint is tried first. The device gets its turn only when the endpoint is unset or
        // could not be opened, not when a session on it has ended.
        const bool had = (!settings_.endpoint.empty() && session(settings_.endpoint)) ||
                         (!settings_.device.empty() && session(settings_.device));
        if (had) {
            pause = 1;
            warned = false;
            if (running())
                svc::log(LOG_WARNING, "vehicle bus: the controller went away; opening it again");
        } else if (!warned) {
            svc::log(LOG_WARNING, "vehicle bus: neither %s nor %s answers; trying again",
                     settings_.endpoint.c_str(), settings_.device.c_str());
            warned = true;
        }
        if (!wait(pause))
            break;
        pause = std::min(pause * 2, 30.0);
    }
}

}  // namespace uplinkd
