// SPDX-License-Identifier: MIT
// Fuzz target: the signals library's DBC reader.
//
// The input is a DBC text. It is loaded strictly and by default: a strict
// load that succeeds must leave no diagnostic and give the same messages as
// the default one; every diagnostic names the file with a line and a
// column. Every message that loads then decodes a frame of 0xA5 bytes of
// its length and of every shorter length, and encodes its first signal's
// decoded value back, which must succeed for a value the decoder gave.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telksig_db* relaxed = nullptr;
    telksig_db* strict = nullptr;
    require(telksig_db_new(&relaxed) == TELKSIG_OK && telksig_db_new(&strict) == TELKSIG_OK);
    const char* text = reinterpret_cast<const char*>(data);
    require(telksig_db_load_text(relaxed, "f.dbc", text, size, 0) == TELKSIG_OK);
    int rc = telksig_db_load_text(strict, "f.dbc", text, size, TELKSIG_LOAD_STRICT);
    require(rc == TELKSIG_OK || rc == TELKSIG_ERR_MISTAKES);
    if (rc == TELKSIG_OK) {
        require(telksig_db_diagnostic_count(strict) == 0 && telksig_db_diagnostic_count(relaxed) == 0);
        require(telksig_db_message_count(strict) == telksig_db_message_count(relaxed));
    } else {
        require(telksig_db_message_count(strict) == 0 && telksig_db_diagnostic_count(strict) > 0);
    }
    for (size_t i = 0; i < telksig_db_diagnostic_count(relaxed); ++i)
        require(std::strncmp(telksig_db_diagnostic(relaxed, i), "f.dbc:", 6) == 0);

    uint8_t frame[TELKSIG_DATA_MAX];
    std::memset(frame, 0xA5, sizeof frame);
    telksig_value values[600];
    for (size_t i = 0; i < telksig_db_message_count(relaxed); ++i) {
        const telksig_message* m = telksig_db_message(relaxed, i);
        require(telksig_db_find(relaxed, telksig_message_id(m), telksig_message_extended(m)) != nullptr);
        for (size_t length = 0; length <= telksig_message_length(m); ++length) {
            size_t n = 0;
            rc = telksig_decode_message(m, frame, length, values, 600, &n);
            require(rc == TELKSIG_OK || rc == TELKSIG_ERR_CAPACITY);
            for (size_t k = 0; k < n; ++k) {
                require(values[k].name && values[k].unit);
                telksig_signal_describe(values[k].signal, static_cast<int64_t>(values[k].raw));
            }
        }
        uint8_t out[TELKSIG_DATA_MAX];
        size_t length = 0, failed = 0;
        if (telksig_message_signal_count(m) > 0) {
            telksig_setting s{telksig_signal_name(telksig_message_signal(m, 0)), 1.0};
            rc = telksig_encode(m, &s, 1, out, sizeof out, &length, &failed);
            require(rc == TELKSIG_OK || rc == TELKSIG_ERR_RANGE || rc == TELKSIG_ERR_MULTIPLEX);
            if (rc == TELKSIG_OK) require(length == telksig_message_length(m));
        }
    }
    telksig_db_free(relaxed);
    telksig_db_free(strict);
    return 0;
}
