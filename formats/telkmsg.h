// SPDX-License-Identifier: MIT
// Text forms of the library's bus records, shared by telkdump and telksend.
//
// Dump lines (what telkdump writes, one record per line):
//
//   (1617181920.123456) can0 123#1122                  CAN: candump log line
//   (1617181920.123456) can1 18DB33F1#02010C           29-bit identifier
//   (1617181920.123456) can0 7DF#R                     remote frame
//   (t) can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=8 data=1122334455667788
//   (t) can1 obd2 fmt=DA tgt=F1 src=10 prio=6 len=3 data=410C1A
//   (t) port0 j1708 mid=80 len=2 data=5400             len: bytes after the MID
//   (t) port0 j1587 pid=10E len=1 data=55
//
// CAN lines are exactly the candump log format (candump.h), so a file with
// CAN traffic only is read by every tool that reads candump logs. The other
// lines carry more than three fields and a protocol word in the third, so
// readers of candump logs that skip malformed lines skip them. All numbers
// are upper-case hexadecimal except prio; data is written as hex byte pairs
// without separators (empty data: "data=").
//
// Send notation (what telksend reads), optionally preceded by "canN:" to
// choose the CAN channel:
//
//   123#1122  18DB33F1#02010C  123#R                   CAN: cansend notation
//   j1939:PGN:SRC:DST:PRIO#DATA                        j1939:F004:00:FF:3#1122
//   obd2:FMT:TGT:SRC:PRIO#DATA                         obd2:DB:33:F1:6#010C
//   j1708:MID:PRIO#DATA                                j1708:80:8#5400
//   j1587:PID:PRIO#DATA                                j1587:10E:8#55
//
// Fields are hexadecimal, PRIO a decimal digit; DATA is hex byte pairs that
// may be separated by dots. The notation checks only syntax and field width;
// the library checks ranges (priority, length, PGN) and reports its code.
#ifndef TELKMSG_H
#define TELKMSG_H

#include <cstdint>
#include <string>
#include <variant>

#include "candump.h"
#include "telk.h"

namespace telkmsg {

// One received or to-be-sent record of any of the five protocols.
using Record = std::variant<telk_can_message_t, telk_j1939_message_t, telk_obd2_message_t,
                            telk_j1708_message_t, telk_j1587_message_t>;

// A wall-clock time stamp as the log lines carry it.
using Timestamp = candump::Timestamp;
Timestamp now();

// The dump line of a record, without a line end.
std::string format_line(const Record& record, Timestamp t);
// The same line appended to *out; CAN frames' lines without temporaries.
void append_line(const Record& record, Timestamp t, std::string* out);

// Parses a dump line of any protocol. False for anything malformed; *record
// and *t are written only on success.
bool parse_line(const std::string& line, Record* record, Timestamp* t);

// Parses the send notation. channel: the CAN channel used when the text has
// no "canN:" prefix. On failure returns false and says why in *error.
bool parse_send(const std::string& text, uint8_t channel, Record* record, std::string* error);

// Equality of the meaningful fields (data beyond the length is ignored).
bool same(const Record& a, const Record& b);

// What a path given to telk_init reached, for the tools to tell the user:
// "telkd at PATH" (the sharing daemon's socket) or "the controller at PATH".
std::string reached(const std::string& path);

}  // namespace telkmsg

#endif
