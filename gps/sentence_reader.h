// SPDX-License-Identifier: MIT
// Cuts a byte stream from a receiver into NMEA sentences and keeps only
// those whose checksum holds.
//
// A sentence runs from '$' (or '!') to its line end. A new start character
// inside a line begins a new sentence, so of two sentences merged by a lost
// line end the second survives; NUL and other control bytes, lines without
// a checksum, lines longer than GPS_SENTENCE_MAX and lines whose checksum
// fails are dropped. Storage is fixed: no input can make it grow.
#ifndef GPS_SENTENCE_READER_H
#define GPS_SENTENCE_READER_H

#include <cstddef>

#include "gps.h"

namespace gps {

class SentenceReader {
public:
    // Text of a good sentence, "$...*hh\r\n", NUL-terminated; valid until
    // the next feed().
    using Sink = void (*)(void* context, const char* sentence, size_t length);

    SentenceReader(Sink sink, void* context) : sink_(sink), context_(context) {}

    // Calls the sink for every good sentence that ends within data.
    void feed(const char* data, size_t size);

    // Sentences delivered and lines dropped so far.
    unsigned long good() const { return good_; }
    unsigned long dropped() const { return dropped_; }

private:
    void start();
    void end_of_line();
    void drop();

    Sink sink_;
    void* context_;
    // The sentence so far, with room for the "\r\n" and NUL appended.
    char line_[GPS_SENTENCE_MAX + 3];
    size_t length_ = 0;
    bool in_sentence_ = false;
    unsigned long good_ = 0;
    unsigned long dropped_ = 0;
};

// True when text (without line end) is "$" or "!", at least one printable
// character, '*' and two hexadecimal digits matching the exclusive-or of
// the characters between the start and the '*'.
bool checksum_holds(const char* text, size_t length);

}  // namespace gps

#endif
