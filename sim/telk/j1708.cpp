// SPDX-License-Identifier: MIT
// J1708 and J1587 requests of the simulated controller (writes, filter
// lists) and the messages it forwards.
#include "controller_impl.h"

#include <cstring>

namespace telksim {

void Controller::Impl::on_j1708_write(const uint8_t* p, size_t) {
    status(p[4] >= 1 && p[4] <= 8 ? choice::kVerdictOk : choice::kVerdictBadValue);
}

void Controller::Impl::on_j1587_write(const uint8_t* p, size_t) {
    uint16_t pid = be16(p + 2);
    bool ok = pid <= 510 && pid != 255 && p[4] >= 1 && p[4] <= 8;
    status(ok ? choice::kVerdictOk : choice::kVerdictBadValue);
}

void Controller::Impl::on_j1708_add(const uint8_t* p, size_t) {
    verdict_of([&] { return list_add(j1708_list, p[1], choice::kJ1708ListCapacity); });
}

void Controller::Impl::on_j1708_remove(const uint8_t* p, size_t) {
    verdict_of([&] { return list_remove(j1708_list, p[1]); });
}

void Controller::Impl::on_j1708_clear(const uint8_t* p, size_t) {
    if (std::memcmp(p + 1, choice::kJ1708ClearCode, 3) != 0)
        return status(choice::kVerdictBadCode);
    verdict_of([&] {
        j1708_list.clear();
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_j1708_list(const uint8_t*, size_t) {
    reply_list(Bytes{choice::kJ1708ListReply}, j1708_list, 1);
}

void Controller::Impl::on_j1587_add(const uint8_t* p, size_t) {
    uint16_t pid = be16(p + 1);
    if (!valid_pid(pid))
        return status(choice::kVerdictBadValue);
    verdict_of([&] { return list_add(j1587_list, pid, choice::kJ1587ListCapacity); });
}

void Controller::Impl::on_j1587_remove(const uint8_t* p, size_t) {
    verdict_of([&] { return list_remove(j1587_list, be16(p + 1)); });
}

void Controller::Impl::on_j1587_clear(const uint8_t*, size_t) {
    verdict_of([&] {
        j1587_list.clear();
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_j1587_list(const uint8_t*, size_t) {
    reply_list(Bytes{choice::kJ1587ListReply}, j1587_list, 2);
}

std::vector<uint8_t> Controller::j1708_filters() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->j1708_list;
}

std::vector<uint16_t> Controller::j1587_filters() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->j1587_list;
}

void Controller::send_j1708(uint8_t port, const Bytes& mid_and_data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        const auto& list = impl->j1708_list;
        if (Clock::now() < impl->deaf_until ||
            (!list.empty() && (mid_and_data.empty() || !contains(list, mid_and_data[0]))))
            return;
    }
    Bytes p{0x16, port};
    p.insert(p.end(), mid_and_data.begin(), mid_and_data.end());
    send_payload(p);
}

void Controller::send_j1587(uint8_t port, uint16_t pid, const Bytes& data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        const auto& list = impl->j1587_list;
        if (Clock::now() < impl->deaf_until || (!list.empty() && !contains(list, pid)))
            return;
    }
    Bytes p{0x09, port, uint8_t(pid >> 8), uint8_t(pid)};
    p.insert(p.end(), data.begin(), data.end());
    send_payload(p);
}

}  // namespace telksim
