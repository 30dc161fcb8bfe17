// SPDX-License-Identifier: MIT
#include "settings_in_force.h"

#include <cstring>

#include "request.h"

namespace {

using Step = SettingsInForce::Step;

// The request that empties a group, in group order; length 0: the group is
// one setting, which its next request replaces.
struct ClearRequest {
    unsigned char bytes[4];
    int length;
};
constexpr unsigned char kCodeA = telkreq::kJ1708ClearConfirmation[0];
constexpr unsigned char kCodeB = telkreq::kJ1708ClearConfirmation[1];
constexpr unsigned char kCodeC = telkreq::kJ1708ClearConfirmation[2];
const ClearRequest kClear[SettingsInForce::kGroupCount] = {
    {{}, 0},                              // mode bytes
    {{}, 0},           {{}, 0},           // bit rate, channels 0 and 1
    {{0xA4, 0}, 2},    {{0xA4, 1}, 2},    // CAN filter slots
    {{0xE9, 0}, 2},    {{0xE9, 1}, 2},    // J1939 PGN lists
    {{0xEA, 0}, 2},    {{0xEA, 1}, 2},    // OBD-II filter values
    {{0xA3, kCodeA, kCodeB, kCodeC}, 4},  // J1708 MIDs
    {{0xEB}, 1},                          // J1587 PIDs
    {{}, 0},           {{}, 0},           // J1939 address and NAME
};

}  // namespace

Step SettingsInForce::make_step(const unsigned char* request, int length, int reply) {
    Step s = {};
    s.length = length < kMaxRequest ? length : kMaxRequest;
    std::memcpy(s.bytes, request, size_t(s.length));
    s.reply = reply;
    return s;
}

void SettingsInForce::keep(int group, uint32_t key, const unsigned char* request, int length, int reply) {
    if (group < 0 || group >= kGroupCount || length < 1 || length > kMaxRequest)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    kept_[{group, key}] = make_step(request, length, reply);
    changed_[group] = true;
}

void SettingsInForce::drop(int group, uint32_t key) {
    if (group < 0 || group >= kGroupCount)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    kept_.erase({group, key});
    changed_[group] = true;
}

void SettingsInForce::clear(int group) {
    if (group < 0 || group >= kGroupCount)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    kept_.erase(kept_.lower_bound({group, 0}), kept_.lower_bound({group + 1, 0}));
    changed_[group] = true;
}

void SettingsInForce::replay(std::vector<Step>& out) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto entry = kept_.begin();
    for (int group = 0; group < kGroupCount; ++group) {
        const ClearRequest& c = kClear[group];
        if (changed_[group] && c.length > 0)
            out.push_back(make_step(c.bytes, c.length, telkreq::kStatusReply));
        for (; entry != kept_.end() && entry->first.first == group; ++entry)
            out.push_back(entry->second);
    }
}
