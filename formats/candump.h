// SPDX-License-Identifier: MIT
// candump log lines and cansend notation.
//
//   log line:   (1617181920.123456) can0 123#1122
//   cansend:    123#1122   18DB33F1#02010C   123#R   123#   7DF#R8
//
// An identifier of up to three hex digits is an 11-bit one (at most 0x7FF);
// exactly eight digits mark a 29-bit one (at most 0x1FFFFFFF), which is also
// how it is printed. Data are hex byte pairs, at most eight, optionally
// separated by dots on input; "R" marks a remote frame, optionally followed
// by its length code. Hex digits are read in either case and written in
// upper case. CAN FD lines ("##") are not accepted.
#ifndef CANDUMP_H
#define CANDUMP_H

#include <cstdint>
#include <string>

namespace candump {

struct Frame {
    uint32_t id = 0;        // without any extended marker
    bool extended = false;  // 29-bit identifier
    bool remote = false;
    uint8_t length = 0;     // data bytes (remote: the requested length), 0 to 8
    uint8_t data[8] = {};
};

// Wall-clock time as the log lines carry it: seconds and microseconds.
struct Timestamp {
    long long sec = 0;
    long usec = 0;
};

// One line of a log.
struct Entry {
    Timestamp time;
    std::string ifname;
    Frame frame;
};

// cansend notation. False for anything malformed; *out is written only on
// success.
bool parse_frame(const std::string& text, Frame* out);
std::string format_frame(const Frame& frame);

// A log line; trailing white space (also a carriage return) is allowed.
// False for anything malformed; *out is written only on success.
bool parse_line(const std::string& line, Entry* out);
std::string format_line(const Entry& entry);

// The same texts appended to *out, built by hand without temporaries: the
// dump tools write thousands of lines a second. append_stamp writes
// "(sec.micros)".
void append_frame(const Frame& frame, std::string* out);
void append_stamp(Timestamp t, std::string* out);

// Same identifier, kind and length, and the same data bytes (remote frames
// carry no data).
bool same(const Frame& a, const Frame& b);

}  // namespace candump

#endif
