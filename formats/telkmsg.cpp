// SPDX-License-Identifier: MIT
// Dump lines and send notation of the bus records (see telkmsg.h). CAN frames
// go through the candump module; the other protocols are described by one
// table of fields each, so printing and both parsers share one code path.
#include "telkmsg.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "candump.h"
#include "hex_digit.h"

namespace telkmsg {
namespace {

// ---- hexadecimal helpers ------------------------------------------------

// A hexadecimal number of 1 to max_digits digits filling all of text.
bool parse_hex(const std::string& text, size_t max_digits, uint32_t* out) {
    // Shorter texts are accepted, so "F004" and "0F004" give the same PGN. max_digits must not
    // exceed 8, or the sum below would lose its upper bits.
    if (text.empty() || text.size() > max_digits)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = portability::hex_digit(c);
        if (d < 0)
            return false;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1 * 16 + 15 = 31.
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Hex byte pairs, optionally separated by dots (as cansend allows), at most
// max bytes. An empty text is no data.
bool parse_bytes(const std::string& text, size_t max, uint8_t* out, int* count) {
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        // Dots are skipped only between pairs: "11.22" is two bytes, while "1.122" fails because
        // the dot lands inside a pair.
        if (text[i] == '.') {
            ++i;
            continue;
        }
        // Rejects a lone last digit, and a byte beyond max before it is written. Bytes already
        // stored stay in `out` after a failure, so the callers parse into a local record.
        if (i + 1 >= text.size() || n == max)
            return false;
        int hi = portability::hex_digit(text[i]), lo = portability::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    *count = static_cast<int>(n);
    return true;
}

// A count of zero or less gives an empty text, which parse_bytes() reads back as no data.
std::string hex_bytes(const uint8_t* data, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Empty parts are kept, and parse_notation() depends on it: ":80:6" gives "", "80" and "6". An
// empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        // Without a further separator pos is npos, and the huge count makes substr() run to the
        // end of the text.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// The digit check keeps out the signs and blanks that std::stoul() would accept. At up to 9 digits
// the value fits 32 bits and stoul() cannot throw; the callers use 1 and 3.
bool parse_decimal(const std::string& text, size_t max_digits, uint32_t* out) {
    if (text.empty() || text.size() > max_digits ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = static_cast<uint32_t>(std::stoul(text));
    return true;
}

// Exactly one digit, so channel numbers and priorities of two digits are refused.
bool parse_digit(const std::string& text, uint32_t* out) { return parse_decimal(text, 1, out); }

// ---- the non-CAN protocols as tables of fields ----------------------------

// One numeric header field of a record: its name in dump lines, its width in
// hex digits (0: one decimal digit), whether dump lines show it, and how to
// get and set it.
template <typename R>
struct Field {
    const char* name;
    size_t digits;
    // A field that is not dumped is still required in send notation and still compared by
    // same_record().
    bool dumped;
    // Plain function pointers, which the captureless lambdas of FIELD_OF convert to.
    uint32_t (*get)(const R&);
    void (*set)(R&, uint32_t);
};

// Everything that differs between the protocols: the protocol word, the
// interface prefix ("can" for CAN channels, "port" for the J1708 port), the
// header fields in notation order, the data bytes the record holds, and
// where the dump's data field starts (J1708 keeps the MID in data[0]).
template <typename R>
struct Protocol {
    const char* word;
    const char* interface;
    // The printer and both parsers walk this list in order, so reordering it changes the dump
    // format and the send notation together.
    std::vector<Field<R>> fields;
    // Counts the bytes after data_offset only: the 23 of J1708 and its MID fill 24 bytes.
    size_t max_data;
    int data_offset;
};

// `member` may be an expression such as data[0], whose decltype is a reference; remove_reference_t
// turns it into the plain type that the 32-bit value is cast to.
#define FIELD_OF(R, name, digits, dumped, member)                                  \
    Field<R> {                                                                     \
        name, digits, dumped, [](const R& r) { return static_cast<uint32_t>(r.member); }, \
            [](R& r, uint32_t v) { r.member = static_cast<std::remove_reference_t<decltype(r.member)>>(v); } \
    }
#define FIELD(R, name, digits, member) FIELD_OF(R, name, digits, true, member)

// The pointer only selects the overload and is never read. The table is built on the first call
// and lives until the program ends, so callers may keep the reference. A further record type needs
// an overload of its own before the templates below accept it.
const Protocol<telk_j1939_message_t>& protocol_of(const telk_j1939_message_t*) {
    using R = telk_j1939_message_t;
    static const Protocol<R> p{"j1939", "can",
                               {FIELD(R, "pgn", 5, pgn), FIELD(R, "src", 2, source),
                                FIELD(R, "dst", 2, destination), FIELD(R, "prio", 0, priority)},
                               64, 0};
    return p;
}

const Protocol<telk_obd2_message_t>& protocol_of(const telk_obd2_message_t*) {
    using R = telk_obd2_message_t;
    static const Protocol<R> p{"obd2", "can",
                               {FIELD(R, "fmt", 2, format), FIELD(R, "tgt", 2, target),
                                FIELD(R, "src", 2, source), FIELD(R, "prio", 0, priority)},
                               64, 0};
    return p;
}

// Because the MID counts as a header field, a message of the three bytes 80 01 02 is dumped as
// "mid=80 len=2 data=0102".
const Protocol<telk_j1708_message_t>& protocol_of(const telk_j1708_message_t*) {
    using R = telk_j1708_message_t;
    // The MID is data[0]. Received messages of the J1708 port carry no
    // priority, so dump lines leave it out; sending takes one.
    static const Protocol<R> p{"j1708", "port",
                               {FIELD(R, "mid", 2, data[0]), FIELD_OF(R, "prio", 0, false, priority)},
                               23, 1};
    return p;
}

const Protocol<telk_j1587_message_t>& protocol_of(const telk_j1587_message_t*) {
    using R = telk_j1587_message_t;
    static const Protocol<R> p{"j1587", "port",
                               {FIELD(R, "pid", 3, pid), FIELD_OF(R, "prio", 0, false, priority)},
                               24, 0};
    return p;
}

#undef FIELD
#undef FIELD_OF

// Takes a mutable record because the parsers write through the pointer; format_record() passes a
// copy.
template <typename R>
uint8_t* data_of(R& r, const Protocol<R>& p) {
    return r.data + p.data_offset;
}

// Header bytes do not count: a J1708 length of 3 gives 2. An empty J1708 record would give -1 and
// is held at 0, and a length beyond the array is cut to max_data, so printing stays inside the
// record.
template <typename R>
int data_count(const R& r, const Protocol<R>& p) {
    int n = static_cast<int>(r.length) - p.data_offset;
    if (n < 0)
        return 0;
    return n > static_cast<int>(p.max_data) ? static_cast<int>(p.max_data) : n;
}

// The microseconds are padded to six digits, so 42 reads ".000042" and not ".42".
std::string format_stamp(Timestamp t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "(%lld.%06ld)", t.sec, t.usec);
    return buf;
}

// Writes what parse_record_tokens() reads: the dumped fields in table order, then len and data, as
// in "can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=2 data=0102".
template <typename R>
std::string format_record(const R& r, Timestamp t) {
    const Protocol<R>& p = protocol_of(&r);
    std::string s = format_stamp(t) + " " + p.interface + std::to_string(r.channel) + " " + p.word;
    char buf[32];
    for (const Field<R>& f : p.fields) {
        if (!f.dumped)
            continue;
        // Zero digits marks the decimal fields; the others are padded to their width, so PGN
        // 0xF004 reads "0F004".
        if (f.digits == 0)
            std::snprintf(buf, sizeof buf, " %s=%u", f.name, f.get(r));
        else
            std::snprintf(buf, sizeof buf, " %s=%0*X", f.name, static_cast<int>(f.digits), f.get(r));
        s += buf;
    }
    int n = data_count(r, p);
    R copy = r;
    s += " len=" + std::to_string(n) + " data=" + hex_bytes(data_of(copy, p), n);
    return s;
}

// "name=value" with the expected name; the value is returned in *value.
bool take_pair(const std::string& token, const char* name, std::string* value) {
    // The text before '=' must equal the name in full: "pg=1" does not pass for "pgn". The value
    // may be empty, as in "data=" for a record without data.
    size_t eq = token.find('=');
    if (eq == std::string::npos || token.compare(0, eq, name) != 0)
        return false;
    *value = token.substr(eq + 1);
    return true;
}

bool parse_field(const std::string& text, size_t digits, uint32_t* v) {
    return digits == 0 ? parse_digit(text, v) : parse_hex(text, digits, v);
}

// Tokens after the protocol word of a dump line.
template <typename R>
bool parse_record_tokens(const std::vector<std::string>& tokens, uint8_t channel, R* out) {
    // Starts zeroed, so a priority that the line does not show reads as 0. *out is written only
    // after the whole line has been accepted.
    R r{};
    const Protocol<R>& p = protocol_of(&r);
    r.channel = channel;
    size_t i = 0;
    std::string value;
    for (const Field<R>& f : p.fields) {
        if (!f.dumped)
            continue;
        uint32_t v;
        // The size test must come first, as it guards tokens[i]. The index moves on even if the
        // pair is refused, but the function then returns at once.
        if (i >= tokens.size() || !take_pair(tokens[i++], f.name, &value) ||
            !parse_field(value, f.digits, &v))
            return false;
        f.set(r, v);
    }
    uint32_t len;
    int n;
    // Exactly two tokens may remain, so trailing words are refused. The stated length must match
    // the bytes found: "len=3 data=0102" fails.
    if (i + 2 != tokens.size() || !take_pair(tokens[i], "len", &value) ||
        !parse_decimal(value, 3, &len) ||
        !take_pair(tokens[i + 1], "data", &value) ||
        !parse_bytes(value, p.max_data, data_of(r, p), &n) || static_cast<uint32_t>(n) != len)
        return false;
    // Adds the MID back for J1708, undoing the subtraction in data_count(). The field loop has
    // already stored it in data[0], and the bytes were parsed in behind it.
    r.length = n + p.data_offset;
    *out = r;
    return true;
}

// The send notation after the protocol word: FIELD:...:FIELD#DATA.
template <typename R>
bool parse_notation(const std::string& rest, uint8_t channel, R* out, std::string* error) {
    R r{};
    const Protocol<R>& p = protocol_of(&r);
    r.channel = channel;
    size_t hash = rest.find('#');
    // `rest` begins with the colon after the protocol word, so the first part is empty and the
    // fields start at index 1: ":80:6#0102" gives "", "80" and "6". Without a '#', substr() takes
    // the whole text and the test below refuses it.
    std::vector<std::string> parts = split(rest.substr(0, hash), ':');
    if (hash == std::string::npos || parts.size() != p.fields.size() + 1 || !parts[0].empty()) {
        *error = std::string("expected ") + p.word + ":" + std::to_string(p.fields.size()) +
                 " fields#DATA";
        return false;
    }
    // Fields left out of dump lines are needed here too, such as the priority 6 in
    // "j1708:80:6#0102".
    for (size_t k = 0; k < p.fields.size(); ++k) {
        uint32_t v;
        if (!parse_field(parts[k + 1], p.fields[k].digits, &v)) {
            *error = std::string("bad ") + p.fields[k].name + " '" + parts[k + 1] + "'";
            return false;
        }
        p.fields[k].set(r, v);
    }
    int n;
    if (!parse_bytes(rest.substr(hash + 1), p.max_data, data_of(r, p), &n)) {
        *error = "bad data '" + rest.substr(hash + 1) + "'";
        return false;
    }
    r.length = n + p.data_offset;
    *out = r;
    return true;
}

// Field-wise equality (records may carry padding and stale bytes beyond
// their length, so they are not compared as memory).
template <typename R>
bool same_record(const R& a, const R& b) {
    // Undumped fields count as well: a J1708 record with priority 6 differs from the one read back
    // from its own dump line, where the priority is 0.
    const Protocol<R>& p = protocol_of(&a);
    if (a.channel != b.channel || a.length != b.length)
        return false;
    for (const Field<R>& f : p.fields)
        if (f.get(a) != f.get(b))
            return false;
    // Adding the offset includes the J1708 MID, and the cut in data_count() keeps memcmp() inside
    // the arrays.
    int n = data_count(a, p) + p.data_offset;
    return std::memcmp(a.data, b.data, static_cast<size_t>(n)) == 0;
}

// Overload resolution prefers this over the template, which has no table for CAN. A length outside
// 0 to 8 never compares equal, not even with itself, so memcmp() gets a valid size.
bool same_record(const telk_can_message_t& a, const telk_can_message_t& b) {
    if (a.channel != b.channel || a.remote != b.remote || a.extended != b.extended ||
        a.id != b.id || a.length != b.length || a.length < 0 || a.length > 8)
        return false;
    // A remote frame carries no data bytes.
    return a.remote || std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0;
}

// ---- CAN, through the candump module ----------------------------------------

candump::Frame to_frame(const telk_can_message_t& m) {
    candump::Frame f;
    f.id = m.id;
    f.extended = m.extended != 0;
    f.remote = m.remote != 0;
    // The cut to 8 bounds the memcpy() below. A remote frame keeps its length but gets no data
    // bytes.
    f.length = static_cast<uint8_t>(m.length < 0 ? 0 : m.length > 8 ? 8 : m.length);
    if (!f.remote)
        std::memcpy(f.data, m.data, f.length);
    return f;
}

telk_can_message_t from_frame(const candump::Frame& f, uint8_t channel) {
    telk_can_message_t m{};
    m.channel = channel;
    m.id = f.id;
    m.extended = f.extended;
    m.remote = f.remote;
    m.length = static_cast<int8_t>(f.length);
    if (!f.remote)
        std::memcpy(m.data, f.data, f.length);
    return m;
}

void append_can(const telk_can_message_t& m, Timestamp t, std::string* out) {
    candump::append_stamp(t, out);
    // The space, "can", a number of up to three digits and the closing space fill the eight bytes
    // exactly: " can255 ". No terminating null is needed, since append() gets the length.
    char buf[8] = " can";
    char* end = std::to_chars(buf + 4, buf + sizeof buf - 1, m.channel).ptr;
    *end++ = ' ';
    out->append(buf, static_cast<size_t>(end - buf));
    candump::append_frame(to_frame(m), out);
}

// "(t) ifN ..." split into the time stamp, the interface word and its number.
bool parse_head(const std::string& stamp, const std::string& interface, const char* prefix,
                Timestamp* t, uint8_t* channel) {
    long long sec;
    long usec;
    char close;
    // The third conversion catches the closing parenthesis, which sscanf() would not report if it
    // were only literal text in the format.
    if (std::sscanf(stamp.c_str(), "(%lld.%ld%c", &sec, &usec, &close) != 3 || close != ')')
        return false;
    size_t plen = std::strlen(prefix);
    uint32_t ch;
    // The prefix is compared first, so substr() cannot throw on a name shorter than it. One digit
    // must follow: "can0" passes, "can10" and "can" do not.
    if (interface.compare(0, plen, prefix) != 0 || !parse_digit(interface.substr(plen), &ch))
        return false;
    t->sec = sec;
    t->usec = usec;
    *channel = static_cast<uint8_t>(ch);
    return true;
}

}  // namespace

// This is wall-clock time, so a later stamp can be smaller when the system clock is set back.
Timestamp now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return Timestamp{static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec)};
}

void append_line(const Record& record, Timestamp t, std::string* out) {
    std::visit(
        [t, out](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            // The choice has to be made at compile time: format_record() would not compile for
            // CAN, which has no protocol_of() overload.
            if constexpr (std::is_same_v<R, telk_can_message_t>)
                append_can(r, t, out);
            else
                *out += format_record(r, t);
        },
        record);
}

std::string format_line(const Record& record, Timestamp t) {
    std::string s;
    append_line(record, t, &s);
    return s;
}

bool parse_line(const std::string& line, Record* record, Timestamp* t) {
    std::vector<std::string> tokens;
    // Runs of spaces produce empty parts, which are dropped so that extra spacing does not shift
    // the tokens.
    for (const std::string& s : split(line, ' '))
        if (!s.empty())
            tokens.push_back(s);
    if (tokens.size() < 3)
        return false;
    Timestamp stamp;
    uint8_t channel;
    // A CAN line is just stamp, interface and frame. Lines of the other protocols are longer: the
    // shortest, J1708 and J1587, have six tokens.
    if (tokens.size() == 3) {
        candump::Entry e;
        // The candump module reads the frame and the time; parse_head() is needed for the channel
        // number and refuses interfaces not named "can" and one digit.
        if (!candump::parse_line(line, &e) || !parse_head(tokens[0], e.ifname, "can", &stamp, &channel))
            return false;
        *record = from_frame(e.frame, channel);
        *t = e.time;
        return true;
    }
    std::vector<std::string> rest(tokens.begin() + 3, tokens.end());
    const std::string& word = tokens[2];
    bool ok = false;
    Record r;
    // The type of `sample` selects the field table. The prefix must agree with that table's
    // interface, or lines written by format_record() could not be read back; "can0 j1708 ..." is
    // refused.
    auto parse_as = [&](auto sample, const char* prefix) {
        if (!parse_head(tokens[0], tokens[1], prefix, &stamp, &channel))
            return false;
        if (!parse_record_tokens(rest, channel, &sample))
            return false;
        r = sample;
        return true;
    };
    if (word == "j1939")
        ok = parse_as(telk_j1939_message_t{}, "can");
    else if (word == "obd2")
        ok = parse_as(telk_obd2_message_t{}, "can");
    else if (word == "j1708")
        ok = parse_as(telk_j1708_message_t{}, "port");
    else if (word == "j1587")
        ok = parse_as(telk_j1587_message_t{}, "port");
    if (!ok)
        return false;
    *record = r;
    *t = stamp;
    return true;
}

// The `channel` argument is the default, which a prefix in the text overrides. *record is written
// only on success and *error only on failure.
bool parse_send(const std::string& text, uint8_t channel, Record* record, std::string* error) {
    std::string rest = text;
    uint32_t ch;
    // The size test guards rest[4]. "can1:123#11" selects channel 1 and leaves "123#11"; "can2:"
    // is not taken as a prefix and stays in the text.
    if (rest.compare(0, 3, "can") == 0 && rest.size() > 4 && rest[4] == ':' &&
        parse_digit(rest.substr(3, 1), &ch) && ch <= 1) {
        channel = static_cast<uint8_t>(ch);
        rest = rest.substr(5);
    }
    size_t colon = rest.find(':');
    std::string word = colon == std::string::npos ? std::string() : rest.substr(0, colon);
    // Keeps the colon in front, which parse_notation() expects.
    std::string fields = colon == std::string::npos ? rest : rest.substr(colon);
    bool ok;
    Record r;
    auto parse_as = [&](auto sample) {
        if (!parse_notation(fields, channel, &sample, error))
            return false;
        r = sample;
        return true;
    };
    if (word == "j1939")
        ok = parse_as(telk_j1939_message_t{});
    else if (word == "obd2")
        ok = parse_as(telk_obd2_message_t{});
    else if (word == "j1708")
        ok = parse_as(telk_j1708_message_t{});
    else if (word == "j1587")
        ok = parse_as(telk_j1587_message_t{});
    else {
        // Reached without a colon or with an unknown word. The whole rest goes to the CAN parser,
        // so the error text shows all of it.
        candump::Frame f;
        ok = candump::parse_frame(rest, &f);
        if (ok)
            r = from_frame(f, channel);
        else
            *error = "bad frame '" + rest + "' (expected ID#DATA, ID#R or PROTOCOL:...#DATA)";
    }
    if (ok)
        *record = r;
    return ok;
}

bool same(const Record& a, const Record& b) {
    // Without this test std::get() would throw when the two records hold different protocols.
    if (a.index() != b.index())
        return false;
    return std::visit([&b](const auto& x) { return same_record(x, std::get<std::decay_t<decltype(x)>>(b)); },
                      a);
}

// A path that cannot be examined, for example because it does not exist, is described as the
// controller; only an existing socket means telkd.
std::string reached(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return "telkd at " + path;
    return "the controller at " + path;
}

}  // namespace telkmsg
