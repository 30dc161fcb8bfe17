// SPDX-License-Identifier: MIT
// Reads what gpsd sends a client that watches with "nmea":true: JSON
// objects (VERSION, DEVICES, WATCH, ERROR, ...), one a line, and the
// receiver's NMEA sentences it relays, one a line, each ended by "\r\n".
//
// Of the JSON only as much is read as the session needs: the "class" of
// each object, and of the WATCH answer whether it turned the sentences on.
// A line is told by its first byte: '{' an object, '$' or '!' a sentence.
// Sentences pass through unchanged (the sentence reader checks them as it
// checks a device's bytes); objects are taken out. Anything else, an
// object cut short or a line longer than GPS_GPSD_LINE_MAX is not gpsd's
// stream, and ends the reading. Storage is fixed: no input makes it grow.
#ifndef GPS_GPSD_READER_H
#define GPS_GPSD_READER_H

#include <cstddef>
#include <cstdint>

namespace gps {

class GpsdReader {
public:
    // Takes bytes as they come from gpsd and keeps the sentences' bytes in
    // place at the front of data; returns how many are kept. Nothing is
    // kept once the stream has failed.
    size_t filter(char* data, size_t size);

    // gpsd has answered the watch request with the sentences turned on.
    bool watching() const { return watching_; }
    // GPS_OK, or why the stream failed: GPS_ERR_GPSD_REFUSED (an ERROR
    // object, or a WATCH answer without the sentences, before watching)
    // or GPS_ERR_GPSD_PROTOCOL (not gpsd's stream).
    uint32_t failure() const { return failure_; }

    // The part of an object that is read; the rest only counted.
    static constexpr size_t kHeadMax = 256;

private:
    enum class Line { Start, Sentence, Object };
    // Takes one byte; true when it belongs to a sentence and is kept.
    bool take(char c);
    void end_object();

    Line line_ = Line::Start;
    size_t length_ = 0;  // bytes of the current line so far
    char head_[kHeadMax];
    size_t head_length_ = 0;
    char last_ = 0;  // the object's last byte other than blanks and '\r'
    bool watching_ = false;
    uint32_t failure_ = 0;
};

// The value of "key" in a flat JSON text (only the first occurrence of the
// quoted key, followed by a colon, counts): points at the first byte of
// the value, or null when the key is not there.
const char* json_value(const char* text, size_t length, const char* key, size_t* value_length);

}  // namespace gps

#endif
