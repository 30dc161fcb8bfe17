// SPDX-License-Identifier: MIT
// The socketcand protocol's text: commands split out of a client's byte
// stream, their arguments read one by one, and the messages the server
// writes. Pure functions and small state only, so the fuzz target can drive
// the parser without sockets.
//
//   command:  < send 123 3 11 2 aB >      (blanks between every element)
//   replies:  < ok >   < error TEXT >   < frame 123 1700000000.000001 112233 >
#ifndef TELKD_SOCKETCAND_LINE_H
#define TELKD_SOCKETCAND_LINE_H

#include "bus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telkd {
namespace scd {

// Splits the stream into the texts between '<' and '>'. White space
// between commands is skipped; anything else there is reported once per
// run of it. A command longer than the limit ends the client's session.
class LineReader {
public:
    explicit LineReader(size_t max_line) : max_line_(max_line) {}

    enum class Event { command, stray, overlong };
    struct Item {
        Event event;
        std::string text;  // command: the text between the brackets
    };
    // Appends what data holds to out. After an overlong event the reader
    // reports nothing more.
    void feed(const char* data, size_t size, std::vector<Item>& out);

private:
    size_t max_line_;
    bool inside_ = false;
    bool stray_ = false;   // in a run of stray characters
    bool failed_ = false;  // overlong seen
    std::string text_;
};

// The blank-separated elements of a command, read from the left. Each
// reader returns false, with error set, for a missing or malformed
// element; nothing is consumed then.
class Args {
public:
    explicit Args(const std::string& text);

    const std::string& verb() const { return verb_; }
    bool done() const { return next_ == words_.size(); }
    // Fails when elements remain.
    bool end(std::string& error);
    bool word(std::string& out, std::string& error);
    // A CAN identifier in hex: more than three digits, or a value above
    // 0x7FF, makes it a 29-bit one (python-can writes 29-bit identifiers
    // as their plain value, others as three digits at most).
    bool id(uint32_t& id, bool& extended, std::string& error);
    // A length code, 0 to 8 (one hex digit).
    bool dlc(uint8_t& length, std::string& error);
    // count data bytes, each one or two hex digits in either case.
    bool bytes(uint8_t* data, uint8_t count, std::string& error);
    // A decimal number of at most nine digits.
    bool decimal(uint32_t& value, std::string& error);
    // An interval as SECS USECS, in microseconds.
    bool interval(uint64_t& usec, std::string& error);
    // ID DLC DATA... as one frame (remote: ID DLC, no data).
    bool frame(CanFrame& frame, bool remote, std::string& error);

private:
    bool take(std::string& out, const char* what, std::string& error);
    std::string verb_;
    std::vector<std::string> words_;
    size_t next_ = 0;
};

// A client's word fit to be shown in an error message: printable ASCII
// without '<' and '>', at most 32 characters and "...".
std::string shown(const std::string& word);

// "< frame ID SECONDS.MICROSECONDS DATA >" (raw mode: the bytes as one
// hex string; broadcast manager: each byte after a blank), or for remote
// frames "< rtr ID SECONDS.MICROSECONDS DLC >". No trailing newline.
std::string format_frame(const CanFrame& frame, bool spaced);
// The same appended to text.
void append_frame(std::string& text, const CanFrame& frame, bool spaced);

}  // namespace scd
}  // namespace telkd

#endif
