// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: valid frames of every message
// type the host receives, and a few streams that reach the decoder's and the
// queues' corners. Each seed starts with the receive-path target's mode byte
// (0: drain after every frame, 1: drain at the end).
//
// Usage: make_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

void frame(Bytes& out, const Bytes& payload) {
    uint8_t buf[wire::max_frame_size(wire::kMaxPayload)];
    int n = wire::encode_frame(buf, payload.data(), static_cast<int>(payload.size()));
    out.insert(out.end(), buf, buf + n);
}

Bytes with_data(Bytes fixed, int count, uint8_t first) {
    for (int i = 0; i < count; ++i)
        fixed.push_back(static_cast<uint8_t>(first + i));
    return fixed;
}

bool write_seed(const std::string& dir, const char* name, const Bytes& bytes) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds <directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        Bytes payload;
    };
    const Seed singles[] = {
        {"can_11bit", {0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22}},
        {"can_29bit_8", with_data({0x15, 0x01, 0x98, 0xDB, 0x33, 0xF1}, 8, 0xC0)},
        {"can_remote", {0x5E, 0x00, 0x07, 0x00, 0x00, 0x07, 0xDF}},
        {"can_too_long", with_data({0x15, 0x00, 0x00, 0x00, 0x01, 0x23}, 9, 0)},
        {"can_short", {0x15, 0x00, 0x00}},
        {"j1939_8", with_data({0x06, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03}, 8, 0x10)},
        {"j1939_64", with_data({0x06, 0x01, 0x00, 0xFE, 0xCA, 0xFF, 0x00, 0x06}, 64, 0x80)},
        {"obd2", {0x2B, 0x00, 0xF1, 0x10, 0x06, 0xDA, 0x02, 0x41, 0x0D, 0x37}},
        {"j1708", {0x16, 0x00, 0x80, 0x54, 0x00, 0x3C}},
        {"j1587", {0x09, 0x00, 0x01, 0x0E, 0x55}},
        {"reply_mode", {0xF2, 0x03, 0x05, 0x00}},
        {"reply_speed", {0xF8, 0x00, 0x03, 0x00}},
        {"ignored", {0xB0, 0x01}},
        {"largest", with_data({0x15}, 511, 0)},
    };
    bool ok = true;
    for (const Seed& s : singles) {
        Bytes b = {0};
        frame(b, s.payload);
        ok &= write_seed(dir, s.name, b);
    }

    // One of each bus type back to back, with garbage, a lone escape and a
    // frame with a bad checksum between them.
    Bytes mixed = {0};
    for (const Seed& s : singles)
        frame(mixed, s.payload);
    mixed.insert(mixed.end(), {0x55, 0xDB, 0x00});
    frame(mixed, singles[0].payload);
    Bytes bad;
    frame(bad, singles[9].payload);
    bad.back() ^= 0x01;
    mixed.insert(mixed.end(), bad.begin(), bad.end());
    frame(mixed, singles[9].payload);
    ok &= write_seed(dir, "mixed", mixed);

    // More J1708 messages than their queue holds, read only at the end.
    Bytes burst = {1};
    for (int i = 0; i < 520; ++i)
        frame(burst, {0x16, 0x00, static_cast<uint8_t>(i)});
    ok &= write_seed(dir, "j1708_burst", burst);

    if (!ok)
        perror(dir.c_str());
    return ok ? 0 : 1;
}
