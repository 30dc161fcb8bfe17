// SPDX-License-Identifier: MIT
#include "sentence_reader.h"

#include "hex_digit.h"

namespace gps {

namespace {

bool is_start(char c) { return c == '$' || c == '!'; }

}  // namespace

bool checksum_holds(const char* text, size_t length) {
    // Shortest: a start, one character, '*' and two digits.
    if (length < 5 || !is_start(text[0]) || text[length - 3] != '*')
        return false;
    const int high = portability::hex_digit(text[length - 2]);
    const int low = portability::hex_digit(text[length - 1]);
    if (high < 0 || low < 0)
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < length - 3; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A second '*' or anything unprintable: not one sentence.
        if (c < 0x20 || c > 0x7E || c == '*')
            return false;
        sum ^= c;
    }
    return sum == static_cast<unsigned>(high * 16 + low);
}

void SentenceReader::start() {
    if (in_sentence_)
        ++dropped_;  // cut short by the next sentence's start
    in_sentence_ = true;
    length_ = 0;
}

void SentenceReader::drop() {
    if (in_sentence_)
        ++dropped_;
    in_sentence_ = false;
    length_ = 0;
}

void SentenceReader::end_of_line() {
    if (!in_sentence_)
        return;
    if (!checksum_holds(line_, length_)) {
        drop();
        return;
    }
    line_[length_] = '\r';
    line_[length_ + 1] = '\n';
    line_[length_ + 2] = '\0';
    in_sentence_ = false;
    ++good_;
    sink_(context_, line_, length_ + 2);
    length_ = 0;
}

void SentenceReader::feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (is_start(c)) {
            start();
            line_[length_++] = c;
        } else if (c == '\r' || c == '\n') {
            end_of_line();
        } else if (!in_sentence_) {
            // Noise between sentences.
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            drop();  // NUL, other control bytes, or a byte garbled on the line
        } else if (length_ >= GPS_SENTENCE_MAX) {
            drop();  // longer than any receiver sends
        } else {
            line_[length_++] = c;
        }
    }
}

}  // namespace gps
