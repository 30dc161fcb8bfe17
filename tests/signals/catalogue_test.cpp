// SPDX-License-Identifier: MIT
// The kit's J1939 catalogue (J1939's own byte and bit numbering, scalings,
// reserved ranges, parameter group matching), the DM1 trouble-code list and
// the OBD-II formulas.
#include <cmath>
#include <cstring>

#include "db_fixture.h"

namespace {

// Decodes tables of hand-worked frames and compares names, statuses, values and attributes with
// the expected ones. The fixture loads the J1939 catalogue strictly into a fresh database before
// each of its tests, so a mistake in the catalogue stops the test in SetUp and prints the
// diagnostics. group() builds the eight-byte payloads and decode(), from the fixture header, turns
// an identifier and payload into values that are looked up by signal name. The Dm1 and Obd2 tests
// need no database: they hand raw bytes straight to the parsing functions and also try input that
// is too short or an output array that is too small.
struct Catalogue : testing::Test {
    Db db;
    void SetUp() override {
        ASSERT_EQ(telksig_db_load_j1939(db.db, TELKSIG_LOAD_STRICT), TELKSIG_OK)
            << telksig_j1939_path() << testing::PrintToString(db.diagnostics());
    }
};

// An eight-byte group of "not available" bytes with some bytes set (J1939
// byte numbers, from 1).
std::vector<uint8_t> group(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    // Starting from 0xFF makes the fields a case does not set read as not available. The byte
    // number must be 1 to 8, since byte n lands at index n - 1: {4, 0x50} sets d[3].
    std::vector<uint8_t> d(8, 0xFF);
    for (auto [n, v] : bytes) d[n - 1] = v;
    return d;
}

// The payloads are worked back from scaling and offset. EngineSpeed puts 0x50 and 0x2D in bytes 4
// and 5, low byte first, so the raw value is 0x2D50 = 11600, and at 0.125 rpm a step that is 1450.
// ActualEnginePercentTorque has an offset of -125, so 175 reads as 50.
TEST_F(Catalogue, EveryParameterAtItsPlaceWithItsScaling) {
    struct Case {
        // The three EEC1 rows use 0x0CF00400, 0x18F00417 and 0x0CF00401: priority and source
        // differ, but the group bits in the middle are 0xF004 each time, and that is what has to
        // match.
        uint32_t id;  // any priority and source address
        const char* message;
        const char* signal;
        std::vector<uint8_t> data;
        double value;
        const char* spn;
        const char* vss;  // "" where VSS has none
    } cases[] = {
        {0x0CF00400, "EEC1", "EngineSpeed", group({{4, 0x50}, {5, 0x2D}}), 1450, "190",
         "Vehicle.Powertrain.CombustionEngine.Speed"},
        {0x18F00417, "EEC1", "ActualEnginePercentTorque", group({{3, 175}}), 50, "513", ""},
        {0x0CF00401, "EEC1", "DriversDemandEnginePercentTorque", group({{2, 100}}), -25, "512", ""},
        {0x0CF00300, "EEC2", "AcceleratorPedalPosition1", group({{2, 125}}), 50, "91",
         "Vehicle.Chassis.Accelerator.PedalPosition"},
        {0x0CF00300, "EEC2", "EnginePercentLoadAtCurrentSpeed", group({{3, 80}}), 80, "92", ""},
        {0x18FEF100, "CCVS1", "WheelBasedVehicleSpeed", group({{2, 0x80}, {3, 0x50}}), 80.5, "84", "Vehicle.Speed"},
        {0x18FEF100, "CCVS1", "ParkingBrakeSwitch", group({{1, 0xF7}}), 1, "70",
         "Vehicle.Chassis.ParkingBrake.IsEngaged"},  // byte 1 bits 3-4 = 01
        {0x18FEF100, "CCVS1", "CruiseControlActive", group({{4, 0xFD}}), 1, "595",
         "Vehicle.ADAS.CruiseControl.IsActive"},  // byte 4 bits 1-2 = 01
        {0x18FEF100, "CCVS1", "BrakeSwitch", group({{4, 0xCF}}), 0, "597", ""},  // byte 4 bits 5-6 = 00
        {0x18FEEE00, "ET1", "EngineCoolantTemp", group({{1, 130}}), 90, "110",
         "Vehicle.Powertrain.CombustionEngine.EngineCoolant.Temperature"},
        {0x18FEEE00, "ET1", "EngineCoolantTemp", group({{1, 0}}), -40, "110",
         "Vehicle.Powertrain.CombustionEngine.EngineCoolant.Temperature"},
        {0x18FEEE00, "ET1", "EngineFuelTemp1", group({{2, 70}}), 30, "174", ""},
        {0x18FEEE00, "ET1", "EngineOilTemp1", group({{3, 0x20}, {4, 0x2E}}), 96, "175",
         "Vehicle.Powertrain.CombustionEngine.EOT"},
        {0x18FEEF00, "EFL_P1", "EngineOilPressure", group({{4, 100}}), 400, "100",
         "Vehicle.Powertrain.CombustionEngine.EOP"},
        {0x18FEEF00, "EFL_P1", "EngineOilLevel", group({{3, 200}}), 80, "98", ""},
        {0x18FEF200, "LFE1", "EngineFuelRate", group({{1, 0xF4}, {2, 0x01}}), 25, "183", ""},
        {0x18FEF200, "LFE1", "EngineInstantaneousFuelEconomy", group({{3, 0x00}, {4, 0x06}}), 3, "184", ""},
        {0x18FEE900, "LFC1", "EngineTripFuel", group({{1, 0xC8}, {2, 0}, {3, 0}, {4, 0}}), 100, "182", ""},
        {0x18FEE900, "LFC1", "EngineTotalFuelUsed", group({{5, 0x40}, {6, 0x42}, {7, 0x0F}, {8, 0}}), 500000,
         "250", ""},
        {0x18FEE500, "HOURS", "EngineTotalHoursOfOperation", group({{1, 0x10}, {2, 0x27}, {3, 0}, {4, 0}}), 500,
         "247", "Vehicle.Powertrain.CombustionEngine.EngineHours"},
        {0x18FEC100, "VDHR", "HighResolutionTotalVehicleDistance", group({{1, 0xE8}, {2, 0x03}, {3, 0}, {4, 0}}),
         5000, "917", "Vehicle.TraveledDistance"},
        {0x18FEE000, "VD", "TotalVehicleDistance", group({{5, 0x00}, {6, 0x7D}, {7, 0}, {8, 0}}), 4000, "245",
         "Vehicle.TraveledDistance"},
        {0x18FEFC00, "DD1", "FuelLevel1", group({{2, 150}}), 60, "96", "Vehicle.Powertrain.FuelSystem.RelativeLevel"},
        {0x18FEF700, "VEP1", "BatteryPotentialPowerInput1", group({{5, 0x18}, {6, 0x01}}), 14, "168",
         "Vehicle.LowVoltageBattery.CurrentVoltage"},
        {0x18FEF700, "VEP1", "ChargingSystemPotential", group({{3, 0x1C}, {4, 0x02}}), 27, "167", ""},
        {0x18FEF500, "AMB", "AmbientAirTemp", group({{4, 0x60}, {5, 0x22}}), 2, "171",
         "Vehicle.Exterior.AirTemperature"},
        {0x18FEF500, "AMB", "BarometricPressure", group({{1, 200}}), 100, "108", ""},
        {0x18FEF600, "IC1", "EngineTurbochargerBoostPressure", group({{2, 75}}), 150, "102", ""},
        {0x18FEF600, "IC1", "EngineIntakeManifold1Temp", group({{3, 85}}), 45, "105", ""},
        {0x0CFE6CEE, "TCO1", "TachographVehicleSpeed", group({{7, 0x00}, {8, 0x5A}}), 90, "1624", "Vehicle.Speed"},
        {0x0CFE6CEE, "TCO1", "Driver1WorkingState", group({{1, 0xC3}}), 3, "1612", ""},  // bits 1-3 = 011
        {0x0CFE6CEE, "TCO1", "Driver2WorkingState", group({{1, 0xD3}}), 2, "1613", ""},  // bits 4-6 = 010
        {0x18FECA00, "DM1", "MalfunctionIndicatorLampStatus", group({{1, 0x7F}}), 1, "1213", ""},
        {0x18FECA00, "DM1", "AmberWarningLampStatus", group({{1, 0xF7}}), 1, "624", ""},
    };
    for (const Case& c : cases) {
        // J1939 uses 29-bit identifiers, hence the extended flag.
        Decoded d = decode(db.db, c.id, true, c.data);
        ASSERT_EQ(d.status, TELKSIG_OK) << c.signal;
        EXPECT_STREQ(telksig_message_name(d.message), c.message);
        const telksig_value* v = d.get(c.signal);
        // This has to be an ASSERT because the checks below dereference v; it ends the whole test
        // at the first signal not found, while the EXPECT checks let the remaining cases run.
        ASSERT_NE(v, nullptr) << c.signal;
        EXPECT_EQ(v->status, TELKSIG_VALUE_OK) << c.signal;
        // Scaling is done in floating point, so a tiny tolerance replaces an exact comparison.
        EXPECT_NEAR(v->value, c.value, 1e-9) << c.signal;
        EXPECT_STREQ(telksig_signal_attribute(v->signal, "SPN"), c.spn) << c.signal;
        // For a signal without a VSS path the attribute must come back as an empty string;
        // EXPECT_STREQ does not take a null pointer as equal to "".
        EXPECT_STREQ(telksig_signal_attribute(v->signal, "VSS"), c.vss) << c.signal;
    }
}

// Each width is tried at the edges of its reserved ranges. The top byte decides for multi-byte
// fields, so 0xFE00 and 0xFEFF are both errors, while 0xFAFF, the highest valid two-byte value, is
// still an ordinary reading.
TEST_F(Catalogue, NotAvailableAndErrorForEachWidth) {
    struct Case {
        const char* signal;
        uint32_t id;
        unsigned byte;   // first J1939 byte of the field
        // Zero stands for the two-bit state and picks the other way of writing the payload below.
        unsigned width;  // bytes written little-endian (the field's own bits for states)
        uint64_t raw;
        int status;
    } cases[] = {
        // 2-bit state, byte 4 bits 1-2
        {"CruiseControlActive", 0x18FEF100, 4, 0, 3, TELKSIG_VALUE_NOT_AVAILABLE},
        {"CruiseControlActive", 0x18FEF100, 4, 0, 2, TELKSIG_VALUE_ERROR},
        {"CruiseControlActive", 0x18FEF100, 4, 0, 1, TELKSIG_VALUE_OK},
        // one byte
        {"EngineCoolantTemp", 0x18FEEE00, 1, 1, 0xFF, TELKSIG_VALUE_NOT_AVAILABLE},
        {"EngineCoolantTemp", 0x18FEEE00, 1, 1, 0xFE, TELKSIG_VALUE_ERROR},
        {"EngineCoolantTemp", 0x18FEEE00, 1, 1, 0xFA, TELKSIG_VALUE_OK},
        // two bytes: whole ranges 0xFE00-0xFEFF and 0xFF00-0xFFFF
        {"EngineSpeed", 0x0CF00400, 4, 2, 0xFF00, TELKSIG_VALUE_NOT_AVAILABLE},
        {"EngineSpeed", 0x0CF00400, 4, 2, 0xFFFF, TELKSIG_VALUE_NOT_AVAILABLE},
        {"EngineSpeed", 0x0CF00400, 4, 2, 0xFE00, TELKSIG_VALUE_ERROR},
        {"EngineSpeed", 0x0CF00400, 4, 2, 0xFEFF, TELKSIG_VALUE_ERROR},
        {"EngineSpeed", 0x0CF00400, 4, 2, 0xFAFF, TELKSIG_VALUE_OK},
        // four bytes
        {"EngineTotalFuelUsed", 0x18FEE900, 5, 4, 0xFF000000, TELKSIG_VALUE_NOT_AVAILABLE},
        {"EngineTotalFuelUsed", 0x18FEE900, 5, 4, 0xFFFFFFFF, TELKSIG_VALUE_NOT_AVAILABLE},
        {"EngineTotalFuelUsed", 0x18FEE900, 5, 4, 0xFE000000, TELKSIG_VALUE_ERROR},
        {"EngineTotalFuelUsed", 0x18FEE900, 5, 4, 0xFEFFFFFF, TELKSIG_VALUE_ERROR},
        {"EngineTotalFuelUsed", 0x18FEE900, 5, 4, 0xFAFFFFFF, TELKSIG_VALUE_OK},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(8, 0xFF);
        if (c.width == 0) {
            // The state sits in the two lowest bits and 0xFC keeps the six neighbouring bits at
            // one. Raw 2 gives 0xFE, raw 1 gives 0xFD. It works for raw 0 to 3 only, as larger
            // values would spill into the neighbours.
            data[c.byte - 1] = static_cast<uint8_t>(0xFC | c.raw);
        } else {
            // Writes the low byte first: 0xFE00 at byte 4 puts 0x00 in data[3] and 0xFE in
            // data[4]. The four-byte field at byte 5 fills data[4] to data[7], the end of the
            // frame.
            for (unsigned i = 0; i < c.width; ++i) data[c.byte - 1 + i] = static_cast<uint8_t>(c.raw >> (8 * i));
        }
        Decoded d = decode(db.db, c.id, true, data);
        const telksig_value* v = d.get(c.signal);
        ASSERT_NE(v, nullptr) << c.signal;
        EXPECT_EQ(v->status, c.status) << c.signal << " raw " << std::hex << c.raw;
        // The raw bits are reported even when the status says the value is unusable, so a caller
        // can still see which reserved code was sent.
        EXPECT_EQ(v->raw, c.raw) << c.signal;
        // With a reserved code the scaled value is 0.0, not the scaled code. A caller must look at
        // the status first, because 0.0 is also a normal reading.
        if (c.status != TELKSIG_VALUE_OK) {
            EXPECT_EQ(v->value, 0.0) << c.signal;
        }
    }
}

TEST_F(Catalogue, GroupsMatchByParameterGroupNumber) {
    // A user's PDU1 group (destination-specific) joins the catalogue and
    // matches whatever the destination, priority and source.
    ASSERT_EQ(db.text("BO_ 2565809408 PropA: 8 A\n SG_ Value : 0|8@1+ (1,0) [0|250] \"\" A\n"
                      "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
                      "BA_ \"VFrameFormat\" BO_ 2565809408 3;\n",
                      TELKSIG_LOAD_STRICT),
              TELKSIG_OK);  // 0x18EF0000: PGN 0xEF00
    // The frame has priority 5, destination 0x21 and source 0x33, and the declared identifier has
    // other values in all three places. Because 0xEF is below 0xF0 the next byte is a destination
    // address and takes no part in the match.
    EXPECT_STREQ(telksig_message_name(decode(db.db, 0x14EF2133, true, {7}).message), "PropA");
    // The group number of a destination-specific message has its low byte zeroed, whatever
    // destination the DBC identifier carries.
    EXPECT_EQ(telksig_message_pgn(db.message("PropA")), 0xEF00u);
    // 61444 is 0xF004. Here the upper byte is 0xF0, so the low byte 0x04 is a group extension and
    // belongs to the number.
    EXPECT_EQ(telksig_message_pgn(db.message("EEC1")), 61444u);
    // Not J1939: a standard frame, another data page, another group.
    EXPECT_EQ(decode(db.db, 0x0F004, false, {0}).status, TELKSIG_ERR_NO_MESSAGE);
    // 0x0D instead of 0x0C sets bit 24, the data page, which makes this group 0x1F004 instead of
    // 0xF004.
    EXPECT_EQ(decode(db.db, 0x0DF00400, true, {0}).status, TELKSIG_ERR_NO_MESSAGE);
    // Group 0xF005 differs from EEC1 only in the extension byte.
    EXPECT_EQ(decode(db.db, 0x0CF00500, true, {0}).status, TELKSIG_ERR_NO_MESSAGE);
}

// The payload is two lamp bytes followed by four bytes a code, so three codes take 2 + 3 * 4 = 14
// bytes. In a code the first two bytes are the low SPN bits, the third holds SPN bits 16-18 above
// a five-bit FMI, and the fourth holds CM above a seven-bit count. For 64 00 23 01, 0x23 is 001
// 00011, which gives SPN 65536 + 100 = 65636 and FMI 3.
TEST(Dm1, LampsAndEveryTroubleCode) {
    // The demo's code (SPN 100, FMI 3, OC 5, CM 1), one with SPN bits 16-18
    // (65636) and one with the most a 19-bit SPN holds, over a multi-packet
    // message.
    const uint8_t data[] = {0x44, 0xFF, 0x64, 0x00, 0x03, 0x85, 0x64, 0x00, 0x23, 0x01, 0xFF, 0xFF, 0xE1, 0x7E};
    telksig_dm1 dm1;
    telksig_dtc codes[4];
    ASSERT_EQ(telksig_j1939_dm1(data, sizeof data, &dm1, codes, 4), TELKSIG_OK);
    // The lamp byte 0x44 is 01 00 01 00 in pairs from the top: malfunction on, red stop off, amber
    // on, protect off.
    EXPECT_EQ(dm1.malfunction_lamp, 1);
    EXPECT_EQ(dm1.amber_warning_lamp, 1);
    EXPECT_EQ(dm1.red_stop_lamp, 0);
    EXPECT_EQ(dm1.protect_lamp, 0);
    // An ASSERT, since the loop below reads three entries of codes.
    ASSERT_EQ(dm1.count, 3u);
    struct Expected {
        uint32_t spn;
        unsigned fmi, oc, cm;
    } expected[] = {{100, 3, 5, 1}, {65636, 3, 1, 0}, {0x7FFFF, 1, 126, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(codes[i].spn, expected[i].spn) << i;
        EXPECT_EQ(codes[i].fmi, expected[i].fmi) << i;
        EXPECT_EQ(codes[i].occurrences, expected[i].oc) << i;
        EXPECT_EQ(codes[i].conversion, expected[i].cm) << i;
    }
    // Too small an array: the count still says how many.
    EXPECT_EQ(telksig_j1939_dm1(data, sizeof data, &dm1, codes, 1), TELKSIG_ERR_CAPACITY);
    EXPECT_EQ(dm1.count, 3u);
    // No active code: one code of zeros, padded with 0xFF.
    const uint8_t none[] = {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    // After the lamps come four zero bytes and two of padding. The zero code is not counted, and
    // the two left over are too few for another code and are no error.
    ASSERT_EQ(telksig_j1939_dm1(none, sizeof none, &dm1, codes, 4), TELKSIG_OK);
    EXPECT_EQ(dm1.count, 0u);
    // Five bytes hold the lamps and three quarters of a code, so not even one code is complete.
    EXPECT_EQ(telksig_j1939_dm1(none, 5, &dm1, codes, 4), TELKSIG_ERR_SHORT);
}

// Bytes are big-endian here, unlike in J1939. PID 0x0C with 1A F8 is 6904, divided by 4 gives 1726
// rpm. PID 0xA6 with 00 01 E2 40 is 123456 tenths, or 12345.6 km.
TEST(Obd2, PidsByTheirFormulas) {
    struct Case {
        uint8_t pid;
        std::vector<uint8_t> data;
        double value;
        const char* unit;
        const char* vss;
    } cases[] = {
        {0x04, {0xFF}, 100, "%", "Vehicle.OBD.EngineLoad"},
        {0x05, {0x7B}, 83, "degC", "Vehicle.Powertrain.CombustionEngine.EngineCoolant.Temperature"},
        {0x0B, {0x65}, 101, "kPa", "Vehicle.OBD.MAP"},
        {0x0C, {0x1A, 0xF8}, 1726, "rpm", "Vehicle.Powertrain.CombustionEngine.Speed"},
        {0x0D, {0x3C}, 60, "km/h", "Vehicle.Speed"},
        {0x0F, {0x00}, -40, "degC", "Vehicle.OBD.IntakeTemp"},
        {0x10, {0x01, 0x2C}, 3, "g/s", "Vehicle.OBD.MAF"},
        {0x11, {0x33}, 20, "%", "Vehicle.OBD.ThrottlePosition"},
        {0x1F, {0x01, 0x00}, 256, "s", "Vehicle.OBD.RunTime"},
        {0x21, {0x00, 0x0A}, 10, "km", "Vehicle.OBD.DistanceWithMIL"},
        {0x2F, {0x80}, 128 * 100.0 / 255, "%", "Vehicle.Powertrain.FuelSystem.RelativeLevel"},
        {0x31, {0x12, 0x34}, 0x1234, "km", "Vehicle.OBD.DistanceSinceDTCClear"},
        {0x33, {0x62}, 98, "kPa", "Vehicle.OBD.BarometricPressure"},
        {0x42, {0x36, 0xB0}, 14, "V", "Vehicle.OBD.ControlModuleVoltage"},
        {0x46, {0x3C}, 20, "degC", "Vehicle.Exterior.AirTemperature"},
        {0x5C, {0x82}, 90, "degC", "Vehicle.Powertrain.CombustionEngine.EOT"},
        {0x5E, {0x00, 0x64}, 5, "L/h", "Vehicle.OBD.FuelRate"},
        {0xA6, {0x00, 0x01, 0xE2, 0x40}, 12345.6, "km", "Vehicle.TraveledDistance"},
    };
    for (const Case& c : cases) {
        telksig_obd2_value v;
        ASSERT_EQ(telksig_obd2_pid(c.pid, c.data.data(), c.data.size(), &v), TELKSIG_OK) << int(c.pid);
        EXPECT_NEAR(v.value, c.value, 1e-9) << int(c.pid);
        EXPECT_STREQ(v.unit, c.unit) << int(c.pid);
        EXPECT_STREQ(v.vss, c.vss) << int(c.pid);
        // The rows hold exactly as many bytes as their formula needs, so dropping one must be
        // refused. For one-byte PIDs this passes a length of zero. A row with a spare byte would
        // fail here.
        EXPECT_EQ(telksig_obd2_pid(c.pid, c.data.data(), c.data.size() - 1, &v), TELKSIG_ERR_SHORT) << int(c.pid);
    }
    telksig_obd2_value v;
    const uint8_t a = 0;
    // The byte is there, so the refusal concerns the PID itself and not the length.
    EXPECT_EQ(telksig_obd2_pid(0x01, &a, 1, &v), TELKSIG_ERR_NOT_SUPPORTED);
}

// The highest bit of the first byte stands for the PID after the base. 0xBE is 1011 1110, which
// gives 01 and 03 to 07 but not 02; the last bit of the fourth byte stands for base + 0x20.
TEST(Obd2, SupportedPidsAndTroubleCodes) {
    // BE 1F A8 13 from PID 00: 01 03 04 05 06 07 0C 0D 0E 0F 10 11 13 15 1C 1F 20.
    const uint8_t bitmap[4] = {0xBE, 0x1F, 0xA8, 0x13};
    // Four bytes hold 32 bits, so 32 entries are enough for any bitmap.
    uint8_t pids[32];
    size_t n = 0;
    ASSERT_EQ(telksig_obd2_supported(0x00, bitmap, pids, 32, &n), TELKSIG_OK);
    EXPECT_EQ(std::vector<uint8_t>(pids, pids + n),
              (std::vector<uint8_t>{0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x15,
                                    0x1C, 0x1F, 0x20}));
    ASSERT_EQ(telksig_obd2_supported(0x40, bitmap, pids, 32, &n), TELKSIG_OK);
    // The same bitmap asked from base 0x40 is shifted by that base: its first bit now means 0x41.
    EXPECT_EQ(pids[0], 0x41);
    // The bitmap PIDs lie 0x20 apart (0x00, 0x20, 0x40 and so on), so 0x10 cannot be a base.
    EXPECT_EQ(telksig_obd2_supported(0x10, bitmap, pids, 32, &n), TELKSIG_ERR_NOT_SUPPORTED);

    // Service 03 on CAN: a count, then two bytes a code; 0000 is padding.
    const uint8_t answer[] = {0x04, 0x01, 0x33, 0x41, 0x23, 0x80, 0x01, 0xC1, 0x55};
    // A code is five characters and a terminating null.
    char codes[8][6];
    ASSERT_EQ(telksig_obd2_dtcs(answer, sizeof answer, codes, 8, &n), TELKSIG_OK);
    // The top two bits of a code choose its letter, 00 P, 01 C, 10 B, 11 U, and the other fourteen
    // give the digits. 0x41 0x23 begins with 01, which leaves 0123 and makes C0123; 0xC1 0x55
    // makes U0155.
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(codes[0], "P0133");
    EXPECT_STREQ(codes[1], "C0123");
    EXPECT_STREQ(codes[2], "B0001");
    EXPECT_STREQ(codes[3], "U0155");
    const uint8_t padded[] = {0x02, 0x00, 0x00, 0x13, 0x01};
    ASSERT_EQ(telksig_obd2_dtcs(padded, sizeof padded, codes, 8, &n), TELKSIG_OK);
    // The leading count says two, but the 0000 pair is skipped and the real code behind it is
    // still found, so n can be lower than the count byte.
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(codes[0], "P1301");
    // The count byte announces four codes, which need nine bytes, and only four are passed.
    EXPECT_EQ(telksig_obd2_dtcs(answer, 4, codes, 8, &n), TELKSIG_ERR_SHORT);
}

}  // namespace
