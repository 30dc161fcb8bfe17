// SPDX-License-Identifier: MIT
// Fuzz target: the GPS library's sentence reader and receiver state.
//
// The input is fed to a decoder as bytes from a receiver, in two reads
// split where its first byte says. Every sentence the reader passes on
// must carry a checksum that holds and fit the sentence limit; the state it
// ends with must be the state that the passed sentences alone produce (so
// nothing reaches a getter from a sentence whose checksum failed), and
// every value in it must lie in its documented range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

void collect(void* out, const char* sentence) {
    const size_t n = std::strlen(sentence);
    require(n >= 7 && n <= GPS_SENTENCE_MAX + 2 && sentence[n - 2] == '\r' && sentence[n - 1] == '\n');
    require(gps::checksum_holds(sentence, n - 2));
    static_cast<std::string*>(out)->append(sentence, n);
}

bool same_satellites(const gps::Satellites& a, const gps::Satellites& b) {
    return a.count() == b.count() && std::memcmp(a.list(), b.list(), a.count() * sizeof(gps_satellite_t)) == 0;
}

void check_ranges(const gps::ReceiverState& s) {
    const int fix = s.fix();
    require(fix == GPS_FIX_NONE || fix == GPS_FIX_2D || fix == GPS_FIX_3D);
    gps_location_t at;
    if (s.location(&at))
        require(std::fabs(at.latitude) <= 90 && std::fabs(at.longitude) <= 180 && std::isfinite(at.altitude));
    gps_utc_time_t t;
    if (s.utc_time(&t))
        require(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 && t.minute < 60 &&
                t.second <= 60);
    require(s.antenna() >= GPS_ANTENNA_UNKNOWN && s.antenna() <= GPS_ANTENNA_SHORT);
    const gps::Satellites& sats = s.satellites();
    require(sats.count() <= gps::Satellites::kMaxInView);
    for (size_t i = 0; i < sats.count(); ++i) {
        const gps_satellite_t& v = sats.list()[i];
        require(v.prn >= 1 && v.system >= GPS_SYSTEM_UNKNOWN && v.system <= GPS_SYSTEM_SBAS);
        require(v.snr == GPS_VALUE_NONE || (v.snr >= 0 && v.snr <= 99));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string passed;
    gps::Decoder decoder(&collect, &passed);
    const size_t split = size > 0 ? data[0] % (size + 1) : 0;
    decoder.feed(reinterpret_cast<const char*>(data), split);
    decoder.feed(reinterpret_cast<const char*>(data) + split, size - split);
    check_ranges(decoder.state());

    gps::Decoder clean;
    clean.feed(passed.data(), passed.size());
    const gps::ReceiverState& a = decoder.state();
    const gps::ReceiverState& b = clean.state();
    require(a.fix() == b.fix() && a.antenna() == b.antenna());
    gps_location_t la{}, lb{};
    require(a.location(&la) == b.location(&lb) && std::memcmp(&la, &lb, sizeof la) == 0);
    gps_utc_time_t ta{}, tb{};
    require(a.utc_time(&ta) == b.utc_time(&tb) && std::memcmp(&ta, &tb, sizeof ta) == 0);
    require(same_satellites(a.satellites(), b.satellites()));
    return 0;
}
