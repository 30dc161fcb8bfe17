// SPDX-License-Identifier: MIT
// The GPS receiver: once a second of scenario time an epoch for the
// vehicle's position along the route (the distance driven), its speed as
// the speed over ground, UTC from the scenario's start; no fix in the
// scenario's intervals without one, the antenna's state as it changes. Or a
// recorded NMEA log replayed at the scenario's pace instead.
#include <cmath>

#include "box.h"
#include "nmea_log.h"
#include "route.h"

namespace boxsim {

namespace {

// The sky as the receiver sees it: satellites at fixed places that drift
// slowly, their signal strength with a little noise from the seeded
// generator.
struct Sky {
    struct Satellite {
        int prn, elevation, azimuth, strength;
    };
    static constexpr Satellite kSatellites[] = {
        {2, 71, 112, 44}, {5, 48, 254, 41}, {12, 33, 47, 38}, {15, 62, 300, 43},
        {18, 21, 160, 34}, {24, 14, 205, 30}, {25, 39, 78, 39}, {29, 8, 330, 27},
    };

    std::vector<gpssim::SatelliteView> view(double t, bool tracked, std::mt19937& random) const {
        std::uniform_int_distribution<int> noise(-2, 2);
        std::vector<gpssim::SatelliteView> out;
        for (const Satellite& s : kSatellites) {
            gpssim::SatelliteView v;
            v.prn = s.prn;
            v.elevation = s.elevation;
            v.azimuth = (s.azimuth + int(t / 240)) % 360;  // a degree every four minutes
            v.snr = tracked ? s.strength + noise(random) : -1;
            out.push_back(v);
        }
        return out;
    }
};

constexpr Sky::Satellite Sky::kSatellites[];

class Receiver : public Driver {
public:
    Receiver(const Scenario& s, gpssim::Receiver& receiver, const EventLog& log, std::mt19937& random)
        : s(s), receiver(receiver), log(log), random(random), route(s.route),
          antenna_cue(s.antenna, [](const AntennaChange& a) { return a.at; }) {
        if (!s.nmea.empty())
            gpssim::load_log(s.nmea, &epochs);
    }

    void step(const Moment& now) override {
        antenna_cue.until(now.t, [&](const AntennaChange& a) {
            antenna = a.state;
            log.say(now.t, std::string("antenna ") + antenna_name(a.state));
        });
        if (!s.nmea.empty()) {
            replay(now.t);
            return;
        }
        if (now.step % kStepsPerEpoch != 0)
            return;
        bool fix = !s.route.empty();
        for (const Interval& i : s.no_fix)
            fix = fix && !i.holds(now.t);
        if (fix != had_fix || now.step == 0)
            log.say(now.t, fix ? "receiver has a fix" : "receiver without a fix");
        had_fix = fix;
        gpssim::Report r;
        r.utc_ms = s.start_utc_ms + static_cast<long long>(std::llround(now.t * 1000));
        r.fix = fix;
        double course = 0;
        const LatLon at = route.at(now.distance_m, &course);
        r.latitude = at.latitude;
        r.longitude = at.longitude;
        r.altitude = s.altitude;
        r.speed_kmh = now.speed_kmh;
        r.course = course;
        r.antenna = antenna;
        r.satellites = sky.view(now.t, fix, random);
        receiver.send_epoch(gpssim::epoch_sentences(r));
    }

private:
    // The log's epochs at their recorded gaps, on the scenario's clock.
    void replay(double t) {
        while (next < epochs.size() && next_at <= t) {
            receiver.send_epoch(epochs[next].bytes);
            if (next + 1 < epochs.size())
                next_at += gpssim::epoch_gap_ms(epochs[next], epochs[next + 1]) / 1000.0;
            ++next;
        }
    }

    const Scenario& s;
    gpssim::Receiver& receiver;
    const EventLog& log;
    std::mt19937& random;
    Route route;
    Sky sky;
    Cue<AntennaChange> antenna_cue;
    gpssim::Antenna antenna = gpssim::Antenna::unreported;
    bool had_fix = false;
    std::vector<gpssim::Epoch> epochs;
    size_t next = 0;
    double next_at = 0;
};

}  // namespace

std::unique_ptr<Driver> receiver_driver(const Scenario& s, gpssim::Receiver& receiver, const EventLog& log,
                                        std::mt19937& random) {
    return std::make_unique<Receiver>(s, receiver, log, random);
}

}  // namespace boxsim
