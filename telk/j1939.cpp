// SPDX-License-Identifier: MIT
// J1939 operations: sending parameter groups, the accepted-PGN list of each
// channel, and the channel's preferred address and NAME.
#include "request.h"

using namespace telkreq;

namespace {

// 17 bits: the data page bit, the PDU format byte and the low byte. Anything with bit 17 or higher
// set is refused by j1939_write and pgn_request.
constexpr uint32_t kMaxPgn = 0x1FFFF;
constexpr int kMaxData = 64;

// E3 channel -> E4 channel, count (4), three bytes per PGN.
constexpr ListLayout kPgnList = {0xE3, true, 0xE4, 768, 2, 6, 3};
static_assert(kPgnList.max_entries() == TELK_J1939_MAX_MASKS, "telk.h publishes the list's maximum");

// PDU1 groups (PDU format below 240) are destination-specific: on the wire
// their low byte is the destination. The data page bit stays.
uint32_t wire_pgn(uint32_t pgn, unsigned char destination) {
    const uint32_t pdu_format = (pgn >> 8) & 0xFF;
    // With destination 0x21, PGN 0xEA00 has format 0xEA (234) and becomes 0xEA21, and 0x1EA00
    // becomes 0x1EA21. Whatever low byte the caller gave is discarded. PGN 0xFEF1 has format 254,
    // so its low byte is part of the group number and must stay.
    if (pdu_format < 240)
        return (pgn & ~0xFFu) | destination;
    return pgn;
}

// One NAME field: its lowest bit in the 64-bit NAME and its width.
struct NameField {
    int shift;
    int bits;
};
// The nine fields must not overlap, because pack_name merges them with OR. Together they cover 63
// bits, and bit 48 is the only gap.
constexpr NameField kIdentity = {0, 21};
constexpr NameField kManufacturer = {21, 11};
constexpr NameField kEcuInstance = {32, 3};
constexpr NameField kFunctionInstance = {35, 5};
constexpr NameField kFunction = {40, 8};
// bit 48 is reserved and travels as 0
constexpr NameField kVehicleSystem = {49, 7};
constexpr NameField kVehicleSystemInstance = {56, 4};
constexpr NameField kIndustryGroup = {60, 3};
constexpr NameField kArbitraryAddress = {63, 1};

// True when nothing is left above the field's width: for the 3-bit ECU instance, 7 passes, while 8
// >> 3 leaves 1 and fails.
bool fits(uint32_t value, NameField f) {
    return (uint64_t(value) >> f.bits) == 0;
}
// Widening comes before the shift because shifts reach 63, which is undefined on a 32-bit value.
// Nothing is masked here, so a value that is too wide would spill into the next field;
// name_in_range has to pass first.
uint64_t place(uint32_t value, NameField f) {
    return uint64_t(value) << f.shift;
}
uint32_t extract(uint64_t name, NameField f) {
    return static_cast<uint32_t>((name >> f.shift) & ((uint64_t(1) << f.bits) - 1));
}

// The function field is the only one not tested here; unpack_name stores it as a full 8-bit value.
bool name_in_range(const telk_j1939_config_t& c) {
    return fits(c.identity_number, kIdentity) && fits(c.manufacturer_code, kManufacturer) &&
           fits(c.ecu_instance, kEcuInstance) && fits(c.function_instance, kFunctionInstance) &&
           fits(c.vehicle_system, kVehicleSystem) &&
           fits(c.vehicle_system_instance, kVehicleSystemInstance) &&
           fits(c.industry_group, kIndustryGroup) &&
           fits(c.arbitrary_address_capable, kArbitraryAddress);
}

// Identity 1 and manufacturer 2 with all other fields 0 give 1 | (2 << 21) = 0x400001.
uint64_t pack_name(const telk_j1939_config_t& c) {
    return place(c.identity_number, kIdentity) | place(c.manufacturer_code, kManufacturer) |
           place(c.ecu_instance, kEcuInstance) | place(c.function_instance, kFunctionInstance) |
           place(c.function, kFunction) | place(c.vehicle_system, kVehicleSystem) |
           place(c.vehicle_system_instance, kVehicleSystemInstance) |
           place(c.industry_group, kIndustryGroup) |
           place(c.arbitrary_address_capable, kArbitraryAddress);
}

// Inverse of pack_name. The narrowing casts lose nothing because extract has already masked each
// value to its field width. Bit 48 is dropped, so a NAME read and then set again goes out with
// that bit 0.
void unpack_name(uint64_t name, telk_j1939_config_t& c) {
    c.identity_number = extract(name, kIdentity);
    c.manufacturer_code = static_cast<uint16_t>(extract(name, kManufacturer));
    c.ecu_instance = static_cast<uint8_t>(extract(name, kEcuInstance));
    c.function_instance = static_cast<uint8_t>(extract(name, kFunctionInstance));
    c.function = static_cast<uint8_t>(extract(name, kFunction));
    c.vehicle_system = static_cast<uint8_t>(extract(name, kVehicleSystem));
    c.vehicle_system_instance = static_cast<uint8_t>(extract(name, kVehicleSystemInstance));
    c.industry_group = static_cast<uint8_t>(extract(name, kIndustryGroup));
    c.arbitrary_address_capable = static_cast<uint8_t>(extract(name, kArbitraryAddress));
}

// The NAME travels least significant byte first, unlike every other value.
void put_name(unsigned char* p, uint64_t name) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(name >> (8 * i));
}
uint64_t get_name(const unsigned char* p) {
    uint64_t name = 0;
    // Starts at the most significant byte, p[7], so that p[0] ends up in the low 8 bits, matching
    // put_name.
    for (int i = 7; i >= 0; --i)
        name = (name << 8) | p[i];
    return name;
}

// add (0x01) and remove (0x02) share their checks and layout.
constexpr unsigned char kAddPgn = 0x01;
constexpr unsigned char kRemovePgn = 0x02;
int pgn_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                unsigned int pgn) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (channel > 1 || pgn > kMaxPgn)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[5] = {type, channel};
    put_be24(request + 2, pgn);
    return setting_request(c, type == kAddPgn ? Change::keep : Change::drop, SettingsInForce::kPgns + channel,
                           pgn, request, 5);
}

}  // namespace

int TELKSerialPortCommander::j1939_write(telk_j1939_message_t* m) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!m)
        return TELK_ERR_INVALID_PARAMETER;
    // Unlike can_write, an empty message is refused. Priority runs from 0 to 7 here, not from 1 to
    // 8 as on the J1708 port.
    if (m->channel > 1 || m->pgn > kMaxPgn || m->priority > 7 || m->length < 1 ||
        m->length > kMaxData)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[kRequestCapacity];
    request[0] = 0x05;
    request[1] = m->channel;
    // For a PDU1 group the destination travels twice, in the PGN's low byte and in the byte after
    // it; for other groups only that following byte carries it.
    put_be24(request + 2, wire_pgn(m->pgn, m->destination));
    request[5] = m->destination;
    request[6] = m->source;
    request[7] = m->priority;
    for (int i = 0; i < m->length; ++i)
        request[8 + i] = m->data[i];
    return status_request(*this, request, 8 + m->length);
}

int TELKSerialPortCommander::j1939_add_mask(unsigned char channel, unsigned int pgn) {
    return pgn_request(*this, kAddPgn, channel, pgn);
}

int TELKSerialPortCommander::j1939_remove_mask(unsigned char channel, unsigned int pgn) {
    return pgn_request(*this, kRemovePgn, channel, pgn);
}

int TELKSerialPortCommander::j1939_remove_all_mask(unsigned char channel) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return channel_clear_request(*this, 0xE9, channel, SettingsInForce::kPgns);
}

int TELKSerialPortCommander::j1939_get_mask_number(unsigned char channel, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    // This list is kept per channel, so the real channel is passed where the J1708 and J1587 calls
    // pass 0.
    return list_count(*this, kPgnList, channel, count);
}

int TELKSerialPortCommander::j1939_get_all_mask(unsigned char channel, unsigned int* pgns) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    // No capacity is passed, so pgns needs room for the whole list, up to TELK_J1939_MAX_MASKS
    // entries. j1939_get_mask_list takes the size of the caller's array.
    return list_entries(*this, kPgnList, channel, pgns);
}

int TELKSerialPortCommander::j1939_get_mask_list(unsigned char channel, unsigned int* pgns,
                                                 unsigned int capacity, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_entries_sized(*this, kPgnList, channel, pgns, capacity, count);
}

int TELKSerialPortCommander::j1939_set_config(unsigned char channel, telk_j1939_config_t* config) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!config)
        return TELK_ERR_INVALID_PARAMETER;
    if (channel > 1 || !name_in_range(*config))
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[13] = {0xB5, channel, 0x01, config->address, 0x01};
    put_name(request + 5, pack_name(*config));
    return setting_request(*this, Change::keep, SettingsInForce::kJ1939Config + channel, 0, request, 13);
}

int TELKSerialPortCommander::j1939_get_config(unsigned char channel, telk_j1939_config_t* config) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!config)
        return TELK_ERR_INVALID_PARAMETER;
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[2] = {0xB6, channel};
    // B7 channel, address, NAME (8)
    unsigned char reply[kReplyCapacity];
    // The length 11 is type, channel and address plus 8 NAME bytes. can_get_mask names a status
    // reply where -1 stands here, and so has to test reply[0] afterwards; this call does not.
    int rc = fixed_request(*this, request, 2, reply, {0xB7, -1, channel, 11});
    if (rc != TELK_OK)
        return rc;
    // Reached only after a successful request, so on any error the caller's config keeps its old
    // contents.
    config->address = reply[2];
    unpack_name(get_name(reply + 3), *config);
    return TELK_OK;
}
