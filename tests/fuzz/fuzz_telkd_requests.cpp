// SPDX-License-Identifier: MIT
// Fuzz target: what a client of telkd's libtelk endpoint sends, decoded as
// the daemon decodes it, on that client's filter lists.
//
// The input is the client's byte stream. Every frame it yields goes to the
// client's lists as a request; each one the lists take must be answered
// with a reply of the controller's own shape that fits in a frame. Each
// payload is then also judged as a bus message by the lists. Nothing may
// read or write outside what it was given.
#include <cstdint>
#include <cstdlib>

#include "filters.h"
#include "frame.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

bool reply_type(uint8_t t) {
    return t == 0x00 || t == 0xFD || t == 0xE4 || t == 0xE6 || t == 0xE2 || t == 0xE8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wire::FrameDecoder decoder;
    telkd::ClientFilters filters;
    for (size_t i = 0; i < size; ++i) {
        const int n = decoder.feed(data[i]);
        if (n <= 0)
            continue;
        const uint8_t* p = decoder.payload();
        // The endpoint hands over only requests naming a channel it has.
        telkd::Payload answer;
        if ((n < 2 || p[1] <= 1) && filters.request(p, n, &answer)) {
            require(!answer.empty() && reply_type(answer[0]));
            require(answer.size() <= size_t(wire::kMaxPayload));
            if (answer[0] == 0x00)
                require(answer.size() == 2);
        }
        (void)filters.passes(p, n);
    }
    return 0;
}
