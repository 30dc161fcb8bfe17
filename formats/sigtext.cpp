// SPDX-License-Identifier: MIT
#include "sigtext.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sigtext {

// The caller owns the returned database and releases it with telksig_db_free(). Loading goes on
// after a failed file, so one run also prints the mistakes of the files behind it. A single
// diagnostic discards the whole database, even when the load that caused it returned TELKSIG_OK.
telksig_db* load(const char* program, bool j1939, const std::vector<std::string>& dbc_files) {
    telksig_db* db = nullptr;
    if (telksig_db_new(&db) != TELKSIG_OK) {
        std::fprintf(stderr, "%s: out of memory\n", program);
        return nullptr;
    }
    bool failed = false;
    if (j1939) failed |= telksig_db_load_j1939(db, 0) != TELKSIG_OK;
    for (const auto& f : dbc_files) failed |= telksig_db_load(db, f.c_str(), 0) != TELKSIG_OK;
    for (size_t i = 0; i < telksig_db_diagnostic_count(db); ++i)
        std::fprintf(stderr, "%s: %s\n", program, telksig_db_diagnostic(db, i));
    if (failed || telksig_db_diagnostic_count(db)) {
        telksig_db_free(db);
        return nullptr;
    }
    return db;
}

// Packs the priority into bits 26 to 28, the group number from bit 8 up and the source into the
// low byte: PGN 0xF004, priority 3, source 0 gives 0x0CF00400.
uint32_t j1939_id(uint32_t pgn, uint8_t priority, uint8_t source, uint8_t destination) {
    uint32_t id = (uint32_t{priority} & 7) << 26 | (pgn & 0x3FFFF) << 8 | source;
    // When the PGN's second byte is below 240 the group goes to one address, which takes the place
    // of the PGN's low byte. From 240 on that byte is part of the PGN and `destination` is
    // ignored. PGN 0xEA00, priority 6, source 0xF9, destination 0x21 gives 0x18EA21F9.
    if (((pgn >> 8) & 0xFF) < 240) id = (id & ~0xFF00u) | uint32_t{destination} << 8;
    return id;
}

bool frame_of(const telkmsg::Record& record, Frame* frame, std::string* channel) {
    if (const auto* c = std::get_if<telk_can_message_t>(&record)) {
        // A remote frame has no data to decode, and a negative length would turn into a large
        // count in the uint8_t below.
        if (c->remote || c->length < 0) return false;
        *frame = {c->id, c->extended != 0, static_cast<uint8_t>(c->length > 8 ? 8 : c->length), c->data};
        if (channel) *channel = "can" + std::to_string(c->channel);
        return true;
    }
    if (const auto* j = std::get_if<telk_j1939_message_t>(&record)) {
        if (j->length < 0) return false;
        *frame = {j1939_id(j->pgn, j->priority, j->source, j->destination), true,
                  static_cast<uint8_t>(j->length > TELKSIG_DATA_MAX ? TELKSIG_DATA_MAX : j->length), j->data};
        if (channel) *channel = "can" + std::to_string(j->channel);
        return true;
    }
    return false;
}

// After success only the first `count` entries of values belong to this frame. The vector keeps
// its grown size, so entries of earlier frames may stand behind them.
bool decode(const telksig_db* db, const Frame& frame, Decoded* out) {
    if (out->values.size() < 64) out->values.resize(64);
    for (;;) {
        int rc = telksig_decode(db, frame.id, frame.extended, frame.data, frame.length, &out->message,
                                out->values.data(), out->values.size(), &out->count);
        // The buffer was too small for the message's signals. It doubles, 64 to 128 to 256, and
        // the same frame is decoded again until they fit.
        if (rc == TELKSIG_ERR_CAPACITY) {
            out->values.resize(out->values.size() * 2);
            continue;
        }
        if (rc != TELKSIG_OK) return false;
        break;
    }
    // 65226 is 0xFECA, the group of the active trouble codes. The J1939 test comes first because
    // the identifier of an ordinary CAN message carries no PGN.
    out->dm1 = telksig_message_is_j1939(out->message) && telksig_message_pgn(out->message) == 65226;
    // Cleared for other messages too, since append_readable() prints whatever codes it finds here
    // without looking at dm1.
    out->codes.clear();
    if (out->dm1) {
        telksig_dm1 dm1;
        // Sixteen entries are a first guess. If the frame lists 20 codes, the call reports the
        // capacity error and dm1.count sizes the second call.
        out->codes.resize(16);
        if (telksig_j1939_dm1(frame.data, frame.length, &dm1, out->codes.data(), out->codes.size()) ==
                TELKSIG_ERR_CAPACITY) {
            out->codes.resize(dm1.count);
            telksig_j1939_dm1(frame.data, frame.length, &dm1, out->codes.data(), out->codes.size());
        }
        // Cuts the list to the codes reported: 3 codes leave 3 of the 16 entries. Taking the
        // smaller number keeps the list from growing by blank entries.
        out->codes.resize(dm1.count < out->codes.size() ? dm1.count : out->codes.size());
    }
    return true;
}

// Appends an integer's decimal text.
template <typename T>
static void append_integer(T v, std::string* out) {
    // The longest 64-bit value takes 20 characters. std::to_chars writes no terminating null, so
    // the length comes from its end pointer.
    char buf[24];
    out->append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

static void append_shortest(double v, std::string* out) {
    // Only NaN differs from itself. json() compares against these three texts to write null, so
    // they must change together.
    if (!std::isfinite(v)) {
        *out += v != v ? "nan" : v > 0 ? "inf" : "-inf";
        return;
    }
    // The shortest text that reads back as the same double.
    char buf[40];
    out->append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// Plain integers bypass the double: raw 9007199254740993 prints as it is, while the nearest double
// is 9007199254740992.
void append_number(const telksig_value& v, std::string* out) {
    telksig_layout l;
    telksig_signal_layout(v.signal, &l);
    // This relies on the order of the kinds in telksig.h: those up to TELKSIG_SIGNED are printed
    // as integers, the ones after it through the double.
    if (l.factor == 1 && l.offset == 0 && l.kind <= TELKSIG_SIGNED) {
        if (l.kind == TELKSIG_SIGNED)
            append_integer(static_cast<long long>(v.raw), out);
        else
            append_integer(static_cast<unsigned long long>(v.raw), out);
        return;
    }
    append_shortest(v.value, out);
}

std::string number(const telksig_value& v) {
    std::string s;
    append_number(v, &s);
    return s;
}

std::string shortest(double v) {
    std::string s;
    append_shortest(v, &s);
    return s;
}

// Call it only for a status other than TELKSIG_VALUE_OK, which would read "error" as well.
static const char* status_text(int status) {
    return status == TELKSIG_VALUE_NOT_AVAILABLE ? "not available" : "error";
}

void append_readable(const Decoded& d, std::string* out) {
    std::string& s = *out;
    s += "  ";
    s += telksig_message_name(d.message);
    s += ':';
    for (size_t i = 0; i < d.count; ++i) {
        const telksig_value& v = d.values[i];
        s += i ? ", " : " ";
        s += v.name;
        s += ' ';
        // An absent value has no number to show, so its unit and description are skipped with it.
        if (v.status != TELKSIG_VALUE_OK) {
            s += status_text(v.status);
            continue;
        }
        append_number(v, &s);
        if (*v.unit) {
            s += ' ';
            s += v.unit;
        }
        if (v.description) {
            s += " (";
            s += v.description;
            s += ')';
        }
    }
    for (const telksig_dtc& c : d.codes) {
        s += ", DTC SPN ";
        append_integer(c.spn, &s);
        s += " FMI ";
        append_integer(c.fmi, &s);
        s += " OC ";
        append_integer(c.occurrences, &s);
    }
}

std::string readable(const Decoded& d) {
    std::string s;
    append_readable(d, &s);
    return s;
}

// JSON string: quotes, backslashes and control characters escaped (the
// library hands out UTF-8).
static void json_string(std::string* out, const char* text) {
    *out += '"';
    for (const char* p = text; *p; ++p) {
        // As unsigned char, UTF-8 bytes from 0x80 up stay large. A signed char would make them
        // negative, and they would be escaped as control characters.
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            *out += buf;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

std::string json(const Decoded& d, candump::Timestamp t, const std::string& channel, uint32_t id) {
    std::string s;
    char buf[64];
    // The width of six keeps the leading zeros of the microseconds: 1234 becomes .001234, not
    // .1234.
    std::snprintf(buf, sizeof buf, "{\"t\": %lld.%06ld, \"channel\": ", t.sec, t.usec);
    s += buf;
    json_string(&s, channel.c_str());
    s += ", \"id\": " + std::to_string(id) + ", \"message\": ";
    json_string(&s, telksig_message_name(d.message));
    s += ", \"signals\": {";
    bool absent = false;
    for (size_t i = 0; i < d.count; ++i) {
        const telksig_value& v = d.values[i];
        if (i) s += ", ";
        json_string(&s, v.name);
        s += ": ";
        // An absent value keeps its place as null and gets its reason under "status". A non-finite
        // number whose status is OK becomes null without a reason.
        std::string n = v.status == TELKSIG_VALUE_OK ? number(v) : "null";
        // JSON has no infinities or NaN.
        s += n == "nan" || n == "inf" || n == "-inf" ? "null" : n;
        absent |= v.status != TELKSIG_VALUE_OK;
    }
    s += "}";
    if (absent) {
        s += ", \"status\": {";
        // The index cannot place the commas here, because present values are skipped: if only the
        // third value is absent, i is already 2 at the first entry.
        bool first = true;
        for (size_t i = 0; i < d.count; ++i) {
            const telksig_value& v = d.values[i];
            if (v.status == TELKSIG_VALUE_OK) continue;
            if (!first) s += ", ";
            first = false;
            json_string(&s, v.name);
            s += ": ";
            json_string(&s, status_text(v.status));
        }
        s += "}";
    }
    // A DM1 without codes still gets an empty list, which tells it from other messages.
    if (d.dm1) {
        s += ", \"dtcs\": [";
        for (size_t i = 0; i < d.codes.size(); ++i) {
            const telksig_dtc& c = d.codes[i];
            std::snprintf(buf, sizeof buf, "%s{\"spn\": %u, \"fmi\": %u, \"oc\": %u, \"cm\": %u}", i ? ", " : "",
                          c.spn, c.fmi, c.occurrences, c.conversion);
            s += buf;
        }
        s += "]";
    }
    s += "}";
    return s;
}

// *found is written only on success, but *data holds TELKSIG_DATA_MAX bytes after a failed
// telksig_encode().
bool encode(const telksig_db* db, const std::string& message, const std::vector<std::string>& assignments,
            std::vector<uint8_t>* data, const telksig_message** found, std::string* error) {
    const telksig_message* m = telksig_db_message_by_name(db, message.c_str());
    if (!m) {
        *error = "no message " + message;
        return false;
    }
    std::vector<std::string> names;
    std::vector<telksig_setting> settings;
    for (const auto& a : assignments) {
        size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "'" + a + "' is not NAME=VALUE";
            return false;
        }
        const char* text = a.c_str() + eq + 1;
        char* end = nullptr;
        // strtod() sets errno but never clears it, so an old ERANGE would make a good number look
        // out of range.
        errno = 0;
        double v = std::strtod(text, &end);
        // A complete number wins over a description: if the text "2" describes raw value 5, NAME=2
        // still means the number 2.
        if (*text == '\0' || *end != '\0' || errno == ERANGE) {
            // A value description stands for its raw value.
            const telksig_signal* s = telksig_message_signal_by_name(m, a.substr(0, eq).c_str());
            bool described = false;
            for (size_t i = 0; s && i < telksig_signal_description_count(s); ++i) {
                int64_t raw = 0;
                if (std::string(telksig_signal_description(s, i, &raw)) == text) {
                    telksig_layout l;
                    telksig_signal_layout(s, &l);
                    // Descriptions belong to raw values, while a setting takes the scaled one: raw
                    // 3 with factor 0.5 and offset -40 becomes -38.5.
                    v = static_cast<double>(raw) * l.factor + l.offset;
                    described = true;
                    break;
                }
            }
            if (!described) {
                *error = "bad value in '" + a + "'";
                return false;
            }
        }
        names.push_back(a.substr(0, eq));
        settings.push_back({nullptr, v});
    }
    // The pointers are taken once `names` has stopped growing, because push_back() may move the
    // strings and leave earlier c_str() pointers dangling.
    for (size_t i = 0; i < settings.size(); ++i) settings[i].name = names[i].c_str();
    data->assign(TELKSIG_DATA_MAX, 0);
    size_t length = 0, failed = 0;
    int rc = telksig_encode(m, settings.data(), settings.size(), data->data(), data->size(), &length, &failed);
    if (rc != TELKSIG_OK) {
        *error = std::string(telksig_strerror(rc)) + ": '" + assignments[failed] + "'";
        return false;
    }
    data->resize(length);
    *found = m;
    return true;
}

// The digit count carries the frame type: 0x1A reads "01A" as a standard identifier and "0000001A"
// as an extended one.
std::string id_text(uint32_t id, bool extended) {
    char buf[16];
    std::snprintf(buf, sizeof buf, extended ? "%08X" : "%03X", id);
    return buf;
}

std::string frame_text(uint32_t id, bool extended, const std::vector<uint8_t>& data) {
    char buf[8];
    std::string s = id_text(id, extended) + "#";
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

}  // namespace sigtext
