// SPDX-License-Identifier: MIT
// candump log lines and cansend notation (see candump.h).
#include "candump.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "hex_digit.h"

namespace candump {
namespace {

// Translates between candump text and Frame or Entry values in both directions. On input, a line
// is cut into stamp, interface name and frame text, and the helpers check the pieces into local
// values that reach the caller only once all have passed. On output, the append functions build
// their text in a stack buffer and add it to the caller's string, and the format functions wrap
// them. Nothing is kept between calls.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses the identifier in text[0..n): 1-3 digits (11-bit) or 8 (29-bit).
bool parse_id(const char* text, size_t n, Frame* f) {
    // The digit count alone decides the kind, so four to seven digits are refused: 7DF is an
    // 11-bit identifier, 000007DF a 29-bit one. Eight digits just fill uint32_t, so the loop below
    // cannot overflow.
    if (n == 0 || (n > 3 && n != 8))
        return false;
    uint32_t id = 0;
    for (size_t i = 0; i < n; ++i) {
        int v = portability::hex_digit(text[i]);
        if (v < 0)
            return false;
        id = id * 16 + static_cast<uint32_t>(v);
    }
    f->extended = n == 8;
    // The digit count still admits values that are too large: 7FF passes but 800 fails, and
    // 1FFFFFFF passes but 20000000 fails.
    if (id > (f->extended ? 0x1FFFFFFFu : 0x7FFu))
        return false;
    f->id = id;
    return true;
}

// Parses what follows '#': "R", "R<len>", or data pairs with optional dots.
bool parse_body(const char* text, size_t n, Frame* f) {
    if (n > 0 && (text[0] == 'R' || text[0] == 'r')) {
        f->remote = true;
        if (n == 1)
            return true;
        // Exactly one digit may follow the R, so R8 gives length 8 while R9 and R08 fail.
        if (n != 2 || text[1] < '0' || text[1] > '8')
            return false;
        f->length = static_cast<uint8_t>(text[1] - '0');
        return true;
    }
    size_t i = 0;
    while (i < n) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        // A single digit left at the end fails, and so does a ninth pair, which would be written
        // past data[7].
        if (i + 1 >= n || f->length == 8)
            return false;
        int hi = portability::hex_digit(text[i]), lo = portability::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        f->data[f->length++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool parse_frame_n(const char* text, size_t n, Frame* out) {
    const char* hash = static_cast<const char*>(std::memchr(text, '#', n));
    if (!hash)
        return false;
    size_t id_len = static_cast<size_t>(hash - text);
    // The helpers may fail after filling part of this frame, so *out is assigned only at the end.
    // It has to start fresh, because parse_body counts up from the length it finds.
    Frame f;
    if (!parse_id(text, id_len, &f) || !parse_body(hash + 1, n - id_len - 1, &f))
        return false;
    *out = f;
    return true;
}

// "(sec.frac)": frac has 1 to 9 digits and is scaled to microseconds.
bool parse_time(const char* text, size_t n, Timestamp* t) {
    if (n < 4 || text[0] != '(' || text[n - 1] != ')')
        return false;
    size_t i = 1;
    long long sec = 0;
    size_t digits = 0;
    for (; i < n - 1 && text[i] != '.'; ++i, ++digits) {
        // At most 18 digits keep sec below 10^18, which fits long long.
        if (text[i] < '0' || text[i] > '9' || digits == 18)
            return false;
        sec = sec * 10 + (text[i] - '0');
    }
    if (digits == 0 || i >= n - 1 || text[i] != '.')
        return false;
    ++i;
    long usec = 0;
    size_t frac = 0;
    for (; i < n - 1; ++i, ++frac) {
        if (text[i] < '0' || text[i] > '9' || frac == 9)
            return false;
        // Digits seven to nine are checked but dropped without rounding: .1234567 gives 123456,
        // while .5 is padded below to 500000.
        if (frac < 6)
            usec = usec * 10 + (text[i] - '0');
    }
    if (frac == 0)
        return false;
    for (; frac < 6; ++frac)
        usec *= 10;
    t->sec = sec;
    t->usec = usec;
    return true;
}

}  // namespace

bool parse_frame(const std::string& text, Frame* out) {
    return parse_frame_n(text.data(), text.size(), out);
}

void append_frame(const Frame& frame, std::string* out) {
    static const char digits[] = "0123456789ABCDEF";
    char buf[32];
    char* p = buf;
    // 3 hex digits for standard identifiers, 8 for extended ones (as %03X
    // and %08X: a value wider than that keeps all its digits).
    int width = frame.extended ? 8 : 3;
    int n = 1;
    // The bound of 8 keeps the shift under 32 bits, where it would become undefined. Identifier
    // 0x12 needs n = 2, which a standard frame raises to 3, giving 012.
    while (n < 8 && (frame.id >> (4 * n)) != 0)
        ++n;
    if (n < width)
        n = width;
    for (int i = n - 1; i >= 0; --i)
        *p++ = digits[(frame.id >> (4 * i)) & 15];
    *p++ = '#';
    if (frame.remote) {
        *p++ = 'R';
        if (frame.length > 0)
            *p++ = static_cast<char>('0' + (frame.length > 8 ? 8 : frame.length));
    } else {
        for (unsigned i = 0; i < frame.length && i < 8; ++i) {
            *p++ = digits[frame.data[i] >> 4];
            *p++ = digits[frame.data[i] & 15];
        }
    }
    out->append(buf, static_cast<size_t>(p - buf));
}

void append_stamp(Timestamp t, std::string* out) {
    char buf[48];
    if (t.sec < 0 || t.usec < 0 || t.usec > 999999) {
        // Out of the usual range: the text printf gives it.
        int n = std::snprintf(buf, sizeof buf, "(%lld.%06ld)", t.sec, t.usec);
        out->append(buf, static_cast<size_t>(n));
        return;
    }
    char* p = buf;
    *p++ = '(';
    p = std::to_chars(p, buf + sizeof buf, t.sec).ptr;
    *p++ = '.';
    long u = t.usec;
    // Filling the six places from the right keeps the leading zeros: usec 42 becomes 000042.
    for (int i = 5; i >= 0; --i, u /= 10)
        p[i] = static_cast<char>('0' + u % 10);
    p += 6;
    *p++ = ')';
    out->append(buf, static_cast<size_t>(p - buf));
}

std::string format_frame(const Frame& frame) {
    std::string s;
    append_frame(frame, &s);
    return s;
}

bool parse_line(const std::string& line, Entry* out) {
    const char* p = line.data();
    const char* end = p + line.size();
    // Trailing blanks go first, so whatever remains after the third field must be a fourth one,
    // and the line is refused.
    while (end > p && is_space(end[-1]))
        --end;
    // Three fields separated by single runs of blanks.
    const char* fields[3];
    size_t lengths[3];
    for (int k = 0; k < 3; ++k) {
        while (p < end && is_space(*p))
            ++p;
        if (p == end)
            return false;
        fields[k] = p;
        while (p < end && !is_space(*p))
            ++p;
        lengths[k] = static_cast<size_t>(p - fields[k]);
    }
    if (p != end)
        return false;
    Entry e;
    if (!parse_time(fields[0], lengths[0], &e.time) ||
        !parse_frame_n(fields[2], lengths[2], &e.frame))
        return false;
    e.ifname.assign(fields[1], lengths[1]);
    *out = std::move(e);
    return true;
}

std::string format_line(const Entry& entry) {
    std::string s;
    append_stamp(entry.time, &s);
    s += ' ';
    s += entry.ifname;
    s += ' ';
    append_frame(entry.frame, &s);
    return s;
}

bool same(const Frame& a, const Frame& b) {
    if (a.id != b.id || a.extended != b.extended || a.remote != b.remote || a.length != b.length)
        return false;
    // Data left in a remote frame does not count, and a length above 8 compares only the eight
    // bytes that exist.
    return a.remote || std::memcmp(a.data, b.data, a.length > 8 ? 8 : a.length) == 0;
}

}  // namespace candump
