// SPDX-License-Identifier: MIT
// NMEA sentences of a receiver's report (see report.h).
#include "report.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace gpssim {

namespace {

// A knot is 1.852 km/h, so 100 km/h becomes about 54.0 knots.
constexpr double kKnotsPerKmh = 1 / 1.852;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Room for 255 characters and the terminator. vsnprintf() cuts longer text, so a sentence body
    // built here has to stay below that.
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// "ddmm.mmmmm,N" / "dddmm.mmmmm,E", or ",," without a fix.
std::string angle(double degrees, int width, char positive, char negative, bool fix) {
    // This comma separates an empty value from an empty hemisphere letter; the caller's format
    // supplies the commas around it, so the field count does not change.
    if (!fix)
        return ",";
    // The sign moves into the hemisphere letter: -33.5 with width 2 becomes "3330.00000,S".
    double a = std::fabs(degrees);
    int whole = int(a);
    double minutes = (a - whole) * 60;
    // Rounding to 5 decimals may carry into a whole minute of 60.
    if (minutes >= 59.999995) {
        whole += 1;
        minutes = 0;
    }
    return format("%0*d%08.5f,%c", width, whole, minutes, degrees < 0 ? negative : positive);
}

struct Utc {
    std::string time;  // hhmmss.ss
    std::string date;  // ddmmyy
};

Utc utc(long long ms) {
    time_t seconds = time_t(ms / 1000);
    struct tm t;
    gmtime_r(&seconds, &t);
    // Hundredths are truncated, not rounded: 1987 ms gives second 01 and ".98".
    return {format("%02d%02d%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000 / 10)),
            format("%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100)};
}

// Tracked satellites in list order, at most 12 because GSA has twelve slots. GGA takes its count
// from the same list, so the two sentences agree.
std::vector<int> used(const Report& r) {
    std::vector<int> prns;
    if (r.fix)
        for (const SatelliteView& s : r.satellites)
            if (s.snr >= 0 && prns.size() < 12)
                prns.push_back(s.prn);
    return prns;
}

std::string gsv(const Report& r) {
    std::string out;
    const size_t n = r.satellites.size();
    // Four satellites fit a sentence, rounded up: 9 give (9 + 3) / 4 = 3 groups. An empty list
    // still yields one sentence, with a count of 00.
    const size_t groups = n == 0 ? 1 : (n + 3) / 4;
    for (size_t g = 0; g < groups; ++g) {
        std::string body = format("GPGSV,%zu,%zu,%02zu", groups, g + 1, n);
        for (size_t i = g * 4; i < n && i < g * 4 + 4; ++i) {
            const SatelliteView& s = r.satellites[i];
            body += format(",%02d,%02d,%03d,", s.prn, s.elevation, s.azimuth);
            // The comma is already written, so an untracked satellite keeps its SNR field, but
            // empty.
            if (s.snr >= 0)
                body += format("%02d", s.snr);
        }
        out += sentence(body);
    }
    return out;
}

const char* antenna_text(Antenna a) {
    switch (a) {
    case Antenna::ok: return "OK";
    case Antenna::open: return "OPEN";
    case Antenna::short_circuit: return "SHORT";
    default: return nullptr;
    }
}

}  // namespace

std::string sentence(const std::string& body) {
    unsigned sum = 0;
    // The checksum leaves out '$' and '*'. The cast keeps a negative char from setting the upper
    // bits of sum, which would print more than two digits.
    for (char c : body)
        sum ^= uint8_t(c);
    return "$" + body + format("*%02X\r\n", sum);
}

std::string epoch_sentences(const Report& r) {
    const Utc when = utc(r.utc_ms);
    const std::vector<int> prns = used(r);
    const std::string lat = angle(r.latitude, 2, 'N', 'S', r.fix);
    const std::string lon = angle(r.longitude, 3, 'E', 'W', r.fix);
    const double knots = r.speed_kmh * kKnotsPerKmh;
    std::string out;
    if (r.fix)
        out += sentence(format("GPGGA,%s,%s,%s,1,%02zu,0.9,%.1f,M,47.0,M,,", when.time.c_str(), lat.c_str(),
                               lon.c_str(), prns.size(), r.altitude));
    else
        out += sentence(format("GPGGA,%s,,,,,0,00,99.9,,M,,M,,", when.time.c_str()));
    // RMC goes out without a fix too: time and date stay, the position fields are empty, and V and
    // N mark it as invalid.
    out += sentence(format("GPRMC,%s,%c,%s,%s,%.3f,%.1f,%s,,,%c", when.time.c_str(), r.fix ? 'A' : 'V', lat.c_str(),
                           lon.c_str(), r.fix ? knots : 0.0, r.fix ? r.course : 0.0, when.date.c_str(),
                           r.fix ? 'A' : 'N'));
    if (r.fix)
        out += sentence(format("GPVTG,%.1f,T,,M,%.3f,N,%.3f,K,A", r.course, knots, r.speed_kmh));
    else
        out += sentence("GPVTG,,T,,M,,N,,K,N");
    std::string gsa = format("GPGSA,A,%d", r.fix ? 3 : 1);
    // Unused slots still need their commas: 5 satellites are followed by 7 empty fields.
    for (size_t i = 0; i < 12; ++i)
        gsa += i < prns.size() ? format(",%02d", prns[i]) : std::string(",");
    gsa += r.fix ? ",1.6,0.9,1.3" : ",99.9,99.9,99.9";
    out += sentence(gsa);
    out += gsv(r);
    if (const char* a = antenna_text(r.antenna))
        out += sentence(std::string("GPTXT,01,01,02,ANTSTATUS=") + a);
    return out;
}

}  // namespace gpssim
