// SPDX-License-Identifier: MIT
// The motion and pressure sensors through the public functions, against
// the simulated controller; the alarm samples come as notices.
#include "exchange_table.h"

#include <pthread.h>

#include <chrono>

namespace {

using Sensors = ControllerSession;

// Checks how raw sensor replies become readings, how thresholds become register codes, and how
// alarm samples are buffered. Commands and replies run through tables, with presets of 7 or -1
// showing when a failed call leaves its output alone. Alarm samples take another path: the
// controller sends them unasked, the library stores them while capture is on and signals an event,
// and the test collects them afterwards. That makes the order of registering the event, enabling
// capture and closing the session important.
std::string reading() {
    mora_gsensor_value_t v{7, 7, 7};
    return answer(mora_gsensor_read(&v), v.x, v.y, v.z);
}

TEST_F(Sensors, GsensorReadings) {
    // Axes are signed 16-bit counts, scaled by 3.90625, with 0.5 added before truncation toward
    // zero. So 0100 is 256 counts and gives 1000, while FFC0 is -64 counts and gives -249, not
    // -250. In the presence rows ERR-G02 is a successful answer of "absent", but a busy controller
    // is an error and leaves the output at 7.
    run_table(sim, {
        {"example", {"V0100FFC00400"}, reading, {"GSV"}, "MORA_OK 1000 -249 4000"},
        {"minus one and one count", {"VFFFF00010000"}, reading, {"GSV"}, "MORA_OK -3 4 0"},
        {"sixty-four counts either way", {"VFFC000400000"}, reading, {"GSV"}, "MORA_OK -249 250 0"},
        {"invalid", {"I000000000000"}, reading, {"GSV"}, "MORA_ERR_GSENSOR_INVALID_DATA 7 7 7"},
        {"one field", {"V0100"}, reading, {"GSV"}, "MORA_ERR_INVALID_REPLY 7 7 7"},
        {"status on", {"ON"}, [] { char on = 7; return answer(mora_gsensor_get_status(&on), on); }, {"GSG"},
         "MORA_OK 1"},
        {"status other", {"O?"}, [] { char on = 7; return answer(mora_gsensor_get_status(&on), on); }, {"GSG"},
         "MORA_ERR_INVALID_STATUS 7"},
        {"present", {"OK"}, [] { char p = 7; return answer(mora_gsensor_available(&p), p); }, {"GSO"}, "MORA_OK 1"},
        {"absent", {"ERR-G02"}, [] { char p = 7; return answer(mora_gsensor_available(&p), p); }, {"GSO"},
         "MORA_OK 0"},
        {"presence failing", {"ERR-E04"}, [] { char p = 7; return answer(mora_gsensor_available(&p), p); }, {"GSO"},
         "MORA_ERR_BUSY 7"},
        {"enable confirms the resolution", {"OK", "02"}, [] { return answer(mora_gsensor_enable()); },
         {"GSO", "GSRG"}, "MORA_OK"},
        {"enable with a bad resolution reply", {"OK", "ZZ"}, [] { return answer(mora_gsensor_enable()); },
         {"GSO", "GSRG"}, "MORA_ERR_INVALID_REPLY"},
        {"disable", {"OK"}, [] { return answer(mora_gsensor_disable()); }, {"GSF"}, "MORA_OK"},
        {"resolution", {"03"},
         [] { mora_gsensor_res r = mora_gsensor_res(7); return answer(mora_gsensor_get_resolution(&r), r); },
         {"GSRG"}, "MORA_OK 3"},
        {"set resolution", {"OK"}, [] { return answer(mora_gsensor_set_resolution(mora_gsensor_res(0x1F))); },
         {"GSRS1F"}, "MORA_OK"},
        {"resolution wider than two digits", {},
         [] { return answer(mora_gsensor_set_resolution(mora_gsensor_res(256))); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"wake-up on", {"OK"}, [] { return answer(mora_gsensor_wakeup_enable()); }, {"WKMS31"}, "MORA_OK"},
        {"wake-up status", {"---0----"},
         [] { char on = 7; return answer(mora_gsensor_get_wakeup_status(&on), on); }, {"WKMG"}, "MORA_OK 0"},
    });
}

// One register step is worth 62.5. Setting truncates and reading rounds, so values need not
// survive a round trip: 100 is stored as 01 and reads back as 63, and 15999 is stored as FF and
// reads back as 15938. For wake-up, 62 is accepted although it becomes code 00, and 16000 is
// refused because it would need code 256. Alarm limits are 2000 to 15000, codes 20 to F0.
TEST_F(Sensors, GsensorThresholds) {
    auto wakeup = [](int v) { return [v] { return answer(mora_gsensor_set_wakeup_threshold(v)); }; };
    auto alarm = [](int v) { return [v] { return answer(mora_gsensor_set_alarm_threshold(v)); }; };
    auto read_wakeup = [] { int v = 7; return answer(mora_gsensor_get_wakeup_threshold(&v), v); };
    auto read_alarm = [] { int v = 7; return answer(mora_gsensor_get_alarm_threshold(&v), v); };
    const char* refused = "MORA_ERR_OUT_OF_RANGE";
    run_table(sim, {
        {"wake-up 61", {}, wakeup(61), {}, refused},
        {"wake-up 16000", {}, wakeup(16000), {}, refused},
        {"wake-up 15999", {"OK"}, wakeup(15999), {"GSWSFF"}, "MORA_OK"},
        {"wake-up FF", {"FF"}, read_wakeup, {"GSWG"}, "MORA_OK 15938"},
        {"wake-up 100", {"OK"}, wakeup(100), {"GSWS01"}, "MORA_OK"},
        {"wake-up 01", {"01"}, read_wakeup, {"GSWG"}, "MORA_OK 63"},
        {"wake-up 62", {"OK"}, wakeup(62), {"GSWS00"}, "MORA_OK"},
        {"alarm 1999", {}, alarm(1999), {}, refused},
        {"alarm 15001", {}, alarm(15001), {}, refused},
        {"alarm 15000", {"OK"}, alarm(15000), {"GSISF0"}, "MORA_OK"},
        {"alarm 2000", {"OK"}, alarm(2000), {"GSIS20"}, "MORA_OK"},
        {"alarm 20", {"20"}, read_alarm, {"GSIG"}, "MORA_OK 2000"},
        {"alarm nonsense", {"?"}, read_alarm, {"GSIG"}, "MORA_ERR_INVALID_REPLY 7"},
    });
}

TEST_F(Sensors, AlarmCaptureFlag) {
    auto capture = [] { char on = 7; return answer(mora_gsensor_get_arlarm(&on), on); };
    // The controller is told only on or off, so 1 and 2 both send ARGI01, but only 1 turns on
    // storing in the library. The flag changes only after the controller accepts, and reading it
    // causes no traffic.
    run_table(sim, {
        {"2 switches the notices on", {"OK"}, [] { return answer(mora_gsensor_set_arlarm(2)); }, {"ARGI01"},
         "MORA_OK"},
        {"but not the capture", {}, capture, {}, "MORA_OK 0"},
        {"1", {"OK"}, [] { return answer(mora_gsensor_set_arlarm(1)); }, {"ARGI01"}, "MORA_OK"},
        {"captures", {}, capture, {}, "MORA_OK 1"},
        {"refused 0 keeps it", {"ERR-E03"}, [] { return answer(mora_gsensor_set_arlarm(0)); }, {"ARGI00"},
         "MORA_ERR_COMMAND_REJECTED"},
        {"still capturing", {}, capture, {}, "MORA_OK 1"},
    });
}

// An event handle of the test's own.
struct Event {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    // Points at this object's own members, so a copied Event would still refer to the original's
    // mutex and condition.
    OSEventHandle handle{&cond, &mutex};
};

// With capture on, 70 samples and no reads leave the 63 newest, handed out
// oldest first and converted; each sample signals the event.
TEST_F(Sensors, AlarmRingKeepsTheNewestSamples) {
    Event event;
    ASSERT_EQ(mora_gsensor_set_alarm_event(&event.handle), MORA_OK);
    ASSERT_EQ(mora_gsensor_set_arlarm(1), MORA_OK);
    // Locked before the sample is sent, so that a signal given under this mutex cannot come before
    // the wait has begun.
    pthread_mutex_lock(&event.mutex);
    sim.send_alarm_sample(256, -64, 1);
    // The first sample wakes this thread.
    timespec deadline;
    // A condition variable with default attributes measures its timeout against the realtime
    // clock, so the deadline must use the same one.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    EXPECT_EQ(pthread_cond_timedwait(&event.cond, &event.mutex, &deadline), 0);
    pthread_mutex_unlock(&event.mutex);
    for (int i = 1; i < 70; ++i)
        sim.send_alarm_sample(int16_t(i), int16_t(-i), 0);
    // A reply behind the notices: once it is in, so are they.
    float volts;
    // Replies and notices share one ordered stream, which makes this exchange a barrier: without
    // it the reads below could start before the last samples are stored.
    ASSERT_EQ(mora_pm_get_voltage(&volts), MORA_OK);
    mora_gsensor_value_t v;
    // Of samples 0 to 69, the first seven were overwritten, so the oldest one left is number 7.
    for (int i = 7; i < 70; ++i) {
        ASSERT_EQ(mora_gsensor_get_alarm_data(&v), MORA_OK) << i;
        EXPECT_EQ(v.x, int(3.90625 * i + 0.5)) << i;
        // Adding 0.5 and truncating is not symmetric around zero: for i = 7, x is 27 but y is -26.
        EXPECT_EQ(v.y, int(-3.90625 * i + 0.5)) << i;
    }
    EXPECT_EQ(mora_gsensor_get_alarm_data(&v), MORA_ERR_NO_ALARM_DATA);
    // The ring is empty here, so this result also shows that the pointer is checked before the
    // ring.
    EXPECT_EQ(mora_gsensor_get_alarm_data(nullptr), MORA_ERR_INVALID_PARAMETER);
    // The session goes before the event handle it signals.
    mora_deinit();
}

TEST_F(Sensors, PressureSensor) {
    auto pressure = [] { int p = 7; return answer(mora_psensor_get_pressure(&p), p); };
    auto temperature = [] { float t = -1; return answer(mora_psensor_get_temperature(&t), t); };
    auto present = [] { char p = 7; return answer(mora_psensor_available(&p), p); };
    // Temperature is the signed count divided by 480, truncated toward zero, plus 42.5: 01DF (479)
    // still gives 42.5, and 01E0 (480) gives 43.5. Pressure is a signed 32-bit count divided by
    // 4096 in the same way, so FFFFFFFF gives 0. ERR-C01 is retried once, and a second one counts
    // as absent. Unlike the motion sensor's check, the presence check clears its output even when
    // busy.
    run_table(sim, {
        {"T0000", {"T0000"}, temperature, {"PSTG"}, "MORA_OK 42.500"},
        {"T01DF", {"T01DF"}, temperature, {"PSTG"}, "MORA_OK 42.500"},
        {"T01E0", {"T01E0"}, temperature, {"PSTG"}, "MORA_OK 43.500"},
        {"TFE20", {"TFE20"}, temperature, {"PSTG"}, "MORA_OK 41.500"},
        {"temperature invalid", {"I"}, temperature, {"PSTG"}, "MORA_ERR_PSENSOR_INVALID_DATA -1.000"},
        {"temperature without digits", {"T"}, temperature, {"PSTG"}, "MORA_ERR_INVALID_REPLY -1.000"},
        {"P00400000", {"P00400000"}, pressure, {"PSPG"}, "MORA_OK 1024"},
        {"PFFFFF000", {"PFFFFF000"}, pressure, {"PSPG"}, "MORA_OK -1"},
        {"PFFFFFFFF", {"PFFFFFFFF"}, pressure, {"PSPG"}, "MORA_OK 0"},
        {"pressure invalid", {"I"}, pressure, {"PSPG"}, "MORA_ERR_PSENSOR_INVALID_DATA 7"},
        {"present", {"OK"}, present, {"PSO"}, "MORA_OK 1"},
        {"absent", {"ERR-P02"}, present, {"PSO"}, "MORA_OK 0"},
        {"not understood twice", {"ERR-C01", "ERR-C01"}, present, {"PSO", "PSO"}, "MORA_OK 0"},
        {"busy", {"ERR-E04"}, present, {"PSO"}, "MORA_ERR_BUSY 0"},
        {"status off", {"OFF"}, [] { char on = 7; return answer(mora_psensor_get_status(&on), on); }, {"PSG"},
         "MORA_OK 0"},
        {"enable", {"OK"}, [] { return answer(mora_psensor_enable()); }, {"PSO"}, "MORA_OK"},
        {"disable", {"OK"}, [] { return answer(mora_psensor_disable()); }, {"PSF"}, "MORA_OK"},
    });
}

}  // namespace
