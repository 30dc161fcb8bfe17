// SPDX-License-Identifier: MIT
#include "gpsd_reader.h"

#include <cstring>

#include "gps.h"

namespace gps {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A JSON string value "NAME" equal to name.
bool string_is(const char* value, size_t length, const char* name) {
    const size_t n = std::strlen(name);
    return length >= n + 2 && value[0] == '"' && std::memcmp(value + 1, name, n) == 0 && value[n + 1] == '"';
}

bool literal_is(const char* value, size_t length, const char* word) {
    const size_t n = std::strlen(word);
    return length >= n && std::memcmp(value, word, n) == 0;
}

}  // namespace

const char* json_value(const char* text, size_t length, const char* key, size_t* value_length) {
    const size_t n = std::strlen(key);
    for (size_t at = 0; at + n + 2 <= length; ++at) {
        if (text[at] != '"' || std::memcmp(text + at + 1, key, n) != 0 || text[at + n + 1] != '"')
            continue;
        size_t v = at + n + 2;
        while (v < length && blank(text[v]))
            ++v;
        if (v >= length || text[v] != ':')
            return nullptr;
        ++v;
        while (v < length && blank(text[v]))
            ++v;
        *value_length = length - v;
        return text + v;
    }
    return nullptr;
}

void GpsdReader::end_object() {
    // A whole object ends in '}'; gpsd writes one per line.
    if (last_ != '}') {
        failure_ = GPS_ERR_GPSD_PROTOCOL;
        return;
    }
    size_t n;
    const char* cls = json_value(head_, head_length_, "class", &n);
    if (cls == nullptr || n < 2 || cls[0] != '"') {
        failure_ = GPS_ERR_GPSD_PROTOCOL;
        return;
    }
    if (watching_)
        return;  // once watching, objects tell the session nothing it needs
    if (string_is(cls, n, "ERROR")) {
        failure_ = GPS_ERR_GPSD_REFUSED;
    } else if (string_is(cls, n, "WATCH")) {
        size_t m;
        const char* nmea = json_value(head_, head_length_, "nmea", &m);
        if (nmea != nullptr && literal_is(nmea, m, "true"))
            watching_ = true;
        else
            failure_ = GPS_ERR_GPSD_REFUSED;
    }
}

bool GpsdReader::take(char c) {
    if (c == '\n') {
        const Line ended = line_;
        line_ = Line::Start;
        length_ = 0;
        if (ended == Line::Object)
            end_object();
        return ended == Line::Sentence;
    }
    if (line_ == Line::Start) {
        if (c == '\r')
            return false;  // an empty line
        if (c == '$' || c == '!') {
            line_ = Line::Sentence;
        } else if (c == '{') {
            line_ = Line::Object;
            head_length_ = 0;
        } else {
            failure_ = GPS_ERR_GPSD_PROTOCOL;
            return false;
        }
    }
    if (++length_ >= GPS_GPSD_LINE_MAX) {  // the line end would make it longer still
        failure_ = GPS_ERR_GPSD_PROTOCOL;
        return false;
    }
    if (line_ == Line::Sentence)
        return true;
    // In an object: JSON has no control bytes outside of blanks.
    if (static_cast<unsigned char>(c) < 0x20 && !blank(c)) {
        failure_ = GPS_ERR_GPSD_PROTOCOL;
        return false;
    }
    if (head_length_ < kHeadMax)
        head_[head_length_++] = c;
    if (!blank(c))
        last_ = c;
    return false;
}

size_t GpsdReader::filter(char* data, size_t size) {
    size_t kept = 0;
    for (size_t i = 0; i < size && failure_ == GPS_OK; ++i)
        if (take(data[i]))
            data[kept++] = data[i];
    return failure_ == GPS_OK ? kept : 0;
}

}  // namespace gps
