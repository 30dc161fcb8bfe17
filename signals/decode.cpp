// SPDX-License-Identifier: MIT
// Decoding and encoding of one frame. Decoding runs on read-only database
// state and the caller's arrays only, so any number of threads may decode
// with one database, and nothing is allocated per frame.
#include <cmath>
#include <cstring>
#include <limits>

#include "model.h"

namespace {

// Flips the sign bit and then subtracts its weight, which leaves non-negative numbers alone and
// carries a set sign bit up through all 64. For 8 bits, 0xFE becomes 0x7E, and less 0x80 that is
// -2. raw must have no bits set above the field.
int64_t sign_extend(uint64_t raw, unsigned bits) {
    if (bits == 64) return static_cast<int64_t>(raw);
    uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((raw ^ sign) - sign);
}

// J1939's reserved ranges (J1939-71): for a field of at least a byte, a
// most significant byte of 0xFF means "not available" and 0xFE "error";
// for narrower states all ones is "not available" and the value below it
// "error" (3 and 2 of a 2-bit state).
int j1939_status(uint64_t raw, unsigned bits) {
    // Only the top eight bits of a wider field decide, so a 16-bit 0xFE12 is an error whatever its
    // low byte holds.
    uint64_t top = bits >= 8 ? raw >> (bits - 8) : raw;
    uint64_t ones = bits >= 8 ? 0xFF : (uint64_t{1} << bits) - 1;
    if (top == ones) return TELKSIG_VALUE_NOT_AVAILABLE;
    if (top == ones - 1) return TELKSIG_VALUE_ERROR;
    return TELKSIG_VALUE_OK;
}

// Computes raw * factor + offset, which to_raw inverts. The layout's kind decides how the bits are
// read; floating-point patterns are copied with memcpy because reading them through a cast pointer
// would break the aliasing rules.
double physical(const telksig_signal& s, uint64_t raw) {
    const telksig_layout& l = s.layout;
    switch (l.kind) {
    case TELKSIG_FLOAT: {
        uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f) * l.factor + l.offset;
    }
    case TELKSIG_DOUBLE: {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return d * l.factor + l.offset;
    }
    case TELKSIG_SIGNED:
        return static_cast<double>(sign_extend(raw, l.length)) * l.factor + l.offset;
    default:
        // A double holds every whole number only up to 2^53, so larger raw values may be rounded
        // here; the exact bits still reach the caller in the value's raw member.
        return static_cast<double>(raw) * l.factor + l.offset;
    }
}

// Binary search for the first entry not below raw, so descriptions must be sorted by value; of
// equal entries the first wins. The text belongs to the signal, and a value without an entry gives
// null.
const char* describe(const telksig_signal& s, int64_t raw) {
    size_t lo = 0, hi = s.descriptions.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (s.descriptions[mid].first < raw)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < s.descriptions.size() && s.descriptions[lo].first == raw ? s.descriptions[lo].second.c_str()
                                                                           : nullptr;
}

}  // namespace

extern "C" {

// For a signed signal raw has to be the sign-extended number, as decoding reports it, or negative
// entries are not matched.
TELKSIG_API const char* telksig_signal_describe(const telksig_signal* signal, int64_t raw) {
    return signal ? describe(*signal, raw) : nullptr;
}

TELKSIG_API int telksig_decode_message(const telksig_message* message, const uint8_t* data, size_t length,
                                       telksig_value* values, size_t capacity, size_t* count) {
    if (!message || (!data && length) || (!values && capacity) || !count || length > TELKSIG_DATA_MAX)
        return TELKSIG_ERR_INVALID_PARAMETER;
    // The zero-filled copy gives extraction a buffer of fixed size, whatever the length of the
    // caller's frame.
    alignas(8) uint8_t padded[kPaddedData] = {};
    if (length) std::memcpy(padded, data, length);

    // Multiplexor values first, each only where its own multiplexor selects it.
    uint64_t mux[kMaxMultiplexors];
    bool active[kMaxMultiplexors] = {};
    // A multiplexor must come after its parent in this list: a parent not yet visited still reads
    // as inactive and would switch its children off. The active test also has to precede the use
    // of mux, which starts uninitialised.
    for (const telksig_signal* s : message->multiplexors) {
        bool on = s->extraction.bytes <= length &&
                  (s->parent_slot < 0 || (active[s->parent_slot] && s->selected_by(mux[s->parent_slot])));
        active[s->slot] = on;
        mux[s->slot] = on ? extract(s->extraction, padded) : 0;
    }
    size_t n = 0;
    bool room = true;
    for (const telksig_signal& s : message->signals) {
        if (s.extraction.bytes > length) continue;
        // A parent that is switched off itself, or cut off by a short frame, is inactive, so
        // whatever hangs below it is left out too.
        if (s.parent_slot >= 0 && !(active[s.parent_slot] && s.selected_by(mux[s.parent_slot]))) continue;
        if (n == capacity) {
            room = false;
            ++n;
            continue;
        }
        telksig_value& v = values[n++];
        // A multiplexor that gets this far passed the same tests in the first pass, so its slot
        // holds the extracted value and not the 0 of an inactive one.
        uint64_t raw = s.slot >= 0 ? mux[s.slot] : extract(s.extraction, padded);
        int64_t exact = s.layout.kind == TELKSIG_SIGNED ? sign_extend(raw, s.layout.length)
                                                        : static_cast<int64_t>(raw);
        v.signal = &s;
        v.name = s.name.c_str();
        v.unit = s.unit.c_str();
        // Signed fields are reported extended to 64 bits, an 8-bit 0xFE as 0xFFFFFFFFFFFFFFFE. The
        // status check needs the field's own bits and so takes the unextended raw.
        v.raw = static_cast<uint64_t>(exact);
        v.status = s.j1939_ranges ? j1939_status(raw, s.layout.length) : TELKSIG_VALUE_OK;
        v.value = v.status == TELKSIG_VALUE_OK ? physical(s, raw) : 0.0;
        // The comparison relies on the order of the kinds: an integer kind numbered above
        // TELKSIG_FLOAT would lose its descriptions.
        v.description = s.descriptions.empty() || s.layout.kind >= TELKSIG_FLOAT ? nullptr : describe(s, exact);
    }
    *count = room ? n : capacity;
    return room ? TELKSIG_OK : TELKSIG_ERR_CAPACITY;
}

TELKSIG_API int telksig_decode(const telksig_db* db, uint32_t id, int extended, const uint8_t* data,
                               size_t length, const telksig_message** message, telksig_value* values,
                               size_t capacity, size_t* count) {
    if (!db) return TELKSIG_ERR_INVALID_PARAMETER;
    const telksig_message* m = telksig_db_find(db, id, extended);
    // Set before the result is judged, so an unknown id hands back null here while count stays
    // untouched.
    if (message) *message = m;
    if (!m) return TELKSIG_ERR_NO_MESSAGE;
    return telksig_decode_message(m, data, length, values, capacity, count);
}

}  // extern "C"

namespace {

bool in_range(const telksig_layout& l, double value) {
    // Both ends at zero stand for no range at all.
    if (l.minimum == 0 && l.maximum == 0) return true;
    if (l.minimum > l.maximum) return true;  // an unusable range says nothing
    // Half a step of slack: the range's ends are often written rounded.
    double slack = std::fabs(l.factor) * 0.5;
    return value >= l.minimum - slack && value <= l.maximum + slack;
}

// The raw bits of a physical value, false if the field cannot hold it.
bool to_raw(const telksig_layout& l, double value, uint64_t* raw) {
    double scaled = (value - l.offset) / l.factor;
    if (l.kind == TELKSIG_FLOAT) {
        float f = static_cast<float>(scaled);
        // Refuses a finite number too large for a float, while an infinity or NaN that was asked
        // for passes.
        if (std::isfinite(scaled) && !std::isfinite(f)) return false;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        *raw = bits;
        return true;
    }
    if (l.kind == TELKSIG_DOUBLE) {
        std::memcpy(raw, &scaled, sizeof *raw);
        return true;
    }
    if (!std::isfinite(scaled)) return false;
    // Rounding comes before the limits: in an unsigned 8-bit field 255.4 becomes 255 and fits,
    // while 255.6 becomes 256 and is refused.
    double r = std::nearbyint(scaled);
    if (l.kind == TELKSIG_SIGNED) {
        double lo = -std::ldexp(1.0, static_cast<int>(l.length) - 1);
        // For 64 bits the largest value, 2^63 - 1, has no exact double, but 2^63 has, hence the
        // exclusive bound.
        double hi = std::ldexp(1.0, static_cast<int>(l.length) - 1);  // exclusive
        if (r < lo || r >= hi) return false;
        *raw = static_cast<uint64_t>(static_cast<int64_t>(r));
        // Cuts the extended sign off again, so -2 in 8 bits is 0xFE. A shift by 64 would be
        // undefined, and a full-width field needs no mask.
        if (l.length < 64) *raw &= (uint64_t{1} << l.length) - 1;
        return true;
    }
    if (r < 0 || r >= std::ldexp(1.0, static_cast<int>(l.length))) return false;
    *raw = static_cast<uint64_t>(r);
    return true;
}

}  // namespace

extern "C" TELKSIG_API int telksig_encode(const telksig_message* message, const telksig_setting* settings,
                                          size_t count, uint8_t* data, size_t capacity, size_t* length,
                                          size_t* failed) {
    if (!message || (!settings && count) || !data || !length) return TELKSIG_ERR_INVALID_PARAMETER;
    if (capacity < message->length) return TELKSIG_ERR_CAPACITY;
    auto fail = [&](size_t i, int code) {
        if (failed) *failed = i;
        return code;
    };
    // Which signal each setting is for, and the multiplexor values set.
    const size_t n = message->signals.size();
    std::vector<int> setting_of(n, -1);
    for (size_t i = 0; i < count; ++i) {
        if (!settings[i].name) return fail(i, TELKSIG_ERR_INVALID_PARAMETER);
        const telksig_signal* s = telksig_message_signal_by_name(message, settings[i].name);
        if (!s) return fail(i, TELKSIG_ERR_NO_SIGNAL);
        // The subtraction needs the lookup to return an element of message->signals. If a name is
        // given twice, the later setting replaces the earlier, whose value is then not checked.
        setting_of[static_cast<size_t>(s - message->signals.data())] = static_cast<int>(i);
    }
    // The frame is built here, so a failure leaves the caller's data and length unchanged.
    uint8_t out[TELKSIG_DATA_MAX];
    // With all ones as the background, a J1939 field that was not set reads back as "not
    // available" instead of as a real zero.
    std::memset(out, message->j1939 ? 0xFF : 0x00, sizeof out);
    std::vector<uint64_t> raws(n, 0);
    // All raw values are computed before the multiplexor check, because a parent may stand after
    // its child in the signal list.
    for (size_t k = 0; k < n; ++k) {
        int i = setting_of[k];
        if (i < 0) continue;
        const telksig_layout& l = message->signals[k].layout;
        if (!in_range(l, settings[i].value) || !to_raw(l, settings[i].value, &raws[k]))
            return fail(static_cast<size_t>(i), TELKSIG_ERR_RANGE);
    }
    // A multiplexed signal needs its multiplexor set to one of its values
    // (and that one, in turn, its own).
    for (size_t k = 0; k < n; ++k) {
        if (setting_of[k] < 0) continue;
        for (const telksig_signal* s = &message->signals[k]; s->parent; s = s->parent) {
            size_t p = static_cast<size_t>(s->parent - message->signals.data());
            if (setting_of[p] < 0 || !s->selected_by(raws[p])) return fail(static_cast<size_t>(setting_of[k]), TELKSIG_ERR_MULTIPLEX);
        }
    }
    for (size_t k = 0; k < n; ++k)
        if (setting_of[k] >= 0) insert(message->signals[k].extraction, raws[k], out);
    std::memcpy(data, out, message->length);
    *length = message->length;
    return TELKSIG_OK;
}
