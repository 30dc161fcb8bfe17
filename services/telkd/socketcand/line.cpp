// SPDX-License-Identifier: MIT
#include "line.h"

#include "hex_digit.h"

#include <cstdio>

namespace telkd {
namespace scd {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// value of up to max_digits hex digits, the whole of text.
bool parse_hex(const std::string& text, size_t max_digits, uint32_t& value) {
    if (text.empty() || text.size() > max_digits) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = portability::hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

const char upper_hex[] = "0123456789ABCDEF";

}  // namespace

// A client's word as an error message shows it: printable, without the
// brackets that delimit messages, and short, so the reply is one message
// that every client can decode.
std::string shown(const std::string& word) {
    std::string out;
    for (char c : word.substr(0, 32)) out += c > ' ' && c < 0x7F && c != '<' && c != '>' ? c : '?';
    if (word.size() > 32) out += "...";
    return out;
}

void LineReader::feed(const char* data, size_t size, std::vector<Item>& out) {
    for (size_t i = 0; i < size && !failed_; ++i) {
        char c = data[i];
        if (!inside_) {
            if (c == '<') {
                inside_ = true;
                stray_ = false;
                text_.clear();
            } else if (!blank(c) && !stray_) {
                stray_ = true;
                out.push_back({Event::stray, {}});
            }
            continue;
        }
        if (c == '>') {
            inside_ = false;
            out.push_back({Event::command, std::move(text_)});
            text_.clear();
        } else if (text_.size() >= max_line_) {
            failed_ = true;
            out.push_back({Event::overlong, {}});
        } else {
            text_ += c;
        }
    }
}

Args::Args(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) words_.push_back(text.substr(start, i - start));
    }
    if (!words_.empty()) {
        verb_ = words_[0];
        next_ = 1;
    }
}

bool Args::take(std::string& out, const char* what, std::string& error) {
    if (done()) {
        error = std::string("missing ") + what;
        return false;
    }
    out = words_[next_];
    return true;
}

bool Args::end(std::string& error) {
    if (done()) return true;
    error = "unexpected " + shown(words_[next_]);
    return false;
}

bool Args::word(std::string& out, std::string& error) {
    if (!take(out, "argument", error)) return false;
    ++next_;
    return true;
}

bool Args::id(uint32_t& id, bool& extended, std::string& error) {
    std::string w;
    if (!take(w, "identifier", error)) return false;
    uint32_t v;
    if (!parse_hex(w, 8, v) || v > 0x1FFFFFFF) {
        error = "bad identifier " + shown(w);
        return false;
    }
    id = v;
    extended = w.size() > 3 || v > 0x7FF;
    ++next_;
    return true;
}

bool Args::dlc(uint8_t& length, std::string& error) {
    std::string w;
    if (!take(w, "length", error)) return false;
    uint32_t v;
    if (!parse_hex(w, 1, v) || v > 8) {
        error = "bad length " + shown(w);
        return false;
    }
    length = static_cast<uint8_t>(v);
    ++next_;
    return true;
}

bool Args::bytes(uint8_t* data, uint8_t count, std::string& error) {
    if (words_.size() - next_ < count) {
        error = "missing data bytes";
        return false;
    }
    for (uint8_t i = 0; i < count; ++i) {
        const std::string& w = words_[next_ + i];
        uint32_t v;
        if (!parse_hex(w, 2, v)) {
            error = "bad data byte " + shown(w);
            return false;
        }
        data[i] = static_cast<uint8_t>(v);
    }
    next_ += count;
    return true;
}

bool Args::decimal(uint32_t& value, std::string& error) {
    std::string w;
    if (!take(w, "number", error)) return false;
    uint32_t v = 0;
    bool ok = !w.empty() && w.size() <= 9;
    for (char c : w) {
        if (c < '0' || c > '9') ok = false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!ok) {
        error = "bad number " + shown(w);
        return false;
    }
    value = v;
    ++next_;
    return true;
}

bool Args::interval(uint64_t& usec, std::string& error) {
    size_t start = next_;
    uint32_t secs, usecs;
    if (!decimal(secs, error)) return false;
    if (!decimal(usecs, error)) {
        next_ = start;
        return false;
    }
    usec = uint64_t(secs) * 1000000 + usecs;
    return true;
}

bool Args::frame(CanFrame& frame, bool remote, std::string& error) {
    size_t start = next_;
    CanFrame f;
    if (!id(f.id, f.extended, error) || !dlc(f.length, error) ||
        (!remote && !bytes(f.data, f.length, error))) {
        next_ = start;
        return false;
    }
    f.remote = remote;
    frame = f;
    return true;
}

std::string format_frame(const CanFrame& frame, bool spaced) {
    std::string text;
    append_frame(text, frame, spaced);
    return text;
}

void append_frame(std::string& text, const CanFrame& frame, bool spaced) {
    // By hand rather than with snprintf, into a buffer appended at once: at
    // the line rate this runs for every frame and every raw-mode client.
    // The longest text, 8 spaced data bytes after a 29-bit identifier and a
    // 20-digit second, is 70 characters.
    char line[80];
    char* at = line;
    auto put = [&](const char* s) {
        while (*s) *at++ = *s++;
    };
    put(frame.remote ? "< rtr " : "< frame ");
    // At least 3 digits for 11-bit identifiers and 8 for 29-bit ones.
    int shift = frame.extended ? 28 : 8;
    while (shift < 28 && (frame.id >> (shift + 4)) != 0) shift += 4;
    for (; shift >= 0; shift -= 4) *at++ = upper_hex[(frame.id >> shift) & 15];
    *at++ = ' ';
    char digits[24];
    int n = 0;
    unsigned long long seconds = frame.stamp.tv_sec > 0 ? static_cast<unsigned long long>(frame.stamp.tv_sec) : 0;
    do {
        digits[n++] = static_cast<char>('0' + seconds % 10);
        seconds /= 10;
    } while (seconds);
    while (n) *at++ = digits[--n];
    *at++ = '.';
    long usec = frame.stamp.tv_usec;
    for (long unit = 100000; unit > 0; unit /= 10) *at++ = static_cast<char>('0' + usec / unit % 10);
    uint8_t length = frame.length > 8 ? 8 : frame.length;
    if (frame.remote) {
        *at++ = ' ';
        *at++ = upper_hex[length];
    } else if (spaced) {
        for (uint8_t i = 0; i < length; ++i) {
            *at++ = ' ';
            *at++ = upper_hex[frame.data[i] >> 4];
            *at++ = upper_hex[frame.data[i] & 15];
        }
    } else {
        // Always the blank before the data, even with none: python-can
        // splits the message at blanks and expects a third part.
        *at++ = ' ';
        for (uint8_t i = 0; i < length; ++i) {
            *at++ = upper_hex[frame.data[i] >> 4];
            *at++ = upper_hex[frame.data[i] & 15];
        }
    }
    put(" >");
    text.append(line, static_cast<size_t>(at - line));
}

}  // namespace scd
}  // namespace telkd
