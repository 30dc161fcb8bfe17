// SPDX-License-Identifier: MIT
// OBD-II requests of the simulated controller (writes, filter list) and the
// diagnostic messages it forwards.
#include <algorithm>
#include <iterator>

#include "controller_impl.h"

namespace telksim {

void Controller::Impl::on_obd2_write(const uint8_t* p, size_t n) {
    uint8_t target = p[2], source = p[3], priority = p[4], format = p[5];
    if ((format != 0xDA && format != 0xDB) || priority > 7)
        return status(choice::kVerdictBadValue);
    status(choice::kVerdictOk);
    // On the bus as a single frame (the controller segments longer
    // messages; the responders here only take single frames).
    if (n - 6 > 7)
        return;
    CanFrame f;
    f.channel = p[1];
    f.extended = true;
    f.id = (uint32_t(priority) << 26) | (uint32_t(format) << 16) | (uint32_t(target) << 8) | source;
    f.data.push_back(uint8_t(n - 6));
    f.data.insert(f.data.end(), p + 6, p + n);
    f.data.resize(8, 0x00);
    host_on_bus(f);
}

void Controller::Impl::on_obd2_add(const uint8_t* p, size_t) {
    verdict_of([&] { return list_add(channels[p[1]].obd2_filters, p[2], choice::kObd2ListCapacity); });
}

void Controller::Impl::on_obd2_remove(const uint8_t* p, size_t) {
    verdict_of([&] { return list_remove(channels[p[1]].obd2_filters, p[2]); });
}

void Controller::Impl::on_obd2_clear(const uint8_t* p, size_t) {
    verdict_of([&] {
        channels[p[1]].obd2_filters.clear();
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_obd2_list(const uint8_t* p, size_t) {
    reply_list(Bytes{choice::kObd2ListReply, p[1]}, channels[p[1]].obd2_filters, 1);
}

bool Controller::Impl::forward_obd2_locked(const ChannelState& c, const CanFrame& f, Bytes* out) {
    uint32_t format = (f.id >> 16) & 0xFF;
    if (!f.extended || f.remote || (format != 0xDA && format != 0xDB) || f.data.empty())
        return false;
    uint8_t pci = f.data[0];
    if (pci < 1 || pci > 7 || f.data.size() < size_t(pci) + 1)
        return false;
    uint8_t source = uint8_t(f.id), target = uint8_t(f.id >> 8);
    if (!c.obd2_filters.empty() && !contains(c.obd2_filters, source))
        return false;
    *out = {0x2B, f.channel, target, source, uint8_t((f.id >> 26) & 7), uint8_t(format)};
    out->insert(out->end(), f.data.begin() + 1, f.data.begin() + 1 + pci);
    return true;
}

void Controller::send_obd2(uint8_t channel, uint8_t format, uint8_t target, uint8_t source, uint8_t priority,
                           const Bytes& data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (Clock::now() < impl->deaf_until)
            return;
        if (channel <= 1) {
            const auto& list = impl->channels[channel].obd2_filters;
            if (!list.empty() && !contains(list, source))
                return;
        }
    }
    // Sized once and filled: appending to a vector made from a brace list
    // trips a false -Warray-bounds in GCC 12's optimised builds.
    Bytes p(6 + data.size());
    const uint8_t head[] = {0x2B, channel, target, source, priority, format};
    std::copy(std::begin(head), std::end(head), p.begin());
    std::copy(data.begin(), data.end(), p.begin() + 6);
    send_payload(p);
}

void Controller::set_obd2_responder(bool on) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->obd2_responder = on;
}

}  // namespace telksim
