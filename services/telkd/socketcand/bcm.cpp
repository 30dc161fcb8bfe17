// SPDX-License-Identifier: MIT
// Broadcast manager mode: cyclic send jobs (add, update, delete) and
// subscriptions to one identifier each (subscribe, filter, unsubscribe),
// throttled to one frame per interval and, for filters, only when the
// masked bytes or the length change. Their frames carry each byte after a
// blank.
#include "session.h"

#include <algorithm>
#include <cstring>

namespace telkd {
namespace scd {

namespace {

using std::chrono::microseconds;

constexpr uint64_t min_interval_us = 1000;
// Jobs and subscriptions per client.
constexpr size_t max_entries = 256;


std::vector<CyclicJob>::iterator find_job(Bcm& bcm, uint32_t id, bool extended) {
    return std::find_if(bcm.jobs.begin(), bcm.jobs.end(),
                        [&](const CyclicJob& j) { return j.frame.id == id && j.frame.extended == extended; });
}

std::vector<Subscription>::iterator find_subscription(Bcm& bcm, uint32_t id, bool extended) {
    return std::find_if(bcm.subscriptions.begin(), bcm.subscriptions.end(),
                        [&](const Subscription& e) { return e.id == id && e.extended == extended; });
}

bool add(Session& s, Args& args, Clock::time_point now, std::string& error) {
    CyclicJob job;
    if (!args.interval(job.interval_us, error) || !args.frame(job.frame, false, error) || !args.end(error))
        return false;
    // A shorter period would keep the server sending and nothing else.
    if (job.interval_us < min_interval_us) {
        error = "interval below 1 ms";
        return false;
    }
    // The first frame goes out at once, the next an interval later.
    job.next = now + microseconds(job.interval_us);
    auto it = find_job(s.bcm, job.frame.id, job.frame.extended);
    if (it != s.bcm.jobs.end()) {
        *it = job;
    } else if (s.bcm.jobs.size() >= max_entries) {
        error = "too many jobs";
        return false;
    } else {
        s.bcm.jobs.push_back(job);
    }
    send_frame(s, job.frame, true);
    return true;
}

bool update(Session& s, Args& args, std::string& error) {
    CanFrame frame;
    if (!args.frame(frame, false, error) || !args.end(error)) return false;
    auto it = find_job(s.bcm, frame.id, frame.extended);
    if (it == s.bcm.jobs.end()) {
        error = "no such job";
        return false;
    }
    it->frame = frame;
    return true;
}

bool remove(Session& s, Args& args, bool job, std::string& error) {
    uint32_t id;
    bool extended;
    if (!args.id(id, extended, error) || !args.end(error)) return false;
    if (job) {
        auto it = find_job(s.bcm, id, extended);
        if (it != s.bcm.jobs.end()) {
            s.bcm.jobs.erase(it);
            return true;
        }
    } else {
        auto it = find_subscription(s.bcm, id, extended);
        if (it != s.bcm.subscriptions.end()) {
            s.bcm.subscriptions.erase(it);
            return true;
        }
    }
    error = job ? "no such job" : "no such subscription";
    return false;
}

bool subscribe(Session& s, Args& args, bool filter, Clock::time_point now, std::string& error) {
    Subscription sub;
    if (!args.interval(sub.interval_us, error) || !args.id(sub.id, sub.extended, error)) return false;
    if (filter && (!args.dlc(sub.mask_length, error) || !args.bytes(sub.mask, sub.mask_length, error)))
        return false;
    if (!args.end(error)) return false;
    sub.changes_only = filter;
    sub.allowed = now;
    auto it = find_subscription(s.bcm, sub.id, sub.extended);
    if (it != s.bcm.subscriptions.end()) {
        *it = sub;
    } else if (s.bcm.subscriptions.size() >= max_entries) {
        error = "too many subscriptions";
        return false;
    } else {
        s.bcm.subscriptions.push_back(sub);
    }
    return true;
}

bool changed(const Subscription& sub, const CanFrame& frame) {
    if (!sub.seen || sub.last.length != frame.length || sub.last.remote != frame.remote) return true;
    for (uint8_t i = 0; i < sub.mask_length && i < frame.length; ++i)
        if ((sub.last.data[i] ^ frame.data[i]) & sub.mask[i]) return true;
    return false;
}

void deliver(Session& s, Subscription& sub, const CanFrame& frame, Clock::time_point now) {
    s.out.message(format_frame(frame, true));
    sub.pending = false;
    if (sub.interval_us) sub.allowed = now + microseconds(sub.interval_us);
}

}  // namespace

bool bcm_command(Session& s, Args& args, Clock::time_point now) {
    const std::string& verb = args.verb();
    std::string error;
    bool ok;
    if (verb == "add")
        ok = add(s, args, now, error);
    else if (verb == "update")
        ok = update(s, args, error);
    else if (verb == "delete")
        ok = remove(s, args, true, error);
    else if (verb == "subscribe" || verb == "filter")
        ok = subscribe(s, args, verb == "filter", now, error);
    else if (verb == "unsubscribe")
        ok = remove(s, args, false, error);
    else
        return send_command(s, args);
    if (!ok) s.out.error(error);
    return true;
}

void bcm_frame(Session& s, const CanFrame& frame, Clock::time_point now) {
    for (Subscription& sub : s.bcm.subscriptions) {
        if (sub.id != frame.id || sub.extended != frame.extended) continue;
        bool wanted = !sub.changes_only || changed(sub, frame);
        sub.last = frame;
        sub.seen = true;
        if (!wanted) continue;
        if (now >= sub.allowed) {
            deliver(s, sub, frame, now);
        } else {
            sub.held = frame;
            sub.pending = true;
        }
    }
}

Clock::time_point bcm_deadline(const Session& s) {
    Clock::time_point t = Clock::time_point::max();
    for (const CyclicJob& job : s.bcm.jobs) t = std::min(t, job.next);
    if (s.mode == Mode::bcm)
        for (const Subscription& sub : s.bcm.subscriptions)
            if (sub.pending) t = std::min(t, sub.allowed);
    return t;
}

void bcm_timers(Session& s, Clock::time_point now) {
    for (CyclicJob& job : s.bcm.jobs) {
        if (now < job.next) continue;
        send_frame(s, job.frame, true);
        // Missed periods are not made up in a burst.
        job.next += microseconds(job.interval_us);
        if (job.next <= now) job.next = now + microseconds(job.interval_us);
    }
    if (s.mode != Mode::bcm) return;
    for (Subscription& sub : s.bcm.subscriptions)
        if (sub.pending && now >= sub.allowed) deliver(s, sub, sub.held, now);
}

}  // namespace scd
}  // namespace telkd
