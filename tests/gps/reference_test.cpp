// SPDX-License-Identifier: MIT
// The recorded logs of real receivers through the decoder, against the
// reference reports that come with them (each .chk file echoes the
// sentences the reference decoder accepted, each followed by its JSON
// reports). After every epoch, the fix, position, altitude, time and
// satellite counts the decoder holds must agree with the last report of
// that epoch.
//
// Where the two rightly differ:
// - The reference counts a satellite once per signal (a dual-band receiver
//   reports most satellites twice); the library counts satellites, so the
//   comparison counts the distinct satellites of the reference's list.
// - Satellites are compared per constellation the reference lists.
// - The fix dimension follows different rules (the reference reports 3D
//   wherever GGA gives an altitude, even when GSA says 2D), so the fix is
//   compared as present or absent.
// - Times are compared in epochs with a fix, to the second: without a fix
//   the reference keeps earlier times where receivers send implausible
//   dates, and it moves dates from before a GPS week-number roll-over
//   forward by 1024 weeks, while the library reports the receiver's date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decoder.h"
#include "nmea_log.h"

namespace {

const std::string kDir = std::string(TELK_DATA_DIR) + "/nmea/";

// The number after "key": in a flat JSON report; false when absent.
bool number(const std::string& json, const char* key, double* value, size_t from = 0) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k, from);
    if (at == std::string::npos)
        return false;
    *value = std::strtod(json.c_str() + at + k.size(), nullptr);
    return true;
}

struct Reference {
    bool has_tpv = false;
    std::string tpv;
    bool has_sky = false;
    std::map<int, std::set<int>> satellites;  // gnssid -> svids
};

// The reference's constellation numbers, as the library's.
int library_system(int gnssid) {
    static const std::map<int, int> kSystems = {
        {0, GPS_SYSTEM_GPS}, {1, GPS_SYSTEM_SBAS}, {2, GPS_SYSTEM_GALILEO}, {3, GPS_SYSTEM_BEIDOU},
        {5, GPS_SYSTEM_QZSS}, {6, GPS_SYSTEM_GLONASS}, {7, GPS_SYSTEM_NAVIC},
    };
    auto it = kSystems.find(gnssid);
    return it == kSystems.end() ? -1 : it->second;
}

void take_report(const std::string& json, Reference* r) {
    if (json.find("\"class\":\"TPV\"") != std::string::npos) {
        r->has_tpv = true;
        r->tpv = json;
    } else if (json.find("\"class\":\"SKY\"") != std::string::npos &&
               json.find("\"satellites\":[") != std::string::npos) {
        r->has_sky = true;
        r->satellites.clear();
        for (size_t at = json.find("{\"PRN\""); at != std::string::npos; at = json.find("{\"PRN\"", at + 1)) {
            double gnssid, svid;
            if (number(json, "gnssid", &gnssid, at) && number(json, "svid", &svid, at))
                r->satellites[static_cast<int>(gnssid)].insert(static_cast<int>(svid));
        }
    }
}

class Comparison {
public:
    explicit Comparison(const std::string& log) : log_(log) {}

    // Checks the decoder against the epoch's last reports.
    void compare(const gps::ReceiverState& s, const Reference& r, long epoch_time) {
        if (!r.has_tpv && !r.has_sky)
            return;
        ++epochs_;
        const std::string where = log_ + " epoch " + std::to_string(epoch_time) + ": ";
        double mode = 0;
        if (r.has_tpv && number(r.tpv, "mode", &mode) && mode >= 1) {
            const bool fix = mode >= 2;
            EXPECT_EQ(s.fix() != GPS_FIX_NONE, fix) << where << r.tpv;
            double lat, lon, alt;
            gps_location_t at{};
            if (fix && number(r.tpv, "lat", &lat) && number(r.tpv, "lon", &lon)) {
                ASSERT_TRUE(s.location(&at)) << where;
                EXPECT_NEAR(at.latitude, lat, 1e-8) << where;
                EXPECT_NEAR(at.longitude, lon, 1e-8) << where;
                ++positions_;
            }
            if (fix && mode == 3 && number(r.tpv, "altMSL", &alt)) {
                EXPECT_NEAR(at.altitude, alt, 1e-3) << where;
            }
            const size_t t = r.tpv.find("\"time\":\"");
            gps_utc_time_t u{};
            if (fix && t != std::string::npos && s.utc_time(&u)) {
                char mine[32];
                std::snprintf(mine, sizeof mine, "%04u-%02u-%02uT%02u:%02u:%02u", u.year, u.month, u.day, u.hour,
                              u.minute, u.second);
                EXPECT_EQ(r.tpv.substr(t + 8, 19), mine) << where;
                ++times_;
            }
        }
        if (r.has_sky) {
            for (const auto& [gnssid, svids] : r.satellites) {
                int mine = 0;
                for (size_t i = 0; i < s.satellites().count(); ++i)
                    mine += s.satellites().list()[i].system == library_system(gnssid);
                EXPECT_EQ(mine, static_cast<int>(svids.size())) << where << "constellation " << gnssid;
            }
            ++skies_;
        }
    }

    int epochs_ = 0, positions_ = 0, times_ = 0, skies_ = 0;

private:
    std::string log_;
};

class ReferenceLog : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceLog, AgreesWithTheReferenceAfterEachEpoch) {
    std::ifstream in(kDir + GetParam() + ".chk", std::ios::binary);
    if (!in)
        GTEST_SKIP() << "recordings not found in " << kDir;
    gps::Decoder decoder;
    Comparison check(GetParam());
    Reference reference;
    long epoch_time = -1;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '{') {
            take_report(line, &reference);
            continue;
        }
        const long t = gpssim::sentence_time(line);
        if (t >= 0 && t != epoch_time) {
            check.compare(decoder.state(), reference, epoch_time);
            reference = Reference{};
            epoch_time = t;
        }
        line += "\r\n";
        decoder.feed(line.data(), line.size());
    }
    check.compare(decoder.state(), reference, epoch_time);
    EXPECT_GT(check.epochs_, 0);
    std::printf("%s: %d epochs, %d positions, %d times, %d satellite lists compared\n", GetParam(), check.epochs_,
                check.positions_, check.times_, check.skies_);
}

INSTANTIATE_TEST_SUITE_P(Receivers, ReferenceLog,
                         ::testing::Values("bu353-glonass.log", "bu353s4.log", "gp-320fw-2019-04-07-coldboot.log",
                                           "mt3339.log", "nmea-rtk.log", "quectel-eg25-g.log", "telit-pls83-w.log",
                                           "ublox-zed-f9p-nmea.log"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The damaged cold-boot log as the receiver sent it, NUL bytes, merged and
// cut lines included: the sentences that pass are exactly those the
// reference accepted, and the last good position is the one used.
TEST(DamagedLog, DamagedSentencesSkippedGoodOnesUsed) {
    const std::string name = kDir + "gp-320fw-2019-04-07-coldboot.log";
    std::ifstream chk(name + ".chk", std::ios::binary);
    std::vector<gpssim::Epoch> epochs;  // the log without its comment lines
    if (!chk || !gpssim::load_log(name, &epochs))
        GTEST_SKIP() << "recordings not found in " << kDir;
    std::vector<std::string> accepted;
    std::string line;
    while (std::getline(chk, line))
        if (!line.empty() && line[0] == '$')
            accepted.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1) + "\r\n");

    std::string bytes;
    for (const gpssim::Epoch& e : epochs)
        bytes += e.bytes;
    std::vector<std::string> passed;
    gps::Decoder decoder([](void* out, const char* s) { static_cast<std::vector<std::string>*>(out)->push_back(s); },
                         &passed);
    decoder.feed(bytes.data(), bytes.size());
    EXPECT_EQ(passed, accepted);
    EXPECT_GT(decoder.reader().dropped(), 30u);
    gps_location_t at;
    ASSERT_TRUE(decoder.state().location(&at));
    EXPECT_NEAR(at.latitude, 48.149988333, 1e-8);
    EXPECT_NEAR(at.longitude, 11.584663333, 1e-8);
}

}  // namespace
