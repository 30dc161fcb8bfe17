// SPDX-License-Identifier: MIT
// Bus requests end to end: what each operation sends to the controller, the
// argument checks that keep a request from going out, and how replies are
// decoded, including replies that do not confirm the request.
#include <gmock/gmock.h>

#include <cstring>
#include <tuple>

#include "bus_support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Makes run() skip the comparison of the return code; the bytes sent are still compared.
constexpr int kAnyCode = -1;  // the controller's verdict is its own business

// The first byte of request is the frame type by which run() finds the frame, so request must not
// be empty.
struct RequestCase {
    const char* name;
    std::function<int()> call;
    int code;
    Bytes request;
};

// Builds a message whose length matches its data. The size of the data is not checked here, so
// pass at most 8 bytes; cases that need a wrong length set it on the finished message.
telk_can_message_t can_frame(uint8_t ch, uint32_t id, uint8_t ext, uint8_t remote, Bytes data) {
    telk_can_message_t m{};
    m.channel = ch;
    m.id = id;
    m.extended = ext;
    m.remote = remote;
    m.length = static_cast<int8_t>(data.size());
    if (!data.empty())  // memcpy from a null pointer is undefined even for 0 bytes
        std::memcpy(m.data, data.data(), data.size());
    return m;
}

// Channel 0, source 0 and priority 6 are the same in every group built here, so they appear as
// fixed bytes in the expected requests. Empty data gives length 0, which the write rejects.
telk_j1939_message_t j1939_group(uint32_t pgn, uint8_t dest, Bytes data) {
    telk_j1939_message_t m{};
    m.pgn = pgn;
    m.destination = dest;
    m.source = 0x00;
    m.priority = 6;
    m.length = static_cast<int32_t>(data.size());
    if (!data.empty())  // memcpy from a null pointer is undefined even for 0 bytes
        std::memcpy(m.data, data.data(), data.size());
    return m;
}

// A request that passes the checks, on channel 0. The bad-argument cases take a copy and spoil one
// field, so that field alone decides the code.
telk_obd2_message_t obd2_request() {
    telk_obd2_message_t m{};
    m.format = 0xDB;
    m.target = 0x33;
    m.source = 0xF1;
    m.priority = 6;
    m.length = 2;
    m.data[0] = 0x01;
    m.data[1] = 0x0C;
    return m;
}

// The first data byte is the MID and counts in the length of 3. On the wire it goes before the
// priority, and the other two bytes after it.
telk_j1708_message_t j1708_message(uint8_t port) {
    telk_j1708_message_t m{};
    m.channel = port;
    m.priority = 8;
    m.length = 3;
    m.data[0] = 0x80;
    m.data[1] = 0x54;
    m.data[2] = 0x00;
    return m;
}

// The priority and the single data byte are valid, so the PID decides whether the write is
// accepted unless a case changes another field.
telk_j1587_message_t j1587_message(uint32_t pid) {
    telk_j1587_message_t m{};
    m.priority = 1;
    m.pid = pid;
    m.length = 1;
    m.data[0] = 0x55;
    return m;
}

// The NAME example: 45 23 61 24 2E 81 22 A3 on the wire.
telk_j1939_config_t example_config() {
    telk_j1939_config_t c{};
    c.address = 0x80;
    // The last NAME byte packs four fields: 1 << 7, group 2 << 4 and system instance 3 give 0xA3.
    c.arbitrary_address_capable = 1;
    c.industry_group = 2;
    c.vehicle_system_instance = 3;
    // Shifted left by one, because the lowest bit of its byte is reserved: 0x11 becomes 0x22.
    c.vehicle_system = 0x11;
    c.function = 0x81;
    // Shares a byte with the ECU instance: 5 << 3 plus 6 is 0x2E.
    c.function_instance = 5;
    c.ecu_instance = 6;
    // The 11 bits are split over two bytes. The low three, 3 << 5 = 0x60, join the top bits of the
    // identity number, 0x01, to make 0x61; the rest, 0x123 >> 3, is 0x24.
    c.manufacturer_code = 0x123;
    // The low 21 bits of the NAME, sent low byte first: 45, 23, then the 01 that is part of 0x61.
    c.identity_number = 0x12345;
    return c;
}

// An 11-bit slot uses the four filter words. Mode is set to 1 so that it shows as a non-zero byte
// in the request.
telk_can_mask_t mask11(uint8_t index, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3) {
    telk_can_mask_t m{};
    m.index = index;
    m.mode = 1;
    m.extended = 0;
    m.filter[0] = f0;
    m.filter[1] = f1;
    m.filter[2] = f2;
    m.filter[3] = f3;
    return m;
}

// A 29-bit slot uses two words; the other two and the mode stay zero.
telk_can_mask_t mask29(uint8_t index, uint32_t id, uint32_t second) {
    telk_can_mask_t m{};
    m.index = index;
    m.extended = 1;
    m.filter[0] = id;
    m.filter[1] = second;
    return m;
}

// Makes a tuple so that one comparison covers the whole configuration. A field added to the struct
// has to be added here too, or the tests will not notice when it is wrong.
auto fields(const telk_j1939_config_t& c) {
    return std::make_tuple(c.address, c.arbitrary_address_capable, c.industry_group,
                           c.vehicle_system_instance, c.vehicle_system, c.function,
                           c.function_instance, c.ecu_instance, c.manufacturer_code,
                           c.identity_number);
}

class Requests : public BusSession {
protected:
    // Runs each call against the controller's normal answers and then compares the frame it sent.
    // The frame is fetched after the call, by its type, and compared whole, so a missing or an
    // extra byte fails as well.
    void run(const std::vector<RequestCase>& cases) {
        for (const RequestCase& c : cases) {
            SCOPED_TRACE(c.name);
            int rc = c.call();
            if (c.code != kAnyCode) {
                EXPECT_EQ(rc, c.code);
            }
            // If the call sent nothing of this type, sent() gives up after a second and returns an
            // empty vector, which does not equal the request.
            EXPECT_EQ(sent(c.request[0]), c.request);
        }
    }
};

TEST_F(Requests, CanOperationsSendTheirRequestBytes) {
    // Identifiers travel as four big-endian bytes, with the top bit set for 29-bit frames:
    // 0x1FFFFFFF goes out as 9F FF FF FF. Most speeds go out as a code in a type 0x50 request,
    // while values 5 and 7 need the longer type 0x54 with a timing block and the bus mode as its
    // last byte.
    run({
        {"11-bit data frame, no data",
         [] { auto m = can_frame(0, 0x7FF, 0, 0, {}); return telk_can_write(&m); }, TELK_OK,
         {0x14, 0x00, 0x00, 0x00, 0x07, 0xFF}},
        {"29-bit data frame carries the extended marker",
         [] { auto m = can_frame(1, 0x1FFFFFFF, 1, 0, {0xAA, 0xBB}); return telk_can_write(&m); },
         TELK_OK, {0x14, 0x01, 0x9F, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB}},
        {"remote frame sends no data",
         [] {
             // Eight data bytes are given on purpose: the request has to end after the identifier,
             // with the remote flag as its third byte.
             auto m = can_frame(0, 0x123, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8});
             return telk_can_write(&m);
         },
         TELK_OK, {0x5F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x23}},
        {"remote 2 is a data frame",
         [] { auto m = can_frame(0, 0x10, 0, 2, {0x55}); return telk_can_write(&m); }, TELK_OK,
         {0x14, 0x00, 0x00, 0x00, 0x00, 0x10, 0x55}},
        {"500K is a speed code", [] { return telk_can_set_speed(0, TELK_CAN_SPEED_500K); }, TELK_OK,
         {0x50, 0x00, 0x02, 0x00}},
        {"value 5 is a timing block, listen mode",
         [] { return telk_can_set_speed_listen_mode(1, telk_can_speed(5)); }, TELK_OK,
         {0x54, 0x01, 0x00, 0x0B, 0x01, 0x00, 0x18, 0x01}},
        {"value 7 with bus mode 2",
         [] { return telk->can_set_speed(1, telk_can_speed(7), telk_can_bus_mode(2)); }, TELK_OK,
         {0x54, 0x01, 0x00, 0x0C, 0x01, 0x00, 0x1B, 0x02}},
        {"value 11", [] { return telk_can_set_speed(0, telk_can_speed(11)); }, TELK_OK,
         {0x50, 0x00, 0x09, 0x00}},
        {"get speed",
         [] {
             // The outputs are needed for the call to be accepted, but their values are not looked
             // at; reply decoding has its own tests.
             telk_can_speed s;
             telk_can_bus_mode m;
             return telk_can_get_speed(1, &s, &m);
         },
         TELK_OK, {0x56, 0x01}},
        {"bus error status",
         [] {
             telk_can_error_status st;
             return telk_can_get_bus_error_status(1, &st);
         },
         TELK_OK, {0x5B, 0x01}},
        {"11-bit filter: low 16 bits of each word",
         [] {
             // Slot 13 is the highest accepted. The first word is at the 11-bit limit, while the
             // second, 0x12345, is over 16 bits and goes out as 23 45 with its top part dropped.
             auto m = mask11(13, 0x7FF, 0x12345, 0x0F0F, 0xFFFF);
             return telk_can_set_mask(0, &m);
         },
         TELK_OK, {0xA5, 0x00, 0x0D, 0x01, 0x01, 0x07, 0xFF, 0x23, 0x45, 0x0F, 0x0F, 0xFF, 0xFF}},
        {"29-bit filter: second word unchecked",
         [] {
             // The first word must fit in 29 bits and is at its limit here. The second is sent
             // with all 32 bits as given.
             auto m = mask29(0, 0x1FFFFFFF, 0xFFFFFFFF);
             return telk_can_set_mask(1, &m);
         },
         TELK_OK, {0xA6, 0x01, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"get mask sends any index; no slot 200 -> status reply",
         [] {
             telk_can_mask_t m{};
             m.index = 200;
             int rc = telk_can_get_mask(0, &m);
             // The return code alone would not show a changed record, so a changed valid or index
             // is turned into -2, which differs from the expected code.
             return (m.valid == 0 && m.index == 200) ? rc : -2;
         },
         TELK_ERR_UNEXPECTED_REPLY, {0xFC, 0x00, 0xC8}},
        {"remove slot 13", [] { return telk_can_remove_mask(0, 13); }, TELK_OK, {0xA7, 0x00, 0x0D}},
        {"reset slots", [] { return telk_can_reset_mask(1); }, TELK_OK, {0xA4, 0x01}},
    });
}

TEST_F(Requests, J1939OperationsSendTheirRequestBytes) {
    // The PGN takes three bytes. When its middle byte is below 0xF0 (PDU1) the destination
    // replaces the low byte, so 0xEA00 to 0xFF goes out as 00 EA FF. From 0xF0 up (PDU2) the low
    // byte belongs to the PGN and stays: 0xFECA goes out as 00 FE CA. In both forms the
    // destination is also sent in a byte of its own.
    run({
        {"PDU1 request to global",
         [] { auto m = j1939_group(0xEA00, 0xFF, {0x00, 0xEE, 0x00}); return telk_j1939_write(&m); },
         TELK_OK, {0x05, 0x00, 0x00, 0xEA, 0xFF, 0xFF, 0x00, 0x06, 0x00, 0xEE, 0x00}},
        {"PDU1 request to address 0",
         [] { auto m = j1939_group(0xEA00, 0x00, {0x00, 0xEE, 0x00}); return telk_j1939_write(&m); },
         TELK_OK, {0x05, 0x00, 0x00, 0xEA, 0x00, 0x00, 0x00, 0x06, 0x00, 0xEE, 0x00}},
        {"PDU2 keeps its PGN, destination in its own byte",
         [] { auto m = j1939_group(0xFECA, 0x21, {0x11}); return telk_j1939_write(&m); }, TELK_OK,
         {0x05, 0x00, 0x00, 0xFE, 0xCA, 0x21, 0x00, 0x06, 0x11}},
        {"PDU1 keeps the data page",
         [] { auto m = j1939_group(0x1EF00, 0x21, {0x11}); return telk_j1939_write(&m); }, TELK_OK,
         {0x05, 0x00, 0x01, 0xEF, 0x21, 0x21, 0x00, 0x06, 0x11}},
        {"add PGN", [] { return telk_j1939_add_mask(1, 0x1FFFF); }, TELK_OK,
         {0x01, 0x01, 0x01, 0xFF, 0xFF}},
        {"remove PGN", [] { return telk_j1939_remove_mask(1, 0x1FFFF); }, TELK_OK,
         {0x02, 0x01, 0x01, 0xFF, 0xFF}},
        {"remove all", [] { return telk_j1939_remove_all_mask(0); }, TELK_OK, {0xE9, 0x00}},
        {"list count",
         [] {
             // The count is left unread; this case is about the request, which carries just the
             // type and the channel.
             unsigned n;
             return telk_j1939_get_mask_number(1, &n);
         },
         TELK_OK, {0xE3, 0x01}},
        {"NAME packing",
         [] {
             // The address 0x80 goes out ahead of the eight NAME bytes and is not part of them.
             auto c = example_config();
             return telk_j1939_set_config(0, &c);
         },
         TELK_OK,
         {0xB5, 0x00, 0x01, 0x80, 0x01, 0x45, 0x23, 0x61, 0x24, 0x2E, 0x81, 0x22, 0xA3}},
        {"get config",
         [] {
             telk_j1939_config_t c;
             return telk_j1939_get_config(1, &c);
         },
         TELK_OK, {0xB6, 0x01}},
    });
}

TEST_F(Requests, Obd2J1708AndJ1587OperationsSendTheirRequestBytes) {
    // The wire order differs between protocols: OBD-II sends target, source, priority and format,
    // J1708 puts the priority after the MID, and J1587 puts it after a two-byte PID, so 510 goes
    // out as 01 FE. The J1708 and J1587 filter requests have no channel byte, which is why the
    // channel 5 given to the J1708 remove leaves no trace.
    run({
        {"OBD-II: format travels after priority",
         [] { auto m = obd2_request(); return telk_obd2_write(&m); }, TELK_OK,
         {0x2A, 0x00, 0x33, 0xF1, 0x06, 0xDB, 0x01, 0x0C}},
        {"OBD-II add 255", [] { return telk_obd2_add_mask(0, 255); }, TELK_OK, {0x28, 0x00, 0xFF}},
        {"OBD-II remove 255", [] { return telk_obd2_remove_mask(0, 255); }, TELK_OK,
         {0x29, 0x00, 0xFF}},
        {"OBD-II remove all", [] { return telk_obd2_remove_all_mask(1); }, TELK_OK, {0xEA, 0x01}},
        {"OBD-II list count",
         [] {
             unsigned n;
             return telk_obd2_get_mask_number(1, &n);
         },
         TELK_OK, {0xE5, 0x01}},
        {"J1708: MID, priority, then data",
         [] { auto m = j1708_message(0); return telk_j1708_write(&m); }, TELK_OK,
         {0x08, 0x00, 0x00, 0x80, 0x08, 0x54, 0x00}},
        {"J1708 port number travels unchecked",
         [] { auto m = j1708_message(7); return telk_j1708_write(&m); }, kAnyCode,
         {0x08, 0x07, 0x00, 0x80, 0x08, 0x54, 0x00}},
        {"J1708 add", [] { return telk_j1708_add_mask(0x8E); }, TELK_OK, {0xAC, 0x8E}},
        {"J1708 remove ignores the channel", [] { return telk->j1708_remove_mask(5, 0x8E); },
         TELK_OK, {0xAD, 0x8E}},
        {"J1708 clear carries the confirmation code", [] { return telk_j1708_remove_all_mask(); },
         TELK_OK, {0xA3, 0x43, 0x4C, 0x52}},
        {"J1708 list count",
         [] {
             // The request is the type byte alone, since this list does not belong to a channel.
             unsigned n;
             return telk_j1708_get_mask_number(&n);
         },
         TELK_OK, {0xFE}},
        {"J1587 PID of the second page",
         [] { auto m = j1587_message(510); return telk_j1587_write(&m); }, TELK_OK,
         {0x10, 0x00, 0x01, 0xFE, 0x01, 0x55}},
        {"J1587 add 256", [] { return telk_j1587_add_mask(256); }, TELK_OK, {0x03, 0x01, 0x00}},
        {"J1587 remove 256", [] { return telk_j1587_remove_mask(256); }, TELK_OK,
         {0x04, 0x01, 0x00}},
        {"J1587 remove all", [] { return telk_j1587_remove_all_mask(); }, TELK_OK, {0xEB}},
        {"J1587 list count",
         [] {
             unsigned n;
             return telk_j1587_get_mask_number(&n);
         },
         TELK_OK, {0xE7}},
    });
}

// Arguments rejected before anything is sent. With several faults the first
// check listed for the operation decides the code.
TEST_F(Requests, BadArgumentsAreRejectedBeforeAnythingIsSent) {
    // Short names keep each case on a line or two: R for a value out of range, P for a null
    // pointer.
    const int R = TELK_ERR_OUT_OF_RANGE, P = TELK_ERR_INVALID_PARAMETER;
    // Forgets the frames recorded so far, so that the check at the end covers just the calls made
    // here.
    sim.clear_host_frames();
    struct Case {
        const char* name;
        std::function<int()> call;
        int code;
    };
    // Limits are tried one step past the last good value, such as slot 14, priority 8 or PGN
    // 0x20000. Cases with two faults fix the order of the checks: the mask calls report a null
    // pointer before a bad channel, while the get-speed and bus error calls look at the channel
    // first.
    const Case cases[] = {
        {"can_write null", [] { return telk_can_write(nullptr); }, P},
        {"can_write channel 2", [] { auto m = can_frame(2, 1, 0, 0, {}); return telk_can_write(&m); }, R},
        {"can_write 11-bit 0x800", [] { auto m = can_frame(0, 0x800, 0, 0, {}); return telk_can_write(&m); }, R},
        {"can_write 29-bit 0x20000000",
         [] { auto m = can_frame(0, 0x20000000, 1, 0, {}); return telk_can_write(&m); }, R},
        {"can_write length 9",
         [] { auto m = can_frame(0, 1, 0, 0, {}); m.length = 9; return telk_can_write(&m); }, R},
        {"can_write length reads negative",
         [] { auto m = can_frame(0, 1, 0, 0, {}); m.length = int8_t(0x80); return telk_can_write(&m); }, R},
        {"remote frame still checks length",
         [] { auto m = can_frame(0, 1, 0, 1, {}); m.length = 9; return telk_can_write(&m); }, R},
        {"set_speed 12", [] { return telk_can_set_speed(0, telk_can_speed(12)); }, R},
        {"set_speed -1", [] { return telk_can_set_speed(0, telk_can_speed(-1)); }, R},
        {"set_speed channel 2", [] { return telk_can_set_speed(2, TELK_CAN_SPEED_250K); }, R},
        {"set_speed bus mode 3", [] { return telk->can_set_speed(0, TELK_CAN_SPEED_250K, telk_can_bus_mode(3)); }, R},
        {"get_speed: channel before null", [] { return telk_can_get_speed(2, nullptr, nullptr); }, R},
        {"get_speed null mode",
         [] { telk_can_speed s; return telk_can_get_speed(0, &s, nullptr); }, P},
        {"bus error: channel before null", [] { return telk_can_get_bus_error_status(2, nullptr); }, R},
        {"bus error null", [] { return telk_can_get_bus_error_status(0, nullptr); }, P},
        {"set_mask: null before channel", [] { return telk_can_set_mask(2, nullptr); }, P},
        {"set_mask index 14", [] { auto m = mask11(14, 0, 0, 0, 0); return telk_can_set_mask(0, &m); }, R},
        {"set_mask 11-bit id 0x800", [] { auto m = mask11(0, 0x800, 0, 0, 0); return telk_can_set_mask(0, &m); }, R},
        {"set_mask 29-bit id 0x20000000",
         [] { auto m = mask29(0, 0x20000000, 0); return telk_can_set_mask(0, &m); }, R},
        {"get_mask: null before channel", [] { return telk_can_get_mask(2, nullptr); }, P},
        {"get_mask channel 2", [] { telk_can_mask_t m{}; return telk_can_get_mask(2, &m); }, R},
        {"remove_mask index 14", [] { return telk_can_remove_mask(0, 14); }, R},
        {"reset_mask channel 2", [] { return telk_can_reset_mask(2); }, R},

        {"j1939_write null", [] { return telk_j1939_write(nullptr); }, P},
        {"j1939_write length 0", [] { auto m = j1939_group(0xFECA, 0, {}); return telk_j1939_write(&m); }, R},
        {"j1939_write length 65",
         [] { auto m = j1939_group(0xFECA, 0, {1}); m.length = 65; return telk_j1939_write(&m); }, R},
        {"j1939_write priority 8",
         [] { auto m = j1939_group(0xFECA, 0, {1}); m.priority = 8; return telk_j1939_write(&m); }, R},
        {"j1939_write PGN 0x20000", [] { auto m = j1939_group(0x20000, 0, {1}); return telk_j1939_write(&m); }, R},
        {"j1939_add PGN 0x20000", [] { return telk_j1939_add_mask(0, 0x20000); }, R},
        {"j1939_remove channel 2", [] { return telk_j1939_remove_mask(2, 0); }, R},
        {"j1939_remove_all channel 2", [] { return telk_j1939_remove_all_mask(2); }, R},
        {"j1939 count: null before channel", [] { return telk_j1939_get_mask_number(2, nullptr); }, P},
        {"j1939 count channel 2", [] { unsigned n; return telk_j1939_get_mask_number(2, &n); }, R},
        {"j1939 list: null before channel", [] { return telk_j1939_get_all_mask(2, nullptr); }, P},
        {"set_config: null before channel", [] { return telk_j1939_set_config(2, nullptr); }, P},
        {"set_config function_instance 32",
         [] { auto c = example_config(); c.function_instance = 32; return telk_j1939_set_config(0, &c); }, R},
        {"set_config vehicle_system 128",
         [] { auto c = example_config(); c.vehicle_system = 128; return telk_j1939_set_config(0, &c); }, R},
        {"set_config identity 0x200000",
         [] { auto c = example_config(); c.identity_number = 0x200000; return telk_j1939_set_config(0, &c); }, R},
        {"set_config manufacturer 2048",
         [] { auto c = example_config(); c.manufacturer_code = 2048; return telk_j1939_set_config(0, &c); }, R},
        {"set_config arbitrary 2",
         [] { auto c = example_config(); c.arbitrary_address_capable = 2; return telk_j1939_set_config(0, &c); }, R},
        {"get_config: null before channel", [] { return telk_j1939_get_config(2, nullptr); }, P},

        {"obd2_write null", [] { return telk_obd2_write(nullptr); }, P},
        {"obd2 format 0xD9", [] { auto m = obd2_request(); m.format = 0xD9; return telk_obd2_write(&m); }, R},
        {"obd2 format 0xDC", [] { auto m = obd2_request(); m.format = 0xDC; return telk_obd2_write(&m); }, R},
        {"obd2 priority 8", [] { auto m = obd2_request(); m.priority = 8; return telk_obd2_write(&m); }, R},
        {"obd2 length 0", [] { auto m = obd2_request(); m.length = 0; return telk_obd2_write(&m); }, R},
        {"obd2 length 65", [] { auto m = obd2_request(); m.length = 65; return telk_obd2_write(&m); }, R},
        {"obd2 channel 2", [] { auto m = obd2_request(); m.channel = 2; return telk_obd2_write(&m); }, R},
        {"obd2 add 256", [] { return telk_obd2_add_mask(0, 256); }, R},
        {"obd2 remove channel 2", [] { return telk_obd2_remove_mask(2, 1); }, R},
        {"obd2 remove_all channel 2", [] { return telk_obd2_remove_all_mask(2); }, R},
        {"obd2 list: null before channel", [] { return telk_obd2_get_all_mask(2, nullptr); }, P},

        {"j1708_write null", [] { return telk_j1708_write(nullptr); }, P},
        {"j1708 priority 0", [] { auto m = j1708_message(0); m.priority = 0; return telk_j1708_write(&m); }, R},
        {"j1708 priority 9", [] { auto m = j1708_message(0); m.priority = 9; return telk_j1708_write(&m); }, R},
        {"j1708 length 0", [] { auto m = j1708_message(0); m.length = 0; return telk_j1708_write(&m); }, R},
        {"j1708 length 21", [] { auto m = j1708_message(0); m.length = 21; return telk_j1708_write(&m); }, R},
        {"j1708 count null", [] { return telk_j1708_get_mask_number(nullptr); }, P},
        {"j1708 list null", [] { return telk_j1708_get_all_mask(nullptr); }, P},
        {"j1587_write null", [] { return telk_j1587_write(nullptr); }, P},
        {"j1587 pid 255", [] { auto m = j1587_message(255); return telk_j1587_write(&m); }, R},
        {"j1587 pid 511", [] { auto m = j1587_message(511); return telk_j1587_write(&m); }, R},
        {"j1587 priority 9", [] { auto m = j1587_message(1); m.priority = 9; return telk_j1587_write(&m); }, R},
        {"j1587 length 21", [] { auto m = j1587_message(1); m.length = 21; return telk_j1587_write(&m); }, R},
        {"j1587 add 255", [] { return telk_j1587_add_mask(255); }, R},
        {"j1587 remove 511", [] { return telk_j1587_remove_mask(511); }, R},
        {"j1587 list null", [] { return telk_j1587_get_all_mask(nullptr); }, P},

        {"cradle detach, null argument", [] { return telk_cradle_set_detach_event(nullptr); }, TELK_ERR_NOT_SUPPORTED},
        {"cradle attach", [] { return telk->cradle_set_attach_event(nullptr); }, TELK_ERR_NOT_SUPPORTED},
        {"cradle status", [] { return telk->cradle_get_status(nullptr); }, TELK_ERR_NOT_SUPPORTED},
    };
    // Runs all cases without waiting in between; the single check after the loop tells that
    // something was sent, not which case sent it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
    }
    // Every frame a call queues is on the line within a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A rejected call leaves no reply to wait for, so the pause above is what makes an empty list
    // meaningful.
    EXPECT_TRUE(sim.host_frames().empty());
}

TEST_F(Requests, J1708FilterAcceptsEveryByteValue) {
    // Tries 0, 51, 102, 153, 204 and 255, so both ends are covered. The counter is an int because
    // a byte would wrap after 255 and the loop would not end.
    for (int v = 0; v <= 255; v += 51) {
        SCOPED_TRACE(v);
        EXPECT_EQ(telk_j1708_add_mask(static_cast<unsigned char>(v)), TELK_OK);
        // Taking the frame in each round ties the byte sent to the value just added.
        EXPECT_EQ(sent(0xAC), Bytes({0xAC, static_cast<uint8_t>(v)}));
    }
}

// ---- replies ------------------------------------------------------------

TEST_F(Requests, FixedRepliesAreDecoded) {
    // The reply holds the channel, the speed code and the bus mode. The reply stays set until the
    // next answer_next_with, so each request below has its own call in front of it.
    answer_next_with(0x56, {0x55, 0x01, 0x0A, 0x01});
    // Both outputs start with values other than the expected ones, so a call that left them alone
    // would fail the checks.
    telk_can_speed speed = TELK_CAN_SPEED_500K;
    telk_can_bus_mode mode = TELK_CAN_BUS_MODE_NORMAL;
    EXPECT_EQ(telk_can_get_speed(1, &speed, &mode), TELK_OK);
    EXPECT_EQ(speed, TELK_CAN_SPEED_UNKNOWN) << "no value uses code 0x0A";
    EXPECT_EQ(mode, TELK_CAN_BUS_MODE_LISTEN);

    answer_next_with(0x5B, {0x5C, 0x00, 0x11, 0x22, 0x80, 0xFF});
    telk_can_error_status st{};
    EXPECT_EQ(telk_can_get_bus_error_status(0, &st), TELK_OK);
    // Each status byte becomes one unsigned word; 0x80 and 0xFF show that none of them is
    // sign-extended.
    EXPECT_THAT(st.status, ElementsAre(0x11u, 0x22u, 0x80u, 0xFFu));

    // The NAME bytes are those the packing case expects to be sent, so packing and unpacking are
    // held to the same layout. In the reply the address follows the channel directly.
    answer_next_with(0xB6, {0xB7, 0x00, 0x80, 0x45, 0x23, 0x61, 0x24, 0x2E, 0x81, 0x22, 0xA3});
    telk_j1939_config_t got{};
    EXPECT_EQ(telk_j1939_get_config(0, &got), TELK_OK);
    EXPECT_EQ(fields(got), fields(example_config()));

    // The reserved NAME bit is dropped; every other bit is a field's.
    answer_next_with(0xB6, {0xB7, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(telk_j1939_get_config(1, &got), TELK_OK);
    // With every NAME bit set each field reads as its maximum, which shows its width: 21 bits
    // here, then 11, 3, 5, 8, 7, 4, 3 and 1. That makes 63, and the reserved bit is the 64th.
    EXPECT_EQ(got.identity_number, 0x1FFFFFu);
    EXPECT_EQ(got.manufacturer_code, 2047);
    EXPECT_EQ(got.ecu_instance, 7);
    EXPECT_EQ(got.function_instance, 31);
    EXPECT_EQ(got.function, 255);
    // The byte is 0xFF, and dropping its lowest bit, the reserved one, leaves 127.
    EXPECT_EQ(got.vehicle_system, 127);
    EXPECT_EQ(got.vehicle_system_instance, 15);
    EXPECT_EQ(got.industry_group, 7);
    EXPECT_EQ(got.arbitrary_address_capable, 1);
}

TEST_F(Requests, GetSpeedMapsEveryControllerCode) {
    // Indexed by the controller's code, with the telk_can_speed value as the entry: code 2 is
    // value 2, code 9 is value 11. Values 5 and 7 do not occur, since those are set through timing
    // blocks. The last entry, 255, is the unknown speed for code 10, which no value uses.
    const int expected[] = {3, 6, 2, 1, 4, 0, 8, 9, 10, 11, 255};
    for (uint8_t code = 0; code <= 10; ++code) {
        SCOPED_TRACE(int(code));
        answer_next_with(0x56, {0x55, 0x00, code, 0x00});
        telk_can_speed speed;
        telk_can_bus_mode mode;
        // An ASSERT, because the speed has no value to compare if the call fails.
        ASSERT_EQ(telk_can_get_speed(0, &speed, &mode), TELK_OK);
        EXPECT_EQ(int(speed), expected[code]);
    }
}

// Replies that do not confirm the request leave every output untouched.
TEST_F(Requests, UnconfirmingRepliesAreReported) {
    struct Case {
        const char* name;
        uint8_t request_type;
        Bytes reply;
        // The output goes through an untyped buffer, so one table can hold calls with different
        // record types and one loop can check them all for writes.
        std::function<int(void* scratch)> call;
    };
    // The replies fail in three ways: a status reply where data was asked for, a verdict that is
    // not zero, and a reply too short for what it should hold. For get-speed both outputs are
    // placed inside the buffer, the mode one element in, so a partial write would be seen too.
    const Case cases[] = {
        {"get_mask answered by the status reply", 0xFC, {0x00, 0x05},
         [](void* s) { return telk_can_get_mask(0, (telk_can_mask_t*)s); }},
        {"get_mask reply too short for a slot", 0xFC, {0xFD, 0x00},
         [](void* s) { return telk_can_get_mask(0, (telk_can_mask_t*)s); }},
        {"status verdict non-zero", 0xA4, {0x00, 0x01}, [](void*) { return telk_can_reset_mask(0); }},
        {"J1939 write refused", 0x05, {0x00, 0x02},
         [](void*) { auto m = j1939_group(0xFECA, 0, {1}); return telk_j1939_write(&m); }},
        {"J1939 config reply of one byte", 0xB6, {0xB7},
         [](void* s) { return telk_j1939_get_config(0, (telk_j1939_config_t*)s); }},
        {"get_speed reply without the bus mode", 0x56, {0x55, 0x00, 0x02},
         [](void* s) { return telk_can_get_speed(0, (telk_can_speed*)s, (telk_can_bus_mode*)s + 1); }},
        {"J1939 list reply without a whole count", 0xE3, {0xE4, 0x00, 0, 0},
         [](void* s) { return telk_j1939_get_mask_number(0, (unsigned*)s); }},
        {"J1587 write refused", 0x10, {0x00, 0x01},
         [](void*) { auto m = j1587_message(1); return telk_j1587_write(&m); }},
        {"status reply without a verdict", 0xEB, {0x00}, [](void*) { return telk_j1587_remove_all_mask(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_next_with(c.request_type, c.reply);
        unsigned char scratch[64];
        // 0xA5 in every byte makes a write of zeros visible as well.
        std::memset(scratch, 0xA5, sizeof scratch);
        EXPECT_EQ(c.call(scratch), TELK_ERR_UNEXPECTED_REPLY);
        // Looks at the whole buffer. For the calls that take no output this holds anyway.
        for (unsigned char b : scratch)
            ASSERT_EQ(b, 0xA5) << "output written on failure";
    }
}

// Each request waits for its own kind of reply: one of another type, or
// naming the other channel (a late answer to an earlier request, say), is
// skipped and the wait goes on to the reply that answers.
TEST_F(Requests, RepliesOfAnotherKindAreSkipped) {
    char version[16] = {};
    // The first reply is a status with verdict 0. It has to be passed over, and the version is
    // built from the two bytes of the second: 3 and 7 give 3.7.
    answer_next_with(0xF1, std::vector<Bytes>{{0x00, 0x00}, {0xF8, 0x03, 0x07}});
    EXPECT_EQ(telk_firmware_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "3.7");

    telk_can_speed speed = TELK_CAN_SPEED_125K;
    telk_can_bus_mode mode = TELK_CAN_BUS_MODE_NORMAL;
    // Two replies must be skipped: a status, then a speed reply that has the right type but names
    // channel 1. The third names channel 0 and gives code 2 with bus mode 1.
    answer_next_with(0x56, std::vector<Bytes>{{0x00, 0x00}, {0x55, 0x01, 0x03, 0x00}, {0x55, 0x00, 0x02, 0x01}});
    EXPECT_EQ(telk_can_get_speed(0, &speed, &mode), TELK_OK);
    EXPECT_EQ(speed, TELK_CAN_SPEED_500K);
    EXPECT_EQ(mode, TELK_CAN_BUS_MODE_LISTEN);

    // A late get-speed answer does not pass for the add request's verdict.
    answer_next_with(0x01, std::vector<Bytes>{{0x55, 0x00, 0x03, 0x00}, {0x00, 0x07}});
    // The second byte of the get-speed answer is 0, so taking it for a status would report
    // success. The error shows that the verdict 7 of the second reply was the one used.
    EXPECT_EQ(telk_j1939_add_mask(0, 0xF004), TELK_ERR_UNEXPECTED_REPLY);

    unsigned pgns[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    // The first reply is of the OBD-II list type and the second is a J1939 list for channel 1.
    // Just the third is a J1939 list for channel 0, holding the one PGN 00 FE CA.
    answer_next_with(0xE3, std::vector<Bytes>{{0xE6, 0x00, 0, 0, 0, 1, 7}, {0xE4, 0x01, 0, 0, 0, 1, 0, 0xEA, 0},
                                              {0xE4, 0x00, 0, 0, 0, 1, 0x00, 0xFE, 0xCA}});
    EXPECT_EQ(telk_j1939_get_all_mask(0, pgns), TELK_OK);
    // The markers after the first entry also show that nothing was stored from the skipped lists.
    EXPECT_THAT(pgns, ElementsAre(0xFECAu, 0xDEADu, 0xDEADu, 0xDEADu));

    // Nothing but replies of other kinds: the request times out.
    answer_next_with(0xB6, std::vector<Bytes>{{0x00, 0x00}, {0xB7, 0x01, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}});
    telk_j1939_config_t config{};
    EXPECT_EQ(telk_j1939_get_config(0, &config), TELK_ERR_TIMEOUT);
    // The skipped reply for channel 1 carried the address 0x80; the 0 shows that it was not stored
    // before the channel was compared.
    EXPECT_EQ(config.address, 0);
}

TEST_F(Requests, ListRepliesWriteOnlyTheEntriesTheyHold) {
    // Large enough that the entry just past TELK_J1939_MAX_MASKS can be looked at in the last
    // part.
    unsigned values[300];
    // Starts at 99 so that a count of zero has to be written to pass.
    unsigned count = 99;

    // A count of zero writes nothing.
    std::fill(std::begin(values), std::end(values), 0xDEADu);
    answer_next_with(0xE3, {0xE4, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(telk_j1939_get_all_mask(0, values), TELK_OK);
    EXPECT_EQ(values[0], 0xDEADu);
    answer_next_with(0xE3, {0xE4, 0x00, 0, 0, 0, 0});
    // Unlike the list, the count is an output even when it is zero.
    EXPECT_EQ(telk_j1939_get_mask_number(0, &count), TELK_OK);
    EXPECT_EQ(count, 0u);

    // After the channel come a four-byte big-endian count and three bytes for each PGN: 01 EF 00
    // is 0x1EF00.
    answer_next_with(0xE3, {0xE4, 0x01, 0, 0, 0, 2, 0x00, 0xFE, 0xCA, 0x01, 0xEF, 0x00});
    EXPECT_EQ(telk_j1939_get_all_mask(1, values), TELK_OK);
    EXPECT_THAT(std::vector<unsigned>(values, values + 3), ElementsAre(0xFECAu, 0x1EF00u, 0xDEADu));

    // OBD-II entries are one byte each and are widened to unsigned. The fourth value still has the
    // marker from the fill, because the calls before wrote two entries at most.
    answer_next_with(0xE5, {0xE6, 0x00, 0, 0, 0, 3, 0x10, 0x18, 0x28});
    EXPECT_EQ(telk_obd2_get_all_mask(0, values), TELK_OK);
    EXPECT_THAT(std::vector<unsigned>(values, values + 4), ElementsAre(0x10u, 0x18u, 0x28u, 0xDEADu));

    // J1708 replies have no channel byte, so the count starts right after the type. Reading it one
    // byte later would give another number.
    answer_next_with(0xFE, {0xE2, 0, 0, 0, 2, 0x80, 0x8E});
    EXPECT_EQ(telk_j1708_get_mask_number(&count), TELK_OK);
    EXPECT_EQ(count, 2u);
    // This list is read into bytes, not words, and the two ones at the end show that the call
    // writes no wider than that.
    unsigned char mids[4] = {1, 1, 1, 1};
    answer_next_with(0xFE, {0xE2, 0, 0, 0, 2, 0x80, 0x8E});
    EXPECT_EQ(telk_j1708_get_all_mask(mids), TELK_OK);
    EXPECT_THAT(mids, ElementsAre(0x80, 0x8E, 1, 1));

    // PIDs take two bytes each, high byte first, and again there is no channel: 01 0E is 0x10E and
    // 00 54 is 0x54.
    answer_next_with(0xE7, {0xE8, 0, 0, 0, 2, 0x01, 0x0E, 0x00, 0x54});
    EXPECT_EQ(telk_j1587_get_all_mask(values), TELK_OK);
    EXPECT_THAT(std::vector<unsigned>(values, values + 2), ElementsAre(0x10Eu, 0x54u));

    // A count above the entries the reply carries writes only those.
    std::fill(std::begin(values), std::end(values), 0xDEADu);
    // The reply claims ten entries and carries one, 0x33. The bytes present set the limit, not the
    // claim.
    answer_next_with(0xE5, {0xE6, 0x01, 0, 0, 0, 10, 0x33});
    EXPECT_EQ(telk_obd2_get_all_mask(1, values), TELK_OK);
    EXPECT_THAT(std::vector<unsigned>(values, values + 2), ElementsAre(0x33u, 0xDEADu));

    // A count beyond what one reply frame can carry (512 payload bytes: 168
    // PGNs) never writes past the entries such a reply holds.
    std::fill(std::begin(values), std::end(values), 0xDEADu);
    Bytes big = {0xE4, 0x00, 0x00, 0x00, 0x10, 0x00};  // count 4096
    // Type, channel and count take 6 bytes and 168 PGNs take 504, which makes 510 of the 512
    // possible; one more PGN would not fit.
    for (int i = 0; i < 168; ++i)
        big.insert(big.end(), {0x00, 0xF0, 0x04});
    answer_next_with(0xE3, big);
    EXPECT_EQ(telk_j1939_get_all_mask(0, values), TELK_OK);
    EXPECT_EQ(values[0], 0xF004u);
    // Looks at both sides of the limit: the last entry is filled, and the one after it keeps its
    // marker in spite of the claimed 4096.
    EXPECT_EQ(values[TELK_J1939_MAX_MASKS - 1], 0xF004u);
    EXPECT_EQ(values[TELK_J1939_MAX_MASKS], 0xDEADu);
}

TEST_F(Requests, SizedListReadsKeepToTheCapacityAndReportTheCount) {
    // Three PGNs for channel 0, used twice: once with too little room and once with none.
    const Bytes three = {0xE4, 0x00, 0, 0, 0, 3, 0x00, 0xF0, 0x04, 0x00, 0xFE, 0xCA, 0x01, 0xEF, 0x00};
    // One element more than the capacity passed below, so a write past the capacity lands on a
    // marker and not outside the array.
    unsigned pgns[3] = {0xDEAD, 0xDEAD, 0xDEAD};
    unsigned count = 0;
    answer_next_with(0xE3, three);
    EXPECT_EQ(telk_j1939_get_mask_list(0, pgns, 2, &count), TELK_OK);
    // The count is what the controller holds, not what was stored. A caller sees from 3 being
    // above its capacity of 2 that the list was cut.
    EXPECT_EQ(count, 3u) << "the list did not fit";
    EXPECT_THAT(pgns, ElementsAre(0xF004u, 0xFECAu, 0xDEADu));

    answer_next_with(0xE3, three);
    // A null buffer is accepted together with a capacity of 0, which is how to ask for the count
    // before making room.
    EXPECT_EQ(telk_j1939_get_mask_list(0, nullptr, 0, &count), TELK_OK);
    EXPECT_EQ(count, 3u);

    unsigned char mids[2] = {1, 1};
    answer_next_with(0xFE, {0xE2, 0, 0, 0, 1, 0x80});
    EXPECT_EQ(telk_j1708_get_mask_list(mids, 2, &count), TELK_OK);
    EXPECT_EQ(count, 1u);
    // With fewer entries than room, the rest of the buffer is left as it was.
    EXPECT_THAT(mids, ElementsAre(0x80, 1));

    unsigned values[2] = {0xDEAD, 0xDEAD};
    answer_next_with(0xE5, {0xE6, 0x01, 0, 0, 0, 2, 0x10, 0x18});
    // The capacity equals the number of entries here, and both are stored.
    EXPECT_EQ(telk_obd2_get_mask_list(1, values, 2, &count), TELK_OK);
    EXPECT_THAT(values, ElementsAre(0x10u, 0x18u));
    answer_next_with(0xE7, {0xE8, 0, 0, 0, 1, 0x01, 0xFE});
    EXPECT_EQ(telk_j1587_get_mask_list(values, 1, &count), TELK_OK);
    EXPECT_EQ(values[0], 510u);

    sim.clear_host_frames();
    // The count pointer is required even when the buffer is good, since a cut list could not be
    // noticed without it.
    EXPECT_EQ(telk_j1939_get_mask_list(0, pgns, 3, nullptr), TELK_ERR_INVALID_PARAMETER);
    // A null buffer with a capacity above 0 is refused, unlike the null buffer with capacity 0
    // above.
    EXPECT_EQ(telk_j1587_get_mask_list(nullptr, 1, &count), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_obd2_get_mask_list(2, values, 2, &count), TELK_ERR_OUT_OF_RANGE);
    // Leaves time for a frame to reach the line, so that an empty list shows the three calls were
    // refused before sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sim.host_frames().empty());
}

// ---- round trips through the controller's own state ---------------------

TEST_F(Requests, FilterSlotsReadBackWithTheControllersWordOrder) {
    // The four words differ from each other, so that a change in their order can be seen when the
    // slot is read back.
    telk_can_mask_t m = mask11(4, 0x7E8, 0x111, 0x222, 0x333);
    ASSERT_EQ(telk_can_set_mask(1, &m), TELK_OK);
    telk_can_mask_t back{};
    // The index is an input: it selects the slot to read, and the other fields are filled in from
    // the reply.
    back.index = 4;
    ASSERT_EQ(telk_can_get_mask(1, &back), TELK_OK);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(back.index, 4);
    EXPECT_EQ(back.extended, 0);
    EXPECT_EQ(back.mode, 1);
    // The two middle words come back exchanged: 0x111 was written second and is read third. Code
    // that compares a slot with what it wrote has to allow for this.
    EXPECT_THAT(back.filter, ElementsAre(0x7E8u, 0x222u, 0x111u, 0x333u));

    m = mask29(5, 0x18DAF110, 0x1FFFFFFF);
    m.mode = 7;  // passed on unchanged, read back as a flag
    ASSERT_EQ(telk_can_set_mask(1, &m), TELK_OK);
    // Clears the 11-bit result first, so that nothing from the previous read can satisfy the
    // checks below.
    back = telk_can_mask_t{};
    back.index = 5;
    // A 29-bit slot has two words, so these markers must survive the read; the caller's last two
    // words are not cleared.
    back.filter[2] = 0xAAAA;
    back.filter[3] = 0xBBBB;
    ASSERT_EQ(telk_can_get_mask(1, &back), TELK_OK);
    EXPECT_EQ(back.extended, 1);
    EXPECT_EQ(back.mode, 1);
    EXPECT_THAT(back.filter, ElementsAre(0x18DAF110u, 0x1FFFFFFFu, 0xAAAAu, 0xBBBBu));
}

TEST_F(Requests, ConfigurationAndListsRoundTrip) {
    // Here the simulated controller answers from what it has stored, so this shows that the packed
    // and unpacked forms agree without fixed reply bytes.
    telk_j1939_config_t c = example_config();
    ASSERT_EQ(telk_j1939_set_config(1, &c), TELK_OK);
    telk_j1939_config_t back{};
    ASSERT_EQ(telk_j1939_get_config(1, &back), TELK_OK);
    EXPECT_EQ(fields(back), fields(c));

    ASSERT_EQ(telk_j1939_add_mask(0, 0xF004), TELK_OK);
    ASSERT_EQ(telk_j1939_add_mask(0, 0x1EF00), TELK_OK);
    unsigned count = 0;
    ASSERT_EQ(telk_j1939_get_mask_number(0, &count), TELK_OK);
    // Must hold before the list is fetched: telk_j1939_get_all_mask takes no capacity, and the
    // array below has room for just these two entries.
    ASSERT_EQ(count, 2u);
    unsigned pgns[2] = {};
    ASSERT_EQ(telk_j1939_get_all_mask(0, pgns), TELK_OK);
    // The PGNs come back in the order in which they were added.
    EXPECT_THAT(pgns, ElementsAre(0xF004u, 0x1EF00u));

    ASSERT_EQ(telk_j1587_add_mask(190), TELK_OK);
    ASSERT_EQ(telk_j1587_add_mask(510), TELK_OK);
    // Sized to the two PIDs added above, since this call takes no capacity either.
    unsigned pids[2] = {};
    ASSERT_EQ(telk_j1587_get_all_mask(pids), TELK_OK);
    EXPECT_THAT(pids, ElementsAre(190u, 510u));

    ASSERT_EQ(telk_can_set_speed(0, TELK_CAN_SPEED_500K), TELK_OK);
    telk_can_speed speed;
    telk_can_bus_mode mode;
    // The new speed may not be reported at once, so the request is repeated until it shows, for up
    // to 3 seconds. The speed is compared after the code, so it is not read when the call failed.
    ASSERT_TRUE(eventually([&] {
        return telk_can_get_speed(0, &speed, &mode) == TELK_OK && speed == TELK_CAN_SPEED_500K;
    }));
    // The mode comes from the last poll, the one that reported 500K. Setting the speed without
    // listen mode leaves the bus in normal mode.
    EXPECT_EQ(mode, TELK_CAN_BUS_MODE_NORMAL);
}

}  // namespace
