// SPDX-License-Identifier: MIT
// The OBD-II poller on a clock of the test's own: the answers it takes,
// one request at a time per PID, the time-out and the pauses of a silent
// PID.
#include <gtest/gtest.h>

#include "obd2.h"

using namespace uplinkd;

namespace {

// Bytes not given stay zero from the empty initialiser, and length is 8 whatever the count of
// bytes passed. The copy has no bound, so bytes must fit in data.
telk_can_message_t frame(uint32_t id, std::vector<uint8_t> bytes, bool extended = false) {
    telk_can_message_t f = {};
    f.id = id;
    f.extended = extended;
    f.length = 8;
    std::copy(bytes.begin(), bytes.end(), f.data);
    return f;
}

TEST(Obd2Frames, OnlyPositiveServiceOneAnswersOfTheEngineControllers) {
    struct Case {
        const char* what;
        telk_can_message_t f;
        bool taken;
    };
    // The IDs test both edges: 0x7E8 and 0x7EF are taken, 0x7F0 just past them is not. The first
    // byte counts the bytes after it; 0x10 there starts a longer answer instead.
    const Case cases[] = {
        {"0x7E8", frame(0x7E8, {0x04, 0x41, 0x0C, 0x1A, 0xF8}), true},
        {"0x7EF", frame(0x7EF, {0x03, 0x41, 0x0D, 0x32}), true},
        {"a request", frame(0x7DF, {0x02, 0x01, 0x0C}), false},
        {"0x7F0", frame(0x7F0, {0x03, 0x41, 0x0D, 0x32}), false},
        {"29-bit", frame(0x7E8, {0x03, 0x41, 0x0D, 0x32}, true), false},
        {"negative answer", frame(0x7E8, {0x03, 0x7F, 0x01, 0x12}), false},
        {"first frame of several", frame(0x7E8, {0x10, 0x14, 0x49, 0x02, 0x01}), false},
        {"all seven bytes counted", frame(0x7E8, {0x07, 0x41, 0x0D}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Obd2Answer a;
        EXPECT_EQ(obd2_can_answer(c.f, a), c.taken);
    }
    // A count of 7 needs all eight bytes of the frame; cut to 4, only three follow the count.
    telk_can_message_t shorter = frame(0x7E8, {0x07, 0x41, 0x0D});
    shorter.length = 4;
    Obd2Answer a;
    EXPECT_FALSE(obd2_can_answer(shorter, a)) << "a count beyond the frame's length";
    const telk_can_message_t rpm = frame(0x7E8, {0x04, 0x41, 0x0C, 0x1A, 0xF8});
    // The count of 4 covers 0x41 and the PID too, which leaves two value bytes, from 0x1A on.
    ASSERT_TRUE(obd2_can_answer(rpm, a));
    EXPECT_EQ(a.pid, 0x0C);
    EXPECT_EQ(a.length, 2u);
    EXPECT_EQ(a.data[0], 0x1A);

    // This form has no count byte: data starts at 0x41, and length 3 leaves one value byte.
    telk_obd2_message_t m = {};
    m.format = 0xDA;
    m.target = 0xF1;
    m.source = 0x10;
    m.length = 3;
    m.data[0] = 0x41, m.data[1] = 0x0D, m.data[2] = 50;
    EXPECT_TRUE(obd2_message_answer(m, a));
    EXPECT_EQ(a.pid, 0x0D);
    m.target = 0xF2;  // another tester's
    EXPECT_FALSE(obd2_message_answer(m, a));
}

// The answer points into the static buffer, so the next call overwrites its value.
Obd2Answer speed(uint8_t kmh) {
    static uint8_t data[1];
    data[0] = kmh;
    return {0x0D, data, 1};
}

TEST(Obd2Poller, OneRequestAtATimeAPeriodAfterItsAnswer) {
    Obd2Poller p({{0x0D, 2.0, "Vehicle.Speed"}});
    std::string as;
    double value = 0;
    EXPECT_FALSE(p.answer(speed(10), 0, as, value)) << "nobody asked";
    p.restart(0);
    EXPECT_EQ(p.due(0), std::vector<uint8_t>{0x0D});
    EXPECT_TRUE(p.due(500).empty()) << "one request waits";
    ASSERT_TRUE(p.answer(speed(42), 600, as, value));
    EXPECT_EQ(as, "Vehicle.Speed");
    EXPECT_EQ(value, 42);
    // The answer at 600 ended the request. The refused one must not move the period either: the
    // next request is due at 600 + 2000 = 2600.
    EXPECT_FALSE(p.answer(speed(43), 610, as, value)) << "a second controller's answer";
    EXPECT_TRUE(p.due(2599).empty());
    EXPECT_EQ(p.due(2600).size(), 1u);
}

TEST(Obd2Poller, SilentPidIsAskedLessAndLessOften) {
    Obd2Poller p({{0x0D, 1.0, "Vehicle.Speed"}});
    p.restart(0);
    std::vector<int64_t> asked;
    for (int64_t t = 0; t <= 200000; t += 10)
        if (!p.due(t).empty())
            asked.push_back(t);
    // Each time-out (1 s) then a pause of 1, 2, 4 ... up to 30 s.
    ASSERT_GE(asked.size(), 8u);
    // For example, the request at 5000 times out at 6000 and pauses 4 s, so the next is at 10000.
    // After 36000 the doubled pause would be 32 s, but is held at 30: 36000 + 1000 + 30000 =
    // 67000.
    const std::vector<int64_t> first = {0, 2000, 5000, 10000, 19000, 36000, 67000};
    EXPECT_EQ(std::vector<int64_t>(asked.begin(), asked.begin() + 7), first);
    EXPECT_EQ(asked[7] - asked[6], 31000);
    // An answer brings the period back; a write that failed counts as missed.
    std::string as;
    double value;
    int64_t t = 200000;
    // An answer counts only while a request waits, so step to the next one first.
    while (p.due(t).empty())
        t += 10;
    ASSERT_TRUE(p.answer(speed(5), t + 100, as, value));
    EXPECT_EQ(p.due(t + 1100).size(), 1u);
    // The pause is back at 1 s after the answer and runs from the failure, with no time-out first:
    // t + 1200 + 1000 = t + 2200.
    p.failed(0x0D, t + 1200);
    EXPECT_TRUE(p.due(t + 2100).empty());
    EXPECT_EQ(p.due(t + 2200).size(), 1u);
}

}  // namespace
