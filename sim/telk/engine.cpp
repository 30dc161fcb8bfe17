// SPDX-License-Identifier: MIT
// The built-in engine's values, groups and OBD-II answers.
#include "engine.h"

#include <cmath>

#include "controller_choices.h"

namespace telksim {
namespace {

constexpr double kPi = 3.14159265358979323846;

j1939::Group group(uint8_t priority, uint32_t pgn, Bytes data) {
    j1939::Group g;
    g.priority = priority;
    g.pgn = pgn;
    g.source = choice::kEngineAddress;
    g.data = std::move(data);
    return g;
}

uint8_t lo(unsigned v) { return uint8_t(v & 0xFF); }
uint8_t hi(unsigned v) { return uint8_t((v >> 8) & 0xFF); }

}  // namespace

void Engine::drive(const EngineValues& v) {
    std::lock_guard<std::mutex> g(m);
    driven_ = true;
    driven_values_ = v;
}

void Engine::set_trouble_codes(std::vector<TroubleCode> codes) {
    std::lock_guard<std::mutex> g(m);
    codes_ = std::move(codes);
}

bool Engine::driven() const {
    std::lock_guard<std::mutex> g(m);
    return driven_;
}

EngineValues Engine::values(Clock::time_point now) const {
    {
        std::lock_guard<std::mutex> g(m);
        if (driven_)
            return driven_values_;
    }
    double t = std::chrono::duration<double>(now - start).count();
    EngineValues v;
    // A car driving through town: engine speed and pedal swing on a 20 s
    // cycle, road speed on a 30 s one; the coolant warms up over two minutes.
    v.pedal_percent = 25 + 20 * std::sin(2 * kPi * t / 20);
    v.rpm = 1400 + 700 * std::sin(2 * kPi * t / 20);
    v.speed_kmh = 55 + 25 * std::sin(2 * kPi * t / 30);
    v.coolant_c = 60 + static_cast<int>(std::fmin(30.0, t / 4));
    v.fuel_c = 40 + static_cast<int>(std::fmin(10.0, t / 12));
    v.total_fuel_l = 12345.0 + t * 0.05;
    return v;
}

j1939::Group Engine::eec1(const EngineValues& v) const {
    unsigned rpm = static_cast<unsigned>(v.rpm * 8);  // 0.125 rpm per bit
    uint8_t torque = uint8_t(125 + v.pedal_percent);  // percent, offset -125
    return group(3, 0xF004, {0xF1, torque, torque, lo(rpm), hi(rpm), choice::kEngineAddress, 0xFF, 0xFF});
}

j1939::Group Engine::eec2(const EngineValues& v) const {
    uint8_t pedal = uint8_t(v.pedal_percent / 0.4);  // 0.4 % per bit
    uint8_t load = uint8_t(v.pedal_percent * 0.8 / 1.0);
    return group(3, 0xF003, {0xFF, pedal, load, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

j1939::Group Engine::et1(const EngineValues& v) const {
    // Coolant and fuel temperature with an offset of -40 degrees C; oil
    // temperature at 0.03125 degrees per bit with an offset of -273.
    unsigned oil = static_cast<unsigned>((v.coolant_c + 5 + 273) / 0.03125);
    return group(6, 0xFEEE, {uint8_t(v.coolant_c + 40), uint8_t(v.fuel_c + 40), lo(oil), hi(oil), 0xFF, 0xFF,
                             0xFF, 0xFF});
}

j1939::Group Engine::lfc(const EngineValues& v) const {
    unsigned total = static_cast<unsigned>(v.total_fuel_l * 2);  // 0.5 L per bit
    unsigned trip = static_cast<unsigned>((v.total_fuel_l - 12000.0) * 2);
    return group(6, 0xFEE9, {lo(trip), hi(trip), uint8_t(trip >> 16), uint8_t(trip >> 24), lo(total), hi(total),
                             uint8_t(total >> 16), uint8_t(total >> 24)});
}

j1939::Group Engine::tco1(const EngineValues& v) const {
    unsigned speed = static_cast<unsigned>(v.speed_kmh * 256);  // 1/256 km/h per bit
    return group(3, 0xFE6C, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, lo(speed), hi(speed)});
}

j1939::Group Engine::dm1(bool two_codes) const {
    // Lamp byte 0x40: malfunction indicator on. A trouble code is SPN (19
    // bits), FMI (5 bits), conversion method and occurrence count (7 bits).
    // SPN 100 (oil pressure) FMI 3, OC 5, CM 1; SPN 110 (coolant) FMI 0, OC 2.
    Bytes d = {0x40, 0xFF, 0x64, 0x00, 0x03, 0x85};
    if (two_codes) {
        d.insert(d.end(), {0x6E, 0x00, 0x00, 0x82});
    } else {
        d.insert(d.end(), {0xFF, 0xFF});
    }
    return group(6, 0xFECA, std::move(d));
}

j1939::Group Engine::ccvs1(const EngineValues& v) const {
    unsigned speed = static_cast<unsigned>(v.speed_kmh * 256 + 0.5);  // 1/256 km/h per bit
    return group(6, 0xFEF1, {0xFF, lo(speed), hi(speed), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

j1939::Group Engine::dm1_of(const std::vector<TroubleCode>& codes) {
    // Lamp byte: malfunction indicator on while a code is active. Each code
    // is SPN (19 bits), FMI (5 bits), conversion method 0 and occurrence
    // count (7 bits); no code at all travels as SPN 0, FMI 0.
    Bytes d = {uint8_t(codes.empty() ? 0x00 : 0x40), 0xFF};
    for (const TroubleCode& c : codes)
        d.insert(d.end(), {lo(c.spn), hi(c.spn), uint8_t(((c.spn >> 11) & 0xE0) | (c.fmi & 0x1F)),
                           uint8_t(c.occurrences & 0x7F)});
    if (codes.empty())
        d.insert(d.end(), {0x00, 0x00, 0x00, 0x00});
    if (d.size() < 8)
        d.resize(8, 0xFF);
    return group(6, 0xFECA, std::move(d));
}

j1939::Group Engine::dm1_now(unsigned turn) const {
    std::lock_guard<std::mutex> g(m);
    return driven_ ? dm1_of(codes_) : dm1(turn % 2 == 1);
}

std::vector<j1939::Group> Engine::due(unsigned tick, Clock::time_point now) const {
    EngineValues v = values(now);
    std::vector<j1939::Group> groups = {eec1(v), eec2(v), tco1(v)};
    if (driven())
        groups.push_back(ccvs1(v));
    if (tick % choice::kEngineSlowTicks == 0) {
        groups.push_back(et1(v));
        groups.push_back(lfc(v));
    }
    if (tick % choice::kEngineDm1Ticks == 0)
        groups.push_back(dm1_now(tick / choice::kEngineDm1Ticks));
    return groups;
}

bool Engine::answer(uint32_t pgn, Clock::time_point now, j1939::Group* out) const {
    EngineValues v = values(now);
    switch (pgn) {
    case 0xF004: *out = eec1(v); return true;
    case 0xF003: *out = eec2(v); return true;
    case 0xFEEE: *out = et1(v); return true;
    case 0xFEE9: *out = lfc(v); return true;
    case 0xFE6C: *out = tco1(v); return true;
    case 0xFECA: *out = dm1_now(0); return true;
    case 0xFEF1:
        if (!driven())
            return false;
        *out = ccvs1(v);
        return true;
    default: return false;
    }
}

EngineValues idle_values() {
    EngineValues v;
    v.rpm = choice::kIdleRpm;
    v.speed_kmh = choice::kIdleSpeedKmh;
    v.coolant_c = choice::kIdleCoolantC;
    v.fuel_c = 40;
    return v;
}

bool obd2_answer(const CanFrame& request, const EngineValues& v, CanFrame* answer) {
    uint32_t reply_id;
    if (!request.extended && (request.id == 0x7DF || request.id == 0x7E0))
        reply_id = 0x7E8;
    else if (request.extended && (request.id == 0x18DB33F1 || request.id == 0x18DA10F1))
        reply_id = 0x18DAF110;
    else
        return false;
    const Bytes& d = request.data;
    // Single frame of at least two bytes: service 0x01 and the PID.
    if (request.remote || d.size() < 3 || d[0] < 2 || d[0] > 7 || d[1] != 0x01)
        return false;
    Bytes out;
    switch (d[2]) {
    case 0x00:  // supported PIDs 0x01-0x20: 0x05, 0x0C, 0x0D
        out = {0x06, 0x41, 0x00, 0x08, 0x18, 0x00, 0x00};
        break;
    case 0x05:  // coolant temperature, offset -40
        out = {0x03, 0x41, 0x05, uint8_t(v.coolant_c + 40)};
        break;
    case 0x0C: {  // engine speed, 0.25 rpm per bit
        unsigned q = static_cast<unsigned>(v.rpm * 4);
        out = {0x04, 0x41, 0x0C, hi(q), lo(q)};
        break;
    }
    case 0x0D:  // vehicle speed, km/h
        out = {0x03, 0x41, 0x0D, uint8_t(v.speed_kmh)};
        break;
    default:
        return false;
    }
    out.resize(8, 0x00);
    answer->channel = request.channel;
    answer->id = reply_id;
    answer->extended = request.extended;
    answer->remote = false;
    answer->data = std::move(out);
    return true;
}

}  // namespace telksim
