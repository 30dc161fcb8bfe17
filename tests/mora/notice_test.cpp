// SPDX-License-Identifier: MIT
// The notice handler: motion-sensor alarm samples into the ring, power-off
// notices to their events; and the error translation table.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <string>

#include "at_commander.h"

namespace {

// An application's event handle; the library's wrapper of it remembers
// whether it was signalled.
struct AppEvent {
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Points at this object's own cond and mutex, so an AppEvent has to stay where it was made:
    // the handle in a copy would still lead to the original.
    OSEventHandle handle{&cond, &mutex};
};

class Notices : public ::testing::Test {
protected:
    // Calls the handler directly on the test's thread with this commander as its context, so its
    // effects can be checked as soon as this returns. The line is copied first because the
    // callback takes a writable buffer and a length.
    void notice(const std::string& line) {
        std::string copy = line;
        MORASerialPortATCommander::mora_optional_callback(&c, &copy[0], int(copy.size()));
    }
    // Signalled since the last look (the look consumes the signal).
    static bool signalled(OSEvent* event) { return event && event->timed_wait(0) == 0; }
    // Adding the ring size before subtracting keeps the difference from going below zero once the
    // write index has wrapped: write 0 and read 1 in a ring of 64 give (0 + 64 - 1) % 64 = 63.
    // Equal indexes mean empty, so one slot stays unused.
    unsigned int queued() const {
        return (c.alarm_write_index + c.kAlarmRingSize - c.alarm_read_index) % c.kAlarmRingSize;
    }
    void SetUp() override { c.initialized = true; }  // events register only on a ready commander

    MORASerialPortATCommander c;
    AppEvent alarm, ignition, low_voltage;
};

TEST_F(Notices, AlarmSamplesAreQueuedOnlyWhileCaptureIsOn) {
    ASSERT_EQ(c.gsensor_set_alarm_event(&alarm.handle), MORA_OK);
    for (int i = 0; i < 5; ++i)
        notice("[GI:000100020003]\r\n");
    EXPECT_EQ(queued(), 0u);
    // signalled() is also false for a null event; the same check turning true further down shows
    // that an event was really there.
    EXPECT_FALSE(signalled(c.gsensor_alarm_event));

    c.gsensor_alarm_capture = true;
    notice("[GI:FFFF80007FFF]\r\n");
    // Has to hold before the slot at the read index is looked at, since an empty ring has no
    // sample there.
    ASSERT_EQ(queued(), 1u);
    EXPECT_TRUE(signalled(c.gsensor_alarm_event));
    const auto& s = c.alarm_samples[c.alarm_read_index];
    // Each field is a 16-bit two's complement number: FFFF is -1, 8000 is the lowest value and
    // 7FFF the highest.
    EXPECT_EQ(s.x, -1);
    EXPECT_EQ(s.y, -32768);
    EXPECT_EQ(s.z, 32767);
    // Not a sample: a field missing, or another notice.
    notice("[GI:00010002]\r\n");
    notice("[0001X]\r\n");
    EXPECT_EQ(queued(), 1u);
}

TEST_F(Notices, AFullRingDropsItsOldestSample) {
    c.gsensor_alarm_capture = true;
    char line[32];
    // The loop number becomes the x field, so x tells which notice a slot came from. 64 notices
    // are one more than the ring can hold.
    for (int i = 0; i < 64; ++i) {
        std::snprintf(line, sizeof line, "[GI:%04X00000000]\r\n", i);
        notice(line);
    }
    ASSERT_EQ(queued(), 63u);
    EXPECT_EQ(c.alarm_samples[c.alarm_read_index].x, 1);  // sample 0 is gone
    // Adding 63 modulo 64 steps one slot back from the write index, to the newest sample.
    EXPECT_EQ(c.alarm_samples[(c.alarm_write_index + 63) % 64].x, 63);
}

TEST_F(Notices, PowerOffNoticesSignalTheEventOfTheirReasonOnly) {
    ASSERT_EQ(c.pm_set_ignition_poweroff_event(&ignition.handle), MORA_OK);
    ASSERT_EQ(c.pm_set_lvp_poweroff_event(&low_voltage.handle), MORA_OK);
    struct Case {
        const char* line;
        bool ignition, low_voltage;
    };
    // Reason 0000 belongs to event 0 and 0001 to event 1. The other lines, an unlisted reason or
    // too few digits, must signal neither. Each look consumes its signal, so no case sees one left
    // by the case before.
    for (const Case& k : {Case{"[0001]\r\n", false, true}, Case{"[0000]\r\n", true, false},
                          Case{"[0101]\r\n", false, false}, Case{"[0002]\r\n", false, false},
                          Case{"[00]\r\n", false, false}}) {
        SCOPED_TRACE(k.line);
        notice(k.line);
        EXPECT_EQ(signalled(c.poweroff_events[0]), k.ignition);
        EXPECT_EQ(signalled(c.poweroff_events[1]), k.low_voltage);
    }
}

TEST_F(Notices, EventsRegisterOnlyOnAReadyCommanderWithAHandle) {
    EXPECT_EQ(c.gsensor_set_alarm_event(nullptr), MORA_ERR_INVALID_PARAMETER);
    c.initialized = false;
    // The handle is valid here, so the refusal can only come from the commander not being ready,
    // and the event slot must stay null.
    EXPECT_EQ(c.pm_set_lvp_poweroff_event(&low_voltage.handle), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(c.poweroff_events[1], nullptr);
    // A second registration replaces the first.
    c.initialized = true;
    AppEvent other;
    ASSERT_EQ(c.pm_set_lvp_poweroff_event(&low_voltage.handle), MORA_OK);
    ASSERT_EQ(c.pm_set_lvp_poweroff_event(&other.handle), MORA_OK);
    OSEventHandle inside{};
    // Reads back the wrapped handle; its cond address tells which of the two registrations is in
    // force.
    ASSERT_EQ(c.poweroff_events[1]->get_event_handle(&inside), 0);
    EXPECT_EQ(inside.cond, &other.cond);
}

TEST(ErrorTranslation, EachErrorReplyHasItsStatus) {
    // Never made ready: the translation needs only the class and the code.
    MORASerialPortATCommander c;
    struct Case {
        char error_class;
        unsigned int code;
        int status;
    };
    for (const Case& k : {
             // A code has meaning only within its class: 02 is a missing G-sensor under G, a
             // missing P-sensor under P, unsupported under S and unknown under C. The class letter
             // is case-sensitive, as the lower-case c row shows.
             Case{'C', 0x01, MORA_ERR_COMMAND_ERROR},    Case{'E', 0x01, MORA_ERR_COMMAND_FAILED},
             Case{'E', 0x03, MORA_ERR_COMMAND_REJECTED}, Case{'E', 0x04, MORA_ERR_BUSY},
             Case{'G', 0x02, MORA_ERR_GSENSOR_ABSENT},   Case{'M', 0x03, MORA_ERR_COMMAND_REJECTED},
             Case{'M', 0x07, MORA_ERR_COMMAND_REJECTED}, Case{'M', 0x10, MORA_ERR_NOT_SUPPORTED},
             Case{'P', 0x02, MORA_ERR_PSENSOR_ABSENT},   Case{'S', 0x02, MORA_ERR_NOT_SUPPORTED},
             // Other codes of the same classes, and other classes.
             Case{'C', 0x02, MORA_ERR_UNKNOWN_ERROR},    Case{'E', 0x02, MORA_ERR_UNKNOWN_ERROR},
             Case{'M', 0x01, MORA_ERR_UNKNOWN_ERROR},    Case{'X', 0x05, MORA_ERR_UNKNOWN_ERROR},
             Case{'c', 0x01, MORA_ERR_UNKNOWN_ERROR},
         })
        EXPECT_EQ(c.translate_error(k.error_class, k.code), k.status) << k.error_class << int(k.code);
}

}  // namespace
