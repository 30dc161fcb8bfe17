// SPDX-License-Identifier: MIT
// System information, power management and low-voltage protection through
// the public functions, against the simulated controller.
#include "exchange_table.h"

#include "mora_commander.h"

namespace {

using Pm = ControllerSession;

// Text buffers start as "x" so that a refused reply shows whether the output was touched:
// "*VER:1*" answers "MORA_ERR_INVALID_REPLY x", while "*VER:1.2*" overwrites the buffer with each
// number padded to three digits, 001.002. The serial number row leaves its buffer out of answer(),
// because nothing has filled it and printing it would read indeterminate characters.
TEST_F(Pm, SystemInformation) {
    // A row with no replies and an empty list of sent commands states that the call is answered
    // inside the library. The null name row is one: had ATF1 gone out before the pointer check,
    // the comparison with sim.commands() would fail.
    run_table(sim, {
        {"version", {"*VER:1.2*"}, [] { char v[16] = "x"; return answer(mora_firmware_get_version(v), v); },
         {"ATF0"}, "MORA_OK 001.002"},
        {"version without its minor number", {"*VER:1*"},
         [] { char v[16] = "x"; return answer(mora_firmware_get_version(v), v); }, {"ATF0"},
         "MORA_ERR_INVALID_REPLY x"},
        {"twelve-character name", {"*PLF:ABCDEFGHIJKL*"},
         [] { char n[16] = "x"; return answer(mora_get_platform_name(n), n); }, {"ATF1"}, "MORA_OK ABCDEFGHIJKL"},
        {"a shorter name loses the closing asterisk", {"*PLF:BOX7*"},
         [] { char n[16] = "x"; return answer(mora_get_platform_name(n), n); }, {"ATF1"}, "MORA_OK BOX7"},
        {"name without its tag", {"PLF:BOX7"},
         [] { char n[16] = "x"; return answer(mora_get_platform_name(n), n); }, {"ATF1"}, "MORA_ERR_INVALID_REPLY x"},
        {"null name", {}, [] { return answer(mora_get_platform_name(nullptr)); }, {}, "MORA_ERR_INVALID_PARAMETER"},
        {"no serial number", {}, [] { char s[16]; return answer(mora_get_device_serial_number(s)); }, {},
         "MORA_ERR_NOT_SUPPORTED"},
        {"save defaults", {"OK"}, [] { return answer(mora_firmware_save_default()); }, {"EEUS"}, "MORA_OK"},
        {"power off rejected", {"ERR-E03"}, [] { return answer(mora_pm_power_off()); }, {"ATPO"},
         "MORA_ERR_COMMAND_REJECTED"},
    });
}

// The digit on the line is one more than the mode's value in both directions: reply 1 reads as 0
// and reply 2 as 1, and setting 1 sends IGMS2. The setter does not refuse a value outside the
// pair: 5 goes out as IGMS1, the same command as 0.
TEST_F(Pm, Ignition) {
    // 7 is neither of the two flag values, so a 7 in the text means the call stored nothing, as
    // for the reply OX. Naming `on` beside the call in one argument list works because answer()
    // binds a reference and reads it only after the call has returned.
    auto status = [] { char on = 7; return answer(mora_pm_get_ignition_status(&on), on); };
    auto mode = [] {
        mora_ignition_mode m = mora_ignition_mode(7);
        // The two ignition mode calls are made on the commander object `mora` itself, not through
        // a mora_pm_ function, so this lambda needs the session that SetUp() opened.
        return answer(mora->pm_get_ignition_mode(&m), m);
    };
    // The outer lambda takes the mode and returns the parameterless call that a row stores. The
    // mode must be captured by value: run_table() runs the inner lambda after the outer one has
    // returned, when a reference to its parameter would dangle.
    auto set_mode = [](int m) { return [m] { return answer(mora->pm_set_ignition_mode(mora_ignition_mode(m))); }; };
    // The wake-up status is picked out by position. In "-1------" only the second character is a
    // digit, so the answer 1 must come from there; a dash in that place means that the source does
    // not exist, which gives MORA_ERR_NOT_SUPPORTED and leaves the flag at 7.
    run_table(sim, {
        {"ON", {"ON"}, status, {"IGNG"}, "MORA_OK 1"},
        {"OFF", {"OFF"}, status, {"IGNG"}, "MORA_OK 0"},
        {"other", {"OX"}, status, {"IGNG"}, "MORA_ERR_INVALID_STATUS 7"},
        {"mode 1", {"1"}, mode, {"IGMG"}, "MORA_OK 0"},
        {"mode 2", {"2"}, mode, {"IGMG"}, "MORA_OK 1"},
        {"mode 3", {"3"}, mode, {"IGMG"}, "MORA_ERR_INVALID_STATUS 7"},
        {"set 1", {"OK"}, set_mode(1), {"IGMS2"}, "MORA_OK"},
        {"set 0", {"OK"}, set_mode(0), {"IGMS1"}, "MORA_OK"},
        {"set 5", {"OK"}, set_mode(5), {"IGMS1"}, "MORA_OK"},
        {"wake-up on", {"OK"}, [] { return answer(mora_pm_ignition_wakeup_enable()); }, {"WKMS11"}, "MORA_OK"},
        {"wake-up status", {"-1------"},
         [] { char on = 7; return answer(mora_pm_get_ignition_wakeup_status(&on), on); }, {"WKMG"}, "MORA_OK 1"},
        {"no such wake-up source", {"--------"},
         [] { char on = 7; return answer(mora_pm_get_ignition_wakeup_status(&on), on); }, {"WKMG"},
         "MORA_ERR_NOT_SUPPORTED 7"},
    });
}

TEST_F(Pm, ShutdownMasksAndPowerOffAlarm) {
    // `null` chooses what the library is handed, while the local flag is printed in either case.
    // Rows that pass a null pointer therefore still end in 7, and one lambda covers the pointer
    // checks and the normal reads.
    auto get = [](int mask, bool null) {
        return [=] {
            char on = 7;
            return answer(mora_pm_get_shutdown_mask(mora_pm_shutdown_mask(mask), null ? nullptr : &on), on);
        };
    };
    auto set = [](int mask, char on) {
        return [=] { return answer(mora_pm_set_shutdown_mask(mora_pm_shutdown_mask(mask), on)); };
    };
    // The reply holds one character for each mask, in mask order: "01" reads as 0 for mask 0 and 1
    // for mask 1, and a dash marks a mask that is absent. The first row breaks both argument rules
    // at once, and its MORA_ERR_OUT_OF_RANGE fixes the order of the checks. The set command
    // carries the mask digit and then the flag.
    run_table(sim, {
        {"mask 2 is checked before the pointer", {}, get(2, true), {}, "MORA_ERR_OUT_OF_RANGE 7"},
        {"negative mask", {}, get(-1, false), {}, "MORA_ERR_OUT_OF_RANGE 7"},
        {"null pointer", {}, get(0, true), {}, "MORA_ERR_INVALID_PARAMETER 7"},
        {"mask 1 on", {"01"}, get(1, false), {"SDMG"}, "MORA_OK 1"},
        {"mask 0 off", {"01"}, get(0, false), {"SDMG"}, "MORA_OK 0"},
        {"mask absent", {"1-"}, get(1, false), {"SDMG"}, "MORA_ERR_NOT_SUPPORTED 7"},
        {"set mask 1 on", {"OK"}, set(1, 1), {"SDMS11"}, "MORA_OK"},
        {"set with flag 2", {}, set(0, 2), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"set mask 2", {}, set(2, 0), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"alarm on", {"OK"}, [] { return answer(mora_pm_power_off_alarm_enable()); }, {"MPAS1"}, "MORA_OK"},
        {"alarm status", {"1"}, [] { char on = 7; return answer(mora_pm_get_power_off_alarm_status(&on), on); },
         {"MPAG"}, "MORA_OK 1"},
    });
}

TEST_F(Pm, VoltageModesDelaysWakeupSource) {
    // The start value is 77 here because source numbers run to at least 13 in the rows below, so a
    // leftover 7 could be taken for a real source.
    auto source = [] {
        mora_pm_wakeup_type t = mora_pm_wakeup_type(77);
        return answer(mora_pm_get_last_wakeup_source(&t), t);
    };
    // Counts and delays travel as four hexadecimal digits. 04B0 is 1200, and 1200 times 0.01059 V
    // is 12.708; 001E is a delay of 30. MCUS212AB is event 2 followed by the delay 12AB. A
    // two-digit event or a delay of 0x10000 would shift or widen those fields, so both are refused
    // before anything is sent. In the reply "10" the alive mode is the first character and the AT
    // mode the second.
    run_table(sim, {
        {"voltage at the default scale", {"04B0"}, [] { float v = -1; return answer(mora_pm_get_voltage(&v), v); },
         {"MCVG"}, "MORA_OK 12.708"},
        {"voltage not a number", {"Z"}, [] { float v = -1; return answer(mora_pm_get_voltage(&v), v); }, {"MCVG"},
         "MORA_ERR_INVALID_REPLY -1.000"},
        {"alive mode", {"10"}, [] { char on = 7; return answer(mora_pm_get_alive_mode(&on), on); }, {"MCAG"},
         "MORA_OK 1"},
        {"AT mode", {"10"}, [] { char on = 7; return answer(mora_pm_get_at_mode(&on), on); }, {"MCAG"},
         "MORA_OK 0"},
        {"event delay", {"001E"},
         [] { unsigned d = 7; return answer(mora_pm_get_event_delay(mora_pm_event(3), &d), d); }, {"MCUG3"},
         "MORA_OK 30"},
        {"set event delay", {"OK"}, [] { return answer(mora_pm_set_event_delay(mora_pm_event(2), 0x12AB)); },
         {"MCUS212AB"}, "MORA_OK"},
        {"an event that is not one digit", {}, [] { return answer(mora_pm_set_event_delay(mora_pm_event(12), 5)); },
         {}, "MORA_ERR_OUT_OF_RANGE"},
        {"a delay wider than four digits", {},
         [] { return answer(mora_pm_set_event_delay(mora_pm_event(1), 0x10000)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"wake-up code 20", {"20"}, source, {"WKPG"}, "MORA_OK 1"},
        {"wake-up code 71", {"71"}, source, {"WKPG"}, "MORA_OK 13"},
        {"wake-up code 10", {"10"}, source, {"WKPG"}, "MORA_OK 0"},
        {"wake-up code 30", {"30"}, source, {"WKPG"}, "MORA_OK 6"},
        {"wake-up code 04", {"04"}, source, {"WKPG"}, "MORA_ERR_INVALID_REPLY 77"},
        {"force shutdown on", {"OK"}, [] { return answer(mora_pm_force_shutdown_enable()); }, {"MSSS1"}, "MORA_OK"},
        {"force shutdown delay", {"OK"}, [] { return answer(mora_pm_set_force_shutdown_delay(0xFFFF)); },
         {"MSDSFFFF"}, "MORA_OK"},
        {"force shutdown delay too wide", {}, [] { return answer(mora_pm_set_force_shutdown_delay(0x10000)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"read force shutdown delay", {"003C"},
         [] { unsigned d = 7; return answer(mora_pm_get_force_shutdown_delay(&d), d); }, {"MSDG"}, "MORA_OK 60"},
        {"no power status", {}, [] { char s = 7; return answer(mora_pm_get_power_status(&s), s); }, {},
         "MORA_ERR_NOT_SUPPORTED 7"},
    });
}

// Every number in a reply is a field of fixed width: a field cut short or
// holding a blank, a sign or another character is a damaged reply, never a
// value, in every family (one field reader serves them all). Either case of
// hexadecimal digit, and text after the last field, are still read.
TEST_F(Pm, DamagedNumbersAreInvalidReplies) {
    // A voltage of -1 cannot come from an unsigned count, so -1.000 in the text shows that the
    // output was left alone.
    auto volts = [] { float v = -1; return answer(mora_pm_get_voltage(&v), v); };
    auto delay = [] { unsigned d = 7; return answer(mora_pm_get_event_delay(mora_pm_event(3), &d), d); };
    auto source = [] {
        mora_pm_wakeup_type t = mora_pm_wakeup_type(77);
        return answer(mora_pm_get_last_wakeup_source(&t), t);
    };
    auto period = [] { unsigned short p = 7; return answer(mora_watchdog_get_time(&p), p); };
    auto clock = [] {
        mora_alarm_real_time_t t = {};
        // The call needs its own statement. int(t.second) makes a temporary when the arguments of
        // answer() are evaluated, and their order is unspecified, so with the call in the same
        // list the seconds could be read before the clock was.
        const int rc = mora_alarm_get_real_time(&t);
        return answer(rc, t.year, int(t.second));
    };
    // All three axes are printed to show that a reply is taken whole or not at all: in
    // "V0100FFC0040" the first two fields are good and only the last lacks a digit, yet x, y and z
    // all stay 7.
    auto motion = [] {
        mora_gsensor_value_t v = {7, 7, 7};
        return answer(mora_gsensor_read(&v), v.x, v.y, v.z);
    };
    auto pressure = [] { int p = 7; return answer(mora_psensor_get_pressure(&p), p); };
    // Several of these fields would pass a strtoul() style parser, which skips blanks and takes a
    // sign or a 0x prefix: "0x1E" would read as 30 and " 4B0" as 1200. The good clock row shows
    // the field layout: the leading pair 10 is 16, giving the year 2016, and the closing pair 09
    // is the second.
    run_table(sim, {
        {"voltage field short", {"04E"}, volts, {"MCVG"}, "MORA_ERR_INVALID_REPLY -1.000"},
        {"voltage field with a blank", {"04 2"}, volts, {"MCVG"}, "MORA_ERR_INVALID_REPLY -1.000"},
        {"voltage field after a blank", {" 4B0"}, volts, {"MCVG"}, "MORA_ERR_INVALID_REPLY -1.000"},
        {"voltage field with a sign", {"+4B0"}, volts, {"MCVG"}, "MORA_ERR_INVALID_REPLY -1.000"},
        {"voltage in lower case", {"04b0"}, volts, {"MCVG"}, "MORA_OK 12.708"},
        {"voltage with text after it", {"04B0;"}, volts, {"MCVG"}, "MORA_OK 12.708"},
        {"negative delay", {"-001"}, delay, {"MCUG3"}, "MORA_ERR_INVALID_REPLY 7"},
        {"delay with a prefix", {"0x1E"}, delay, {"MCUG3"}, "MORA_ERR_INVALID_REPLY 7"},
        {"wake-up code of one digit", {"2"}, source, {"WKPG"}, "MORA_ERR_INVALID_REPLY 77"},
        {"watchdog period with a letter", {"00G0"}, period, {"WDTG"}, "MORA_ERR_INVALID_REPLY 7"},
        {"clock with a blank field", {"10021D010D05 9"}, clock, {"RTCG"}, "MORA_ERR_INVALID_REPLY 0 0"},
        {"clock in lower case", {"10021d010d0509"}, clock, {"RTCG"}, "MORA_OK 2016 9"},
        {"motion with a short last field", {"V0100FFC0040"}, motion, {"GSV"}, "MORA_ERR_INVALID_REPLY 7 7 7"},
        {"motion with a sign", {"V0100-FC00400"}, motion, {"GSV"}, "MORA_ERR_INVALID_REPLY 7 7 7"},
        {"pressure with a sign", {"P-0040000"}, pressure, {"PSPG"}, "MORA_ERR_INVALID_REPLY 7"},
        {"pressure field short", {"P004000"}, pressure, {"PSPG"}, "MORA_ERR_INVALID_REPLY 7"},
    });
}

// The power mode is cached and carried by every low-voltage command.
TEST_F(Pm, PowerModeCarriedByLvpCommands) {
    auto mode = [] { char m = 7; return answer(mora_pm_get_power_mode(&m), m); };
    // The order of the rows matters, since they share one session. The mode is 3 until MCBS02 is
    // accepted, and from then on the commands carry a 2: MCPG20 is mode 2 and pre-boot, MCPS21043E
    // is mode 2, post-boot and the count. 11.5 / 0.01059 is 1085.93, which rounds to 1086 or 043E;
    // cutting it off would send 043D. 1000 V would need a count of about 94429, more than FFFF.
    run_table(sim, {
        {"mode 0", {}, [] { return answer(mora_pm_set_power_mode(0)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"mode 4", {}, [] { return answer(mora_pm_set_power_mode(4)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"mode read at init", {}, mode, {}, "MORA_OK 3"},
        {"refused mode is not cached", {"ERR-E03"}, [] { return answer(mora_pm_set_power_mode(1)); }, {"MCBS01"},
         "MORA_ERR_COMMAND_REJECTED"},
        {"unchanged", {}, mode, {}, "MORA_OK 3"},
        {"mode 2", {"OK"}, [] { return answer(mora_pm_set_power_mode(2)); }, {"MCBS02"}, "MORA_OK"},
        {"cached", {}, mode, {}, "MORA_OK 2"},
        {"pre-boot threshold", {"043E"},
         [] { float v = -1; return answer(mora_pm_get_lvp_preboot_threshold(&v), v); }, {"MCPG20"},
         "MORA_OK 11.501"},
        {"post-boot threshold, rounded count", {"OK"},
         [] { return answer(mora_pm_set_lvp_postboot_threshold(11.5f)); }, {"MCPS21043E"}, "MORA_OK"},
        {"negative threshold", {}, [] { return answer(mora_pm_set_lvp_preboot_threshold(-1.0f)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"threshold beyond four digits", {}, [] { return answer(mora_pm_set_lvp_preboot_threshold(1000.0f)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"reset thresholds", {"OK"}, [] { return answer(mora_pm_reset_lvp_threshold()); }, {"MCPD2"}, "MORA_OK"},
        {"range order a, c, b", {"040005000600"},
         [] {
             float a = -1, b = -1, c = -1;
             // The call stands alone because the quotients below are temporaries: written in one
             // argument list with it, they could be computed from the -1 start values.
             int rc = mora_pm_get_lvp_range(&a, &b, &c);
             // Dividing by the volts of one count turns the outputs back into the numbers of the
             // reply. Its fields 0400, 0500 and 0600 are 1024, 1280 and 1536, and the text shows
             // that the second goes to the third pointer and the third to the second.
             return answer(rc, a / 0.01059f, b / 0.01059f, c / 0.01059f);
         },
         {"MCPR2"}, "MORA_OK 1024.000 1536.000 1280.000"},
        {"range with two fields", {"04000500"},
         [] { float a = -1, b = -1, c = -1; return answer(mora_pm_get_lvp_range(&a, &b, &c), a); }, {"MCPR2"},
         "MORA_ERR_INVALID_REPLY -1.000"},
        {"range with a null pointer", {},
         [] { float a = -1, b = -1; return answer(mora_pm_get_lvp_range(&a, &b, nullptr), a); }, {},
         "MORA_ERR_INVALID_PARAMETER -1.000"},
        {"post-boot status", {"01"}, [] { char on = 7; return answer(mora_pm_lvp_postboot_get_status(&on), on); },
         {"MCCG"}, "MORA_OK 1"},
    });
}

// Each change writes back the other half of the setting as it was read.
TEST_F(Pm, PairedSettingsReadModifyWrite) {
    // The first scripted reply answers the read and the second the write. For "alive on" the read
    // gives 01, so the write must be MCAS11; MCAS10 would have wiped the AT half. The rows whose
    // read fails or is too short list the read command alone, which proves that no half-known
    // setting is written back.
    run_table(sim, {
        {"alive on", {"01", "OK"}, [] { return answer(mora_pm_set_alive_mode(1)); }, {"MCAG", "MCAS11"}, "MORA_OK"},
        {"AT off", {"11", "OK"}, [] { return answer(mora_pm_set_at_mode(0)); }, {"MCAG", "MCAS10"}, "MORA_OK"},
        {"alive 2", {}, [] { return answer(mora_pm_set_alive_mode(2)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"post-boot off", {"11", "OK"}, [] { return answer(mora_pm_lvp_postboot_disable()); }, {"MCCG", "MCCS10"},
         "MORA_OK"},
        {"pre-boot on", {"00", "OK"}, [] { return answer(mora_pm_lvp_preboot_enable()); }, {"MCCG", "MCCS10"},
         "MORA_OK"},
        {"failed read writes nothing", {"ERR-E01"}, [] { return answer(mora_pm_set_at_mode(1)); }, {"MCAG"},
         "MORA_ERR_COMMAND_FAILED"},
        {"a one-character read writes nothing", {"1"}, [] { return answer(mora_pm_set_at_mode(1)); }, {"MCAG"},
         "MORA_ERR_INVALID_REPLY"},
    });
}

// A session whose commander did not initialise: every operation answers
// that first, before its argument checks.
TEST(PmUninitialised, NotInitialisedComesFirst) {
    // This test makes its own controller because ControllerSession asserts that mora_init()
    // succeeds, and here it has to fail.
    morasim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    MORA_BIND_TTYS0(sim.device_path());
    // The controller must fall silent before mora_init() runs, so that the wait for its first
    // reply runs out and the commander stays uninitialised.
    sim.set_silent(true);
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    // The arguments from here on are deliberately bad. In an open session mask 2 with a null
    // pointer answers MORA_ERR_OUT_OF_RANGE, so any other status than MORA_ERR_NOT_INITIALIZED
    // would mean that an argument check had run first.
    EXPECT_EQ(mora_pm_get_shutdown_mask(mora_pm_shutdown_mask(2), nullptr), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mora_pm_set_alive_mode(5), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mora_pm_get_power_mode(nullptr), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mora_pse_get_working_status(9, nullptr), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mora_alarm_set_wakeup_mode(mora_alarm_mode(7)), MORA_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mora_gsensor_get_alarm_data(nullptr), MORA_ERR_NOT_INITIALIZED);
    // These have nothing to initialise.
    char text[16];
    // These two answer the same with and without a session, as the tables above show for the open
    // one.
    EXPECT_EQ(mora_pm_get_power_status(text), MORA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mora_get_device_serial_number(text), MORA_ERR_NOT_SUPPORTED);
    // The library is closed before the device is unbound, in the order TearDown() uses.
    mora_deinit();
    mora_test::unbind_ttyS0();
}

}  // namespace
