// SPDX-License-Identifier: MIT
// OBD-II service 01 PIDs by their published formulas (SAE J1979): A, B, C
// and D are the data bytes after the PID.
#include "telksig.h"

namespace {

// Decodes OBD-II service 01 data with a constant table that pairs a PID with its data length,
// names, unit and formula. telksig_obd2_pid finds the row, checks the length and then runs the
// formula, which does no checks of its own. telksig_obd2_supported does not use the table: it
// expands a support bitmap, so it can list PIDs for which there is no formula.
struct Pid {
    uint8_t pid;
    uint8_t bytes;
    const char* name;
    const char* unit;
    const char* vss;
    double (*formula)(const uint8_t* d);
};

// High byte first, and a double so that the divisions in the table keep their fraction: 0x1A 0xF8
// gives 6904, which EngineSpeed divides by 4 to get 1726 rpm.
double word(const uint8_t* d) { return d[0] * 256.0 + d[1]; }

// A row's byte count must cover the highest index its formula reads, as it is the bound the
// caller's length is checked against. The search is linear, so the order of rows does not matter.
const Pid kPids[] = {
    {0x04, 1, "EngineLoad", "%", "Vehicle.OBD.EngineLoad", [](const uint8_t* d) { return d[0] * 100.0 / 255; }},
    {0x05, 1, "EngineCoolantTemp", "degC", "Vehicle.Powertrain.CombustionEngine.EngineCoolant.Temperature",
     [](const uint8_t* d) { return d[0] - 40.0; }},
    {0x0B, 1, "IntakeManifoldPressure", "kPa", "Vehicle.OBD.MAP", [](const uint8_t* d) { return d[0] * 1.0; }},
    {0x0C, 2, "EngineSpeed", "rpm", "Vehicle.Powertrain.CombustionEngine.Speed",
     [](const uint8_t* d) { return word(d) / 4; }},
    {0x0D, 1, "VehicleSpeed", "km/h", "Vehicle.Speed", [](const uint8_t* d) { return d[0] * 1.0; }},
    {0x0F, 1, "IntakeAirTemp", "degC", "Vehicle.OBD.IntakeTemp", [](const uint8_t* d) { return d[0] - 40.0; }},
    {0x10, 2, "MassAirFlow", "g/s", "Vehicle.OBD.MAF", [](const uint8_t* d) { return word(d) / 100; }},
    {0x11, 1, "ThrottlePosition", "%", "Vehicle.OBD.ThrottlePosition",
     [](const uint8_t* d) { return d[0] * 100.0 / 255; }},
    {0x1F, 2, "RunTimeSinceStart", "s", "Vehicle.OBD.RunTime", [](const uint8_t* d) { return word(d); }},
    {0x21, 2, "DistanceWithMilOn", "km", "Vehicle.OBD.DistanceWithMIL", [](const uint8_t* d) { return word(d); }},
    {0x2F, 1, "FuelLevel", "%", "Vehicle.Powertrain.FuelSystem.RelativeLevel",
     [](const uint8_t* d) { return d[0] * 100.0 / 255; }},
    {0x31, 2, "DistanceSinceCodesCleared", "km", "Vehicle.OBD.DistanceSinceDTCClear",
     [](const uint8_t* d) { return word(d); }},
    {0x33, 1, "BarometricPressure", "kPa", "Vehicle.OBD.BarometricPressure",
     [](const uint8_t* d) { return d[0] * 1.0; }},
    {0x42, 2, "ControlModuleVoltage", "V", "Vehicle.OBD.ControlModuleVoltage",
     [](const uint8_t* d) { return word(d) / 1000; }},
    {0x46, 1, "AmbientAirTemp", "degC", "Vehicle.Exterior.AirTemperature",
     [](const uint8_t* d) { return d[0] - 40.0; }},
    {0x5C, 1, "EngineOilTemp", "degC", "Vehicle.Powertrain.CombustionEngine.EOT",
     [](const uint8_t* d) { return d[0] - 40.0; }},
    {0x5E, 2, "EngineFuelRate", "L/h", "Vehicle.OBD.FuelRate", [](const uint8_t* d) { return word(d) / 20; }},
    {0xA6, 4, "Odometer", "km", "Vehicle.TraveledDistance",
     [](const uint8_t* d) { return (d[0] * 16777216.0 + d[1] * 65536.0 + d[2] * 256.0 + d[3]) / 10; }},
};

const Pid* find(uint8_t pid) {
    for (const Pid& p : kPids)
        if (p.pid == pid) return &p;
    return nullptr;
}

}  // namespace

extern "C" {

TELKSIG_API int telksig_obd2_pid(uint8_t pid, const uint8_t* data, size_t length, telksig_obd2_value* value) {
    if (!data || !value) return TELKSIG_ERR_INVALID_PARAMETER;
    const Pid* p = find(pid);
    if (!p) return TELKSIG_ERR_NOT_SUPPORTED;
    if (length < p->bytes) return TELKSIG_ERR_SHORT;
    // Written after all checks, so value is untouched on an error. The strings are literals: they
    // stay valid and are not the caller's to free.
    value->name = p->name;
    value->unit = p->unit;
    value->vss = p->vss;
    value->value = p->formula(data);
    return TELKSIG_OK;
}

TELKSIG_API const char* telksig_obd2_pid_name(uint8_t pid) {
    const Pid* p = find(pid);
    return p ? p->name : nullptr;
}

// Bit 7 of A is the PID after the bitmap's own, bit 0 of D the 32nd.
TELKSIG_API int telksig_obd2_supported(uint8_t pid, const uint8_t data[4], uint8_t* pids, size_t capacity,
                                       size_t* count) {
    // Null pids with capacity 0 is accepted, so a caller can ask for the count first.
    if (!data || !count || (!pids && capacity)) return TELKSIG_ERR_INVALID_PARAMETER;
    if (pid % 0x20) return TELKSIG_ERR_NOT_SUPPORTED;
    size_t n = 0;
    for (unsigned i = 0; i < 32; ++i) {
        // For pid 0x20, bit 7 of data[1] is i = 8 and stands for PID 0x29.
        if (!((data[i / 8] >> (7 - i % 8)) & 1)) continue;
        unsigned supported = pid + 1u + i;
        // Reached just for pid 0xE0 with its last bit set, where the sum is 0x100 and no longer
        // fits a PID.
        if (supported > 0xFF) break;
        if (n < capacity) pids[n] = static_cast<uint8_t>(supported);
        // Counts on past capacity, so that count tells the room needed even when
        // TELKSIG_ERR_CAPACITY is returned.
        ++n;
    }
    *count = n;
    return n > capacity ? TELKSIG_ERR_CAPACITY : TELKSIG_OK;
}

}  // extern "C"
