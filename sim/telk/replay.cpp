// SPDX-License-Identifier: MIT
// Candump log replay onto the simulated controller's bus.
#include "controller_impl.h"

#include <fstream>
#include <map>

#include "candump.h"
#include "pacer.h"

namespace telksim {

long Controller::replay_candump(const std::string& file, bool realtime) {
    return replay_candump_at(file, realtime ? 1.0 : 0.0);
}

long Controller::replay_candump_at(const std::string& file, double speed) {
    std::ifstream in(file);
    if (!in)
        return -1;
    std::map<std::string, uint8_t> channel_of;
    std::string line;
    long delivered = 0;
    simline::Pacer pacer(speed);
    while (std::getline(in, line) && !impl->stopping) {
        candump::Entry e;
        if (!candump::parse_line(line, &e))
            continue;
        auto it = channel_of.find(e.ifname);
        if (it == channel_of.end()) {
            if (channel_of.size() >= 2)
                continue;
            it = channel_of.emplace(e.ifname, uint8_t(channel_of.size())).first;
        }
        // Recorded lines of two interfaces are not always in time order;
        // a line stamped earlier than the last one goes out at once.
        if (!pacer.wait_for(double(e.time.sec) + e.time.usec / 1e6, impl->stopping))
            break;
        CanFrame f;
        f.channel = it->second;
        f.id = e.frame.id;
        f.extended = e.frame.extended;
        f.remote = e.frame.remote;
        if (!f.remote)
            f.data.assign(e.frame.data, e.frame.data + e.frame.length);
        impl->bus(f);
        ++delivered;
    }
    return delivered;
}

}  // namespace telksim
