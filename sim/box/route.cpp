// SPDX-License-Identifier: MIT
// Route geometry and GPX tracks (see route.h).
#include "route.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace boxsim {

namespace {

// Turns a track into a position and heading for a distance driven. read_gpx() searches the text
// for point tags without a full XML parser and reads their coordinates with attribute(). A Route
// adds up the leg lengths once, when it is built, and at() then finds the leg for a distance and
// interpolates on it.
constexpr double kEarthRadiusM = 6371000.0;
constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180; }

// The value of attribute `name` in the tag text, or NaN.
double attribute(const std::string& tag, const char* name) {
    // The leading space keeps "lat" from matching the end of a longer attribute name such as
    // "flat".
    const std::string key = std::string(" ") + name + "=";
    size_t at = tag.find(key);
    if (at == std::string::npos || at + key.size() >= tag.size())
        return NAN;
    const char quote = tag[at + key.size()];
    if (quote != '"' && quote != '\'')
        return NAN;
    const char* start = tag.c_str() + at + key.size() + 1;
    char* end;
    double v = std::strtod(start, &end);
    // The number must run right up to the closing quote: "48.1" is taken, while "48.1x" and an
    // empty value give NaN.
    return end != start && *end == quote ? v : NAN;
}

}  // namespace

// The haversine formula on a sphere, which stays accurate for points close together. One degree of
// latitude gives about 111195 m.
double distance_m(const LatLon& a, const LatLon& b) {
    const double dlat = radians(b.latitude - a.latitude);
    const double dlon = radians(b.longitude - a.longitude);
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) * std::sin(dlon / 2) *
                         std::sin(dlon / 2);
    // Rounding can lift h just above 1 for opposite points, and asin would then return NaN.
    return 2 * kEarthRadiusM * std::asin(std::sqrt(std::fmin(1.0, h)));
}

double bearing_deg(const LatLon& a, const LatLon& b) {
    const double y = std::sin(radians(b.longitude - a.longitude)) * std::cos(radians(b.latitude));
    const double x = std::cos(radians(a.latitude)) * std::sin(radians(b.latitude)) -
                     std::sin(radians(a.latitude)) * std::cos(radians(b.latitude)) *
                         std::cos(radians(b.longitude - a.longitude));
    double deg = std::atan2(y, x) * 180 / kPi;
    // atan2 counts west as negative: due west is -90 and becomes 270.
    return deg < 0 ? deg + 360 : deg;
}

// from_start gets one entry per point, starts at 0 and never falls: legs of 100 m and 50 m give 0,
// 100, 150.
Route::Route(std::vector<LatLon> p) : points(std::move(p)) {
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            total += distance_m(points[i - 1], points[i]);
        from_start.push_back(total);
    }
}

LatLon Route::at(double metres, double* course) const {
    *course = 0;
    if (points.empty())
        return {0, 0};
    for (size_t i = 1; i < points.size(); ++i) {
        const double leg = from_start[i] - from_start[i - 1];
        // The first leg that ends at or beyond the distance is taken, and the last one also serves
        // any distance past the end. With points at 0, 100 and 150 m, 120 m is on the second leg
        // at 20 / 50 = 0.4 of its length.
        if (metres <= from_start[i] || i + 1 == points.size()) {
            const LatLon& a = points[i - 1];
            const LatLon& b = points[i];
            *course = bearing_deg(a, b);
            // Legs are short: a straight line in degrees is the great circle
            // to well within a metre.
            double f = leg > 0 ? (metres - from_start[i - 1]) / leg : 1;
            // Holds a negative distance at the start and one past the end at the last point.
            f = std::fmax(0.0, std::fmin(1.0, f));
            return {a.latitude + (b.latitude - a.latitude) * f, a.longitude + (b.longitude - a.longitude) * f};
        }
    }
    // Reached only with a single point, which has no leg and so keeps heading 0.
    return points.back();
}

bool read_gpx(const std::string& path, std::vector<LatLon>* points, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string gpx = text.str();
    // Collected apart, so that *points is left as it was on any failure.
    std::vector<LatLon> found;
    for (size_t at = 0; (at = gpx.find('<', at)) != std::string::npos; ++at) {
        if (gpx.compare(at, 7, "<trkpt ") != 0 && gpx.compare(at, 7, "<rtept ") != 0)
            continue;
        const size_t end = gpx.find('>', at);
        const std::string tag = gpx.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const double lat = attribute(tag, "lat"), lon = attribute(tag, "lon");
        // Written as a negation so that the NaN of a missing or malformed attribute is refused
        // too.
        if (!(std::fabs(lat) <= 90 && std::fabs(lon) <= 180)) {
            *why = path + ": a track point without a valid lat and lon";
            return false;
        }
        found.push_back({lat, lon});
    }
    if (found.size() < 2) {
        *why = path + ": fewer than two track points";
        return false;
    }
    *points = std::move(found);
    return true;
}

}  // namespace boxsim
