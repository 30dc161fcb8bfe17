// SPDX-License-Identifier: MIT
// Fuzz target: the socketcand front end's line reader and a client's
// session behind it, without sockets.
//
// The input is a client's byte stream, fed in two reads split where its
// first byte says; both splits must yield the same commands, none longer
// than the limit. Each command goes to a session on a bus that records
// sends, followed by a frame of the bus and a tick of its timers. Every
// frame sent must be one the bus can carry, and everything written back
// must be whole messages of printable ASCII, each on a line of its own,
// and the greeting-like solo replies exactly "< ok >".
#include "line.h"
#include "session.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) abort();
}

class RecordingBus : public telkd::Bus {
public:
    int channel_count() const override { return 2; }
    void attach(telkd::FrameSink*, uint8_t) override {}
    void detach(telkd::FrameSink*) override {}
    int send(const telkd::CanFrame& f) override {
        require(f.channel < 2 && f.length <= 8);
        require(f.extended ? f.id <= 0x1FFFFFFF : f.id <= 0x7FF);
        return ++sends % 7 == 0 ? -1 : 0;  // now and then a refusal
    }
    bool error_status(uint8_t, uint32_t status[4]) override {
        status[0] = status[1] = status[2] = status[3] = 0;
        return true;
    }
    unsigned sends = 0;
};

constexpr size_t max_line = 96;

std::vector<telkd::scd::LineReader::Item> split(const uint8_t* data, size_t size, size_t cut) {
    telkd::scd::LineReader reader(max_line);
    std::vector<telkd::scd::LineReader::Item> items;
    reader.feed(reinterpret_cast<const char*>(data), cut, items);
    reader.feed(reinterpret_cast<const char*>(data) + cut, size - cut, items);
    return items;
}

// Drains the output: messages "<...>" separated by newlines, solo ones
// bare.
void check_output(telkd::scd::Output& out) {
    out.end_line();
    while (!out.empty()) {
        const std::string& text = out.front();
        if (out.front_solo()) {
            require(text == "< ok >");
        } else {
            bool inside = false;
            for (size_t i = 0; i < text.size(); ++i) {
                char c = text[i];
                require((c >= ' ' && c < 0x7F) || c == '\n');
                if (c == '<') {
                    require(!inside && (i == 0 || text[i - 1] == '\n'));
                    inside = true;
                } else if (c == '>') {
                    require(inside && (i + 1 == text.size() || text[i + 1] == '\n'));
                    inside = false;
                } else if (c == '\n') {
                    require(!inside);
                }
            }
            require(!inside);
        }
        out.written(text.size());
    }
    require(out.bytes() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t cut = data[0] % size;
    auto items = split(data + 1, size - 1, 0);
    auto other = split(data + 1, size - 1, cut > size - 1 ? size - 1 : cut);
    require(items.size() == other.size());
    for (size_t i = 0; i < items.size(); ++i) {
        require(items[i].event == other[i].event && items[i].text == other[i].text);
        require(items[i].text.size() <= max_line);
    }

    RecordingBus bus;
    telkd::scd::Session session(bus, bus.channel_count());
    auto now = telkd::scd::Clock::time_point() + std::chrono::hours(1);
    telkd::CanFrame frame;
    for (const auto& item : items) {
        if (item.event != telkd::scd::LineReader::Event::command) continue;
        session.command(item.text, now);
        require(session.channel < 2);
        frame.channel = static_cast<uint8_t>(session.channel < 0 ? 0 : session.channel);
        frame.id = (frame.id * 31 + 0x123) & 0x7FF;
        frame.length = static_cast<uint8_t>(frame.id % 9);
        frame.data[0] = static_cast<uint8_t>(frame.id);
        session.frame(frame, now);
        now += std::chrono::milliseconds(7);
        session.timers(now);
        check_output(session.out);
    }
    return 0;
}
