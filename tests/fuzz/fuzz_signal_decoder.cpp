// SPDX-License-Identifier: MIT
// Fuzz target: the signals library's decoder, encoder and trouble-code
// readers on a fixed database (the J1939 catalogue and a file with
// big-endian, signed, floating-point and cascaded multiplexed signals).
//
// Input: 4 bytes of identifier (bit 31: extended), then the frame's data
// (at most 64 bytes). Every decoded value of a J1939 group in a reserved
// range carries no value; a value decoded as valid encodes back to the same
// raw bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "telksig.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

const char kMixed[] =
    "BO_ 100 Mixed: 16 A\n"
    " SG_ Mux M : 0|4@1+ (1,0) [0|15] \"\" A\n"
    " SG_ Sub m1M : 4|4@1+ (1,0) [0|15] \"\" A\n"
    " SG_ Deep m1 : 11|20@0- (0.5,-3) [0|0] \"\" A\n"
    " SG_ Wide m2 : 4|64@1+ (1,0) [0|0] \"\" A\n"
    " SG_ Real m3 : 39|32@0- (1,0) [0|0] \"\" A\n"
    " SG_ Twice m4 : 64|64@1- (1,0) [0|0] \"\" A\n"
    "SIG_VALTYPE_ 100 Real : 1;\n"
    "SIG_VALTYPE_ 100 Twice : 2;\n"
    "SG_MUL_VAL_ 100 Deep Sub 2-5, 9-9;\n"
    "SG_MUL_VAL_ 100 Sub Mux 1-1;\n"
    "VAL_ 100 Mux 1 \"one\" 2 \"two\" ;\n";

telksig_db* database() {
    static telksig_db* db = [] {
        telksig_db* d = nullptr;
        require(telksig_db_new(&d) == TELKSIG_OK);
        require(telksig_db_load(d, TELKSIG_FUZZ_CATALOGUE, TELKSIG_LOAD_STRICT) == TELKSIG_OK);
        require(telksig_db_load_text(d, "mixed.dbc", kMixed, sizeof kMixed - 1, TELKSIG_LOAD_STRICT) == TELKSIG_OK);
        return d;
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    uint32_t word = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    bool extended = word & 0x80000000u;
    uint32_t id = word & (extended ? 0x1FFFFFFFu : 0x7FFu);
    const uint8_t* frame = data + 4;
    size_t length = size - 4 > TELKSIG_DATA_MAX ? TELKSIG_DATA_MAX : size - 4;

    telksig_value values[64];
    size_t n = 0;
    const telksig_message* m = nullptr;
    int rc = telksig_decode(database(), id, extended, frame, length, &m, values, 64, &n);
    require(rc == TELKSIG_OK || rc == TELKSIG_ERR_NO_MESSAGE);
    if (rc == TELKSIG_OK) {
        telksig_setting settings[64];
        size_t count = 0;
        for (size_t i = 0; i < n; ++i) {
            telksig_layout l;
            telksig_signal_layout(values[i].signal, &l);
            if (values[i].status != TELKSIG_VALUE_OK) {
                require(telksig_message_is_j1939(m) && values[i].value == 0.0);
                continue;
            }
            // Whole values of plain integer fields survive exactly.
            if (l.kind <= TELKSIG_SIGNED && l.factor == 1 && l.offset == 0 && l.length <= 52)
                settings[count++] = {values[i].name, values[i].value};
        }
        uint8_t out[TELKSIG_DATA_MAX];
        size_t out_length = 0;
        rc = telksig_encode(m, settings, count, out, sizeof out, &out_length, nullptr);
        require(rc == TELKSIG_OK || rc == TELKSIG_ERR_RANGE || rc == TELKSIG_ERR_MULTIPLEX);
        if (rc == TELKSIG_OK && out_length <= length) {
            size_t again = 0;
            telksig_value back[64];
            require(telksig_decode_message(m, out, out_length, back, 64, &again) == TELKSIG_OK);
            for (size_t i = 0; i < count; ++i)
                for (size_t k = 0; k < again; ++k)
                    if (std::strcmp(back[k].name, settings[i].name) == 0)
                        require(back[k].value == settings[i].value);
        }
    }
    telksig_dm1 dm1;
    telksig_dtc codes[16];
    rc = telksig_j1939_dm1(frame, length, &dm1, codes, 16);
    require(rc == TELKSIG_OK || rc == TELKSIG_ERR_SHORT || rc == TELKSIG_ERR_CAPACITY);
    char text[32][6];
    size_t found = 0;
    rc = telksig_obd2_dtcs(frame, length, text, 32, &found);
    require(rc == TELKSIG_OK || rc == TELKSIG_ERR_SHORT || rc == TELKSIG_ERR_CAPACITY);
    telksig_obd2_value v;
    if (length >= 1) telksig_obd2_pid(frame[0], frame + 1, length - 1, &v);
    return 0;
}
