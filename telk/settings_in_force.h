// SPDX-License-Identifier: MIT
// SettingsInForce: what the application has put in force on the controller
// (mode bytes, bit rates and listen-only, filter slots, the PGN, OBD-II,
// J1708 and J1587 lists, the J1939 address and NAME), kept as the requests
// that set it, so that the link can put all of it in force again when the
// controller has lost it: after a reboot, a reset or a reconnection the
// controller is back in its defaults.
//
// Operations record a setting once the controller took it (a status reply
// of 0, or a reply-less request queued); nothing the controller refused or
// left unanswered is kept. Any thread may record; the link thread reads.
#ifndef TELK_SETTINGS_IN_FORCE_H
#define TELK_SETTINGS_IN_FORCE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class SettingsInForce {
public:
    // What a request sets, in the order a replay puts it back: the mode
    // bytes first (they decide what the channels carry), then bit rates,
    // filters and lists, then the J1939 address. Per-channel groups take
    // the channel added to their first value (kPgns + 1: channel 1).
    enum Group {
        kModes,
        kBitRate,
        kCanSlots = kBitRate + 2,
        kPgns = kCanSlots + 2,
        kObd2Values = kPgns + 2,
        kJ1708Mids = kObd2Values + 2,
        kJ1587Pids,
        kJ1939Config,
        kGroupCount = kJ1939Config + 2
    };

    // Longest request kept (a filter slot, the address and NAME).
    static constexpr int kMaxRequest = 13;
    // One request of a replay; reply: the reply type that answers it, -1
    // for a request without an answer.
    struct Step {
        unsigned char bytes[kMaxRequest];
        int length;
        int reply;
    };

    // The controller took `request`, which sets `key` of `group` (0 for a
    // group that is one setting, a slot's index, a list entry's value).
    void keep(int group, uint32_t key, const unsigned char* request, int length, int reply);
    // A slot or list entry was removed / the whole slot set or list cleared.
    void drop(int group, uint32_t key);
    void clear(int group);
    // Appends the requests that put everything kept in force again: each
    // slot set or list that was changed is cleared first, so the
    // controller ends up holding exactly what is kept, whatever it kept
    // itself.
    void replay(std::vector<Step>& out) const;

private:
    static Step make_step(const unsigned char* request, int length, int reply);
    mutable std::mutex mutex_;
    std::map<std::pair<int, uint32_t>, Step> kept_;
    bool changed_[kGroupCount] = {};
};

#endif
