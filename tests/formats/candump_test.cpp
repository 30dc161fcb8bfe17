// SPDX-License-Identifier: MIT
// candump log lines and cansend notation.
#include <gtest/gtest.h>

#include <string>

#include "candump.h"

namespace {

TEST(Candump, FramesRoundTrip) {
    struct Case {
        const char* text;       // as read
        const char* printed;    // as written back
        uint32_t id;
        bool extended, remote;
        uint8_t length;
    } cases[] = {
        {"123#1122", "123#1122", 0x123, false, false, 2},
        {"18DB33F1#02010C", "18DB33F1#02010C", 0x18DB33F1, true, false, 3},
        {"00000123#", "00000123#", 0x123, true, false, 0},
        {"7df#r", "7DF#R", 0x7DF, false, true, 0},
        {"7DF#R8", "7DF#R8", 0x7DF, false, true, 8},
        {"1#", "001#", 0x1, false, false, 0},
        {"7FF#11.22.33.44.55.66.77.88", "7FF#1122334455667788", 0x7FF, false, false, 8},
        {"1FFFFFFF#ff", "1FFFFFFF#FF", 0x1FFFFFFF, true, false, 1},
    };
    for (const Case& c : cases) {
        candump::Frame f;
        ASSERT_TRUE(candump::parse_frame(c.text, &f)) << c.text;
        EXPECT_EQ(f.id, c.id) << c.text;
        EXPECT_EQ(f.extended, c.extended) << c.text;
        EXPECT_EQ(f.remote, c.remote) << c.text;
        EXPECT_EQ(f.length, c.length) << c.text;
        EXPECT_EQ(candump::format_frame(f), c.printed);
        candump::Frame again;
        ASSERT_TRUE(candump::parse_frame(candump::format_frame(f), &again));
        EXPECT_TRUE(candump::same(f, again)) << c.text;
    }
}

TEST(Candump, MalformedFramesAreRefused) {
    for (const char* bad : {"", "123", "#11", "800#11", "1234#11", "20000000#11", "123#112", "123#1G",
                            "123#112233445566778899", "123##1122", "123#R9", "123#R12", "12 3#11", "xyz#00"}) {
        candump::Frame f;
        f.id = 0xABC;
        EXPECT_FALSE(candump::parse_frame(bad, &f)) << bad;
        EXPECT_EQ(f.id, 0xABCu) << "written on failure: " << bad;
    }
}

TEST(Candump, LogLinesRoundTrip) {
    candump::Entry e;
    ASSERT_TRUE(candump::parse_line("(1617181920.123456) can0 123#1122\r\n", &e));
    EXPECT_EQ(e.time.sec, 1617181920);
    EXPECT_EQ(e.time.usec, 123456);
    EXPECT_EQ(e.ifname, "can0");
    EXPECT_EQ(candump::format_line(e), "(1617181920.123456) can0 123#1122");

    ASSERT_TRUE(candump::parse_line("(303.0043) vcan1 18DB33F1#R", &e));
    EXPECT_EQ(e.time.usec, 4300);  // fewer digits are a fraction of a second
    EXPECT_EQ(candump::format_line(e), "(303.004300) vcan1 18DB33F1#R");

    for (const char* bad : {"", "can0 123#11", "(1.5) can0", "(1.5)can0 123#11", "1.5 can0 123#11", "(.5) can0 1#",
                            "(1.) can0 1#", "(1.5) can0 123#11 extra", "(1.5x) can0 1#"})
        EXPECT_FALSE(candump::parse_line(bad, &e)) << bad;
}

// The dump tools append lines to one buffer per batch: the text is that of
// printf's "(%lld.%06ld)", after what the buffer already holds.
TEST(Candump, AppendedStampsAndFrames) {
    struct Case {
        candump::Timestamp t;
        const char* text;
    } cases[] = {
        {{0, 0}, "(0.000000)"},
        {{1617181920, 999999}, "(1617181920.999999)"},
        {{7, 40}, "(7.000040)"},
        {{-1, 5}, "(-1.000005)"},      // not from a clock, but kept as printed before
        {{5, 1234567}, "(5.1234567)"},
    };
    for (const Case& c : cases) {
        std::string s = "x";
        candump::append_stamp(c.t, &s);
        EXPECT_EQ(s, std::string("x") + c.text);
    }
    candump::Frame f;
    f.id = 0x1ABCDEF;  // wider than three digits though standard: all digits kept
    f.length = 1;
    std::string s = "y ";
    candump::append_frame(f, &s);
    EXPECT_EQ(s, "y 1ABCDEF#00");
}

}  // namespace
