// SPDX-License-Identifier: MIT
// Everything the simulated controller decides for itself where the host's
// protocol leaves the choice to the controller's firmware. The values here
// are the simulated firmware's; the library's own constants must agree where
// both sides meet (the two confirmation codes).
#ifndef TELK_SIM_CONTROLLER_CHOICES_H
#define TELK_SIM_CONTROLLER_CHOICES_H

#include <cstdint>

namespace telksim {
namespace choice {

// --- confirmation codes ----------------------------------------------------
// Reset request: 0x11 followed by these three bytes; any other code is
// ignored (no answer, no reset).
constexpr uint8_t kResetCode[3] = {0x52, 0x53, 0x54};
// J1708 list clear: 0xA3 followed by these three bytes; any other code gets
// the status reply with kVerdictBadCode and leaves the list alone.
constexpr uint8_t kJ1708ClearCode[3] = {0x43, 0x4C, 0x52};

// --- reply types ---------------------------------------------------------
constexpr uint8_t kStatusReply = 0x00;      // byte 1: verdict
constexpr uint8_t kVersionReply = 0xF8;     // byte 1 major, byte 2 minor
constexpr uint8_t kModeReply = 0xF2;        // three mode bytes
constexpr uint8_t kSpeedReply = 0x55;       // channel, speed code, bus mode
constexpr uint8_t kBusErrorReply = 0x5C;    // channel, four status bytes
constexpr uint8_t kMaskReply = 0xFD;        // channel, index, extended, mode, 8 filter bytes
constexpr uint8_t kJ1939ListReply = 0xE4;   // channel, count (4), 3 bytes per PGN
constexpr uint8_t kJ1939ConfigReply = 0xB7; // channel, address, NAME (8)
constexpr uint8_t kObd2ListReply = 0xE6;    // channel, count (4), 1 byte per value
constexpr uint8_t kJ1708ListReply = 0xE2;   // count (4), 1 byte per MID
constexpr uint8_t kJ1587ListReply = 0xE8;   // count (4), 2 bytes per PID

// --- verdicts of the status reply ----------------------------------------------
constexpr uint8_t kVerdictOk = 0x00;
constexpr uint8_t kVerdictBadChannel = 0x01;  // channel above 1
constexpr uint8_t kVerdictBadIndex = 0x02;    // filter index above 13, or an unused slot read
constexpr uint8_t kVerdictBadLength = 0x03;   // request shorter or longer than its layout
constexpr uint8_t kVerdictListFull = 0x04;    // list at its capacity
constexpr uint8_t kVerdictAbsent = 0x05;      // removing an entry the list does not hold
constexpr uint8_t kVerdictBadCode = 0x06;     // wrong confirmation code
constexpr uint8_t kVerdictBadValue = 0x07;    // a field outside what the controller takes

// Requests of a type the controller does not know get no answer at all: an
// unasked-for reply would be taken by the host as the answer to its next
// request.

// Bus traffic (received frames, the engine, replays) reaches the host only
// after its start message; a host's line-rate switch marks a new connection,
// drops what the previous host left unread and holds traffic until the next
// start message. Replies are always sent.

// --- firmware and power-on state -----------------------------------------------
constexpr uint8_t kFirmwareMajor = 2;
constexpr uint8_t kFirmwareMinor = 7;
// Mode bytes at power-on: both CAN channels plain CAN (protocol 0, bit 0 set,
// so the host's start-up handshake needs no mode write), J1708 port J1708.
// A mode byte whose protocol (byte >> 1) is above 2 makes the channel forward
// nothing. set_mode_bytes() changes the power-on values too; mode writes of
// the host change only the current ones.
constexpr uint8_t kPowerOnModes[3] = {0x01, 0x01, 0x00};
constexpr uint8_t kPowerOnSpeedCode = 3;  // 250 kbit/s
// get-speed after a bit-timing block reports this code (no speed code is set).
constexpr uint8_t kTimingBlockSpeedCode = 0xFF;
constexpr uint8_t kPowerOnJ1939Address = 0xFE;  // "no address"

// --- line ---------------------------------------------------------------------
constexpr unsigned kPowerOnLineRate = 460800;
constexpr unsigned kFastLineRate = 921600;  // after 53 08 00
// After a reset the controller hears nothing for this long (it reboots), then
// is back at kPowerOnLineRate with its power-on state: mode bytes, every
// channel's speed, filters, lists, address and NAME, and the error status.
// The host reopens the line only after about 1.6 s.
constexpr unsigned kResetDeafMs = 400;
// A reboot without a reset request (reboot(), telk-sim's SIGUSR2) keeps the
// line and is silent: the power-on state as after a reset, no deaf time, but
// no reply and no bus traffic until a start message (F0 00) arrives.
//
// A line-rate switch (53 08 00) marks a new connection: what an earlier host
// left unread is dropped, and the controller writes these two bytes first.
// An escape followed by a byte that is no escape code ends whatever frame
// the host's decoder holds from stale bytes it read before the drop, so
// the reply to its first request is never taken into that frame; a decoder
// between frames skips them.
constexpr uint8_t kConnectionResync[2] = {0xDB, 0x00};

// --- list capacities ----------------------------------------------------------
constexpr unsigned kJ1939ListCapacity = 64;  // PGNs per channel
constexpr unsigned kObd2ListCapacity = 32;   // values per channel
constexpr unsigned kJ1708ListCapacity = 32;  // MIDs
constexpr unsigned kJ1587ListCapacity = 32;  // PIDs
// Adding an entry already held answers ok and stores nothing twice. Removing
// an entry that is not held answers kVerdictAbsent. Clearing an unused filter
// slot answers ok (clearing is idempotent).

// --- how the lists and slots are applied to received traffic ------------------
// Every list below passes everything while it is empty.
// CAN filter slots (CAN mode): with no slot in use every frame passes;
// otherwise a frame passes when any used slot of its identifier kind
// (11-bit / 29-bit) matches it:
//   slot mode 0 (mask):  29-bit: (id ^ filter[0]) & filter[1] == 0;
//                        11-bit: word pairs (w0 id, w1 mask), (w2 id, w3 mask)
//                        in the order received, 11 bits each.
//   slot mode 1 (list):  29-bit: id is filter[0] or filter[1];
//                        11-bit: id is one of the four words (11 bits each).
// Accepted-PGN list (J1939 mode): a group passes when its PGN is listed
// (for PDU1 groups also the PGN with the destination in its low byte).
// Destination addresses are not filtered: the host sees every group.
// OBD-II filter values (OBD-II mode): a message passes when its source
// address is listed.
// J1708 list: a message passes when its MID is listed. J1587 list: a message
// passes when its PID is listed.
// bus_frame and replays go through the channel's mode and its slots or list.
// send_j1939 / send_obd2 / send_j1708 / send_j1587 hand over a message the
// controller has already framed: they pass the matching list (not the mode).
// send_payload / send_raw bypass everything.
// While the controller reboots after a reset nothing is forwarded.
//
// Writes of the host are accepted whatever mode the channel is in (the
// controller puts the frames on the bus as they are).

// --- J1939 framing -------------------------------------------------------------
constexpr unsigned kJ1939MaxGroup = 64;  // longest group forwarded to the host
// A broadcast (BAM) whose announced size is above kJ1939MaxGroup is not
// reassembled or forwarded; it is counted in oversize_j1939(). Transport
// frames (TP.CM, TP.DT) are never forwarded themselves. A TP.DT out of
// sequence abandons its broadcast. Reassembled groups reach the host with
// destination 0xFF and the priority of their TP.CM frame.

// --- OBD-II mode ---------------------------------------------------------------
// 29-bit frames 0x18DAxxyy / 0x18DBxxyy whose first byte is an ISO-TP single
// frame PCI (0x01..0x07) reach the host as 0x2B messages without the PCI byte
// (the PCI length decides how many bytes are kept). Other frames on an
// OBD-II channel are not forwarded.

// --- built-in engine (an ECU on the bus, source address 0x00) ------------------
constexpr uint8_t kEngineAddress = 0x00;
constexpr unsigned kEngineTickMs = 100;  // EEC1, EEC2, TCO1 every tick
constexpr unsigned kEngineSlowTicks = 5; // ET1, LFC every 5th tick
constexpr unsigned kEngineDm1Ticks = 10; // DM1 every 10th tick, single and multi in turn
// Requests (PGN 0xEA00) to the engine or to all are answered for its groups;
// a request to the engine for another group gets a NACK (PGN 0xE800).

// --- OBD-II responder (on by default) -----------------------------------------
// Answers service 0x01 PIDs 0x00, 0x05, 0x0C, 0x0D. Requests to 0x7DF / 0x7E0
// are answered from 0x7E8; requests to 0x18DB33F1 / 0x18DA10F1 from
// 0x18DAF110. Answers are 8 bytes, padded with 0x00.
// Values while the engine is not running (with the engine: its live values):
constexpr unsigned kIdleRpm = 1726;        // 0x0C answers 1A F8
constexpr uint8_t kIdleSpeedKmh = 50;      // 0x0D
constexpr int kIdleCoolantC = 90;          // 0x05 answers 0x82

// --- host side flow -------------------------------------------------------------
// Injection calls block while this many bytes wait for the host (the host
// reads slower than the simulator writes); replies of the controller never
// wait.
constexpr size_t kMaxQueuedBytes = 1 << 20;

}  // namespace choice
}  // namespace telksim

#endif
