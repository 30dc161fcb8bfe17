// SPDX-License-Identifier: MIT
// Which handler takes which request, with the length and channel checks
// every request shares.
#include "controller_impl.h"

namespace telksim {

void Controller::Impl::handle(const Bytes& payload, uint64_t number) {
    const uint8_t* p = payload.data();
    size_t n = payload.size();
    bool act;
    {
        std::lock_guard<std::mutex> g(m);
        // The line-rate switch and the start message are noted even from a
        // silent controller: they only describe what the host did.
        if (n == 3 && p[0] == 0x53 && p[1] == 0x08 && p[2] == 0x00) {
            // A host is (re)connecting: what was sent to an earlier one
            // and never read is gone, and bus traffic waits for the
            // start message.
            line_rate = choice::kFastLineRate;
            started = false;
            line.new_connection(Bytes(std::begin(choice::kConnectionResync), std::end(choice::kConnectionResync)));
        }
        if (n == 2 && p[0] == 0xF0 && p[1] == 0x00) {
            started = true;
            awaiting_start = false;
            host_cv.notify_all();
        }
        act = !silent && !awaiting_start && Clock::now() >= deaf_until;
    }
    if (act)
        dispatch(p, n);
    std::function<void(const Bytes&)> cb;
    {
        std::lock_guard<std::mutex> g(m);
        cb = callback;
    }
    host.handled(number);
    if (cb)
        cb(payload);
}

void Controller::Impl::dispatch(const uint8_t* p, size_t n) {
    const Request* r = find_request(p[0]);
    if (!r)
        return;  // unknown: no answer (see controller_choices.h)
    if (n < r->min || n > r->max) {
        if (r->answers)
            status(choice::kVerdictBadLength);
        return;
    }
    if (r->channel && p[1] > 1) {
        if (r->answers)
            status(choice::kVerdictBadChannel);
        return;
    }
    (this->*(r->handler))(p, n);
}

const Controller::Impl::Request* Controller::Impl::find_request(uint8_t type) {
    // type, min and max length (type byte included), answers, channel at byte 1
    static const Request table[] = {
        {0x53, 3, 3, false, false, &Impl::on_rate},
        {0xF0, 2, 2, false, false, &Impl::on_start},
        {0xF9, 1, 1, true, false, &Impl::on_mode_query},
        {0xF2, 4, 4, false, false, &Impl::on_mode_write},
        {0xF1, 1, 1, true, false, &Impl::on_version},
        {0x11, 4, 4, false, false, &Impl::on_reset},
        {0x14, 6, 14, false, true, &Impl::on_can_data},
        {0x5F, 7, 7, false, true, &Impl::on_can_remote},
        {0x50, 4, 4, false, true, &Impl::on_set_speed},
        {0x54, 8, 8, false, true, &Impl::on_set_timing},
        {0x56, 2, 2, true, true, &Impl::on_get_speed},
        {0x5B, 2, 2, true, true, &Impl::on_bus_error},
        {0xA5, 13, 13, true, true, &Impl::on_set_mask11},
        {0xA6, 12, 12, true, true, &Impl::on_set_mask29},
        {0xFC, 3, 3, true, true, &Impl::on_get_mask},
        {0xA7, 3, 3, true, true, &Impl::on_remove_mask},
        {0xA4, 2, 2, true, true, &Impl::on_reset_masks},
        {0x05, 9, 72, true, true, &Impl::on_j1939_write},
        {0x01, 5, 5, true, true, &Impl::on_pgn_add},
        {0x02, 5, 5, true, true, &Impl::on_pgn_remove},
        {0xE9, 2, 2, true, true, &Impl::on_pgn_clear},
        {0xE3, 2, 2, true, true, &Impl::on_pgn_list},
        {0xB5, 13, 13, true, true, &Impl::on_j1939_config},
        {0xB6, 2, 2, true, true, &Impl::on_j1939_get_config},
        {0x2A, 7, 70, true, true, &Impl::on_obd2_write},
        {0x28, 3, 3, true, true, &Impl::on_obd2_add},
        {0x29, 3, 3, true, true, &Impl::on_obd2_remove},
        {0xEA, 2, 2, true, true, &Impl::on_obd2_clear},
        {0xE5, 2, 2, true, true, &Impl::on_obd2_list},
        {0x08, 5, 24, true, false, &Impl::on_j1708_write},
        {0x10, 6, 25, true, false, &Impl::on_j1587_write},
        {0xAC, 2, 2, true, false, &Impl::on_j1708_add},
        {0xAD, 2, 2, true, false, &Impl::on_j1708_remove},
        {0xA3, 4, 4, true, false, &Impl::on_j1708_clear},
        {0xFE, 1, 1, true, false, &Impl::on_j1708_list},
        {0x03, 3, 3, true, false, &Impl::on_j1587_add},
        {0x04, 3, 3, true, false, &Impl::on_j1587_remove},
        {0xEB, 1, 1, true, false, &Impl::on_j1587_clear},
        {0xE7, 1, 1, true, false, &Impl::on_j1587_list},
    };
    for (const Request& r : table)
        if (r.type == type)
            return &r;
    return nullptr;
}

}  // namespace telksim
