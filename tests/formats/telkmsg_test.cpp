// SPDX-License-Identifier: MIT
// Dump lines and send notation of the message module.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "settings.h"
#include "telkmsg.h"

using telkmsg::Record;

namespace {

template <typename R>
R with_data(R r, std::initializer_list<uint8_t> bytes, int offset = 0) {
    int i = offset;
    for (uint8_t b : bytes)
        r.data[i++] = b;
    r.length = static_cast<decltype(r.length)>(i);
    return r;
}

telk_can_message_t can(uint8_t ch, uint32_t id, bool ext, bool remote, std::initializer_list<uint8_t> d) {
    telk_can_message_t m{};
    m.channel = ch;
    m.id = id;
    m.extended = ext;
    m.remote = remote;
    return with_data(m, d);
}

telk_j1939_message_t j1939(uint8_t ch, uint32_t pgn, uint8_t src, uint8_t dst, uint8_t prio,
                           std::initializer_list<uint8_t> d) {
    telk_j1939_message_t m{};
    m.channel = ch;
    m.pgn = pgn;
    m.source = src;
    m.destination = dst;
    m.priority = prio;
    return with_data(m, d);
}

telk_obd2_message_t obd2(uint8_t ch, uint8_t fmt, uint8_t tgt, uint8_t src, uint8_t prio,
                         std::initializer_list<uint8_t> d) {
    telk_obd2_message_t m{};
    m.channel = ch;
    m.format = fmt;
    m.target = tgt;
    m.source = src;
    m.priority = prio;
    return with_data(m, d);
}

telk_j1708_message_t j1708(uint8_t mid, uint8_t prio, std::initializer_list<uint8_t> d) {
    telk_j1708_message_t m{};
    m.priority = prio;
    m.data[0] = mid;
    return with_data(m, d, 1);
}

telk_j1587_message_t j1587(uint16_t pid, uint8_t prio, std::initializer_list<uint8_t> d) {
    telk_j1587_message_t m{};
    m.pid = pid;
    m.priority = prio;
    return with_data(m, d);
}

const telkmsg::Timestamp kStamp{1617181920, 123456};

}  // namespace

// Every protocol's record prints as its documented line and reads back equal.
TEST(DumpLine, PrintsAndReadsBackEveryProtocol) {
    struct Case {
        Record record;
        const char* line;
    };
    const Case cases[] = {
        {can(0, 0x123, false, false, {0x11, 0x22}), "(1617181920.123456) can0 123#1122"},
        {can(1, 0x18DB33F1, true, false, {0x02, 0x01, 0x0C}), "(1617181920.123456) can1 18DB33F1#02010C"},
        {can(0, 0x7DF, false, true, {}), "(1617181920.123456) can0 7DF#R"},
        {can(1, 0x7FF, false, false, {}), "(1617181920.123456) can1 7FF#"},
        {j1939(0, 0xF004, 0x00, 0xFF, 3, {1, 2, 3, 4, 5, 6, 7, 8}),
         "(1617181920.123456) can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=8 data=0102030405060708"},
        {j1939(1, 0x1FECA, 0x17, 0xAB, 7, {}),
         "(1617181920.123456) can1 j1939 pgn=1FECA src=17 dst=AB prio=7 len=0 data="},
        {obd2(1, 0xDA, 0xF1, 0x10, 6, {0x41, 0x0C, 0x1A}),
         "(1617181920.123456) can1 obd2 fmt=DA tgt=F1 src=10 prio=6 len=3 data=410C1A"},
        {j1708(0x80, 0, {0x54, 0x00}), "(1617181920.123456) port0 j1708 mid=80 len=2 data=5400"},
        {j1587(0x10E, 0, {0x55}), "(1617181920.123456) port0 j1587 pid=10E len=1 data=55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(telkmsg::format_line(c.record, kStamp), c.line);
        Record back;
        telkmsg::Timestamp t;
        ASSERT_TRUE(telkmsg::parse_line(c.line, &back, &t));
        EXPECT_TRUE(telkmsg::same(back, c.record));
        EXPECT_EQ(t.sec, kStamp.sec);
        EXPECT_EQ(t.usec, kStamp.usec);
    }
}

TEST(DumpLine, RejectsMalformedLines) {
    const char* bad[] = {
        "",
        "can0 123#11",                                                      // no time stamp
        "(1.000000) vcan0 123#11",                                          // not a controller channel
        "(1.000000) can0 j1939 src=00 pgn=0F004 dst=FF prio=3 len=0 data=", // fields out of order
        "(1.000000) can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=2 data=11", // length disagrees
        "(1.000000) can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=1 data=11 x=1",
        "(1.000000) can0 j1940 pgn=0F004 src=00 dst=FF prio=3 len=0 data=",
        "(1.000000) port0 j1708 mid=800 len=0 data=",                       // MID wider than a byte
        "(1.000000) can0 obd2 fmt=DA tgt=F1 src=10 prio=6 len=1 data=4",    // odd hex digit
    };
    for (const char* line : bad) {
        Record r;
        telkmsg::Timestamp t;
        EXPECT_FALSE(telkmsg::parse_line(line, &r, &t)) << line;
    }
}

TEST(SendNotation, ParsesEveryProtocol) {
    struct Case {
        const char* text;
        Record record;
    };
    const Case cases[] = {
        {"123#1122", can(0, 0x123, false, false, {0x11, 0x22})},
        {"can1:18DB33F1#02.01.0C", can(1, 0x18DB33F1, true, false, {0x02, 0x01, 0x0C})},
        {"7DF#R", can(0, 0x7DF, false, true, {})},
        {"j1939:F004:00:FF:3#1122", j1939(0, 0xF004, 0x00, 0xFF, 3, {0x11, 0x22})},
        {"can1:j1939:1EA00:F9:00:6#00EE00", j1939(1, 0x1EA00, 0xF9, 0x00, 6, {0x00, 0xEE, 0x00})},
        {"obd2:DB:33:F1:6#010C", obd2(0, 0xDB, 0x33, 0xF1, 6, {0x01, 0x0C})},
        {"j1708:80:8#5400", j1708(0x80, 8, {0x54, 0x00})},
        {"j1587:1FE:1#", j1587(0x1FE, 1, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Record r;
        std::string error;
        ASSERT_TRUE(telkmsg::parse_send(c.text, 0, &r, &error)) << error;
        EXPECT_TRUE(telkmsg::same(r, c.record));
    }
    // Without a prefix the given channel is used.
    Record r;
    std::string error;
    ASSERT_TRUE(telkmsg::parse_send("j1939:F004:00:FF:3#11", 1, &r, &error));
    EXPECT_EQ(std::get<telk_j1939_message_t>(r).channel, 1);
}

TEST(SendNotation, RejectsBadTextWithAReason) {
    const char* bad[] = {
        "1234#11",                     // neither 11-bit nor 29-bit width
        "123#112",                     // odd data digits
        "123#112233445566778899",      // nine CAN data bytes
        "j1939:F004:00:FF#11",         // a field missing
        "j1939:F004:00:FF:3:1#11",     // a field too many
        "j1939:F004:00:FF:3",          // no data part
        "j1939:123456:00:FF:3#11",     // PGN wider than five digits
        "j1939:F004:000:FF:3#11",      // address wider than a byte
        "j1939:F004:00:FF:A#11",       // priority is decimal
        "j1708:80:8#" "000000000000000000000000000000000000000000000000", // 24 after the MID
        "can2:123#11",                 // no such channel
    };
    for (const char* text : bad) {
        Record r;
        std::string error;
        EXPECT_FALSE(telkmsg::parse_send(text, 0, &r, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Settings, NamesOfRatesAndModes) {
    struct Case {
        const char* text;
        bool ok;
        telk_can_speed speed;
    };
    const Case cases[] = {
        {"250k", true, TELK_CAN_SPEED_250K}, {"500000", true, TELK_CAN_SPEED_500K},
        {"1M", true, TELK_CAN_SPEED_1M},     {"83333", true, TELK_CAN_SPEED_83K},
        {"666k", true, TELK_CAN_SPEED_666K}, {"300k", false, TELK_CAN_SPEED_UNKNOWN},
        {"250", false, TELK_CAN_SPEED_UNKNOWN}, {"", false, TELK_CAN_SPEED_UNKNOWN},
    };
    for (const Case& c : cases) {
        telk_can_speed s = TELK_CAN_SPEED_UNKNOWN;
        EXPECT_EQ(telkmsg::parse_speed(c.text, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.speed) << c.text;
        }
    }
    telk_mode m;
    EXPECT_TRUE(telkmsg::parse_channel_mode("j1939", &m));
    EXPECT_EQ(m, TELK_MODE_J1939);
    EXPECT_FALSE(telkmsg::parse_channel_mode("j1587", &m));  // a protocol of the J1708 port
    EXPECT_TRUE(telkmsg::parse_port_mode("j1587", &m));
    EXPECT_EQ(m, TELK_MODE_J1587);
}
