// SPDX-License-Identifier: MIT
#include "payload.h"

#include <zstd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

namespace uplinkd {

std::string utc_text(int64_t utc_ms) {
    const time_t s = static_cast<time_t>(utc_ms / 1000);
    struct tm tm;
    gmtime_r(&s, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(utc_ms % 1000));
    return text;
}

static int64_t clock_ms(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t mono_now_ms() { return clock_ms(CLOCK_BOOTTIME); }
int64_t system_now_ms() { return clock_ms(CLOCK_REALTIME); }

std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "unknown" : id;
}

Batch::Batch(const std::string& box, size_t max_bytes)
    : head_("{\"box\":" + nlohmann::json(box).dump() + ",\"records\":["), max_(max_bytes) {}

bool Batch::add(const Stored& r) {
    std::string one = "{\"seq\":" + std::to_string(r.seq);
    if (r.utc_ms >= 0)
        one += ",\"t\":\"" + utc_text(r.utc_ms) + "\"";
    one += ",\"kind\":" + nlohmann::json(r.kind).dump() + ",\"values\":" + r.values + "}";
    if (!seqs_.empty() && head_.size() + body_.size() + one.size() + 3 > max_)
        return false;
    if (!seqs_.empty())
        body_ += ',';
    body_ += one;
    seqs_.push_back(r.seq);
    return true;
}

std::string Batch::text() const { return head_ + body_ + "]}"; }

std::string compress(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const size_t n = ZSTD_compress(&out[0], out.size(), text.data(), text.size(), 9);
    if (ZSTD_isError(n))
        return {};
    out.resize(n);
    return out;
}

}  // namespace uplinkd
