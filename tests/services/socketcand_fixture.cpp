// SPDX-License-Identifier: MIT
// The socketcand front end on a bus of the test's own, for tests that
// drive it with outside clients (python-can). Prints "socketcand
// ADDR:PORT" once it serves, then takes commands on standard input:
//
//   attached N   waits until N clients have a bus open, answers "attached N"
//   replay       feeds the candump log's frames of can0 and can1, with their
//                recorded times, at about the controller's line rate;
//                answers "replayed COUNT"
//
// Every frame a client sends is printed as "sent canN ID#DATA". Ends at
// the end of its input.
#include "candump.h"
#include "fake_bus.h"
#include "socketcand.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(out_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int replay(FakeBus& bus, const char* path) {
    std::ifstream in(path);
    std::string line;
    int count = 0;
    candump::Entry e;
    while (std::getline(in, line)) {
        if (!candump::parse_line(line, &e) || (e.ifname != "can0" && e.ifname != "can1")) continue;
        telkd::CanFrame f;
        f.channel = static_cast<uint8_t>(e.ifname[3] - '0');
        f.id = e.frame.id;
        f.extended = e.frame.extended;
        f.remote = e.frame.remote;
        f.length = e.frame.length;
        std::copy(e.frame.data, e.frame.data + 8, f.data);
        f.stamp = {static_cast<time_t>(e.time.sec), static_cast<suseconds_t>(e.time.usec)};
        bus.feed(f);
        // About 5,000 frames/s, the controller's line rate.
        if (++count % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CANDUMP-LOG\n", argv[0]);
        return 2;
    }
    FakeBus bus;
    bus.on_send = [](const telkd::CanFrame& f) {
        candump::Frame c;
        c.id = f.id;
        c.extended = f.extended;
        c.remote = f.remote;
        c.length = f.length;
        std::copy(f.data, f.data + 8, c.data);
        say("sent can" + std::to_string(f.channel) + " " + candump::format_frame(c));
    };
    telkd::SocketcandOptions options;
    options.port = 0;
    telkd::SocketcandServer server(bus, options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    say("socketcand " + server.bound());
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command.compare(0, 9, "attached ") == 0) {
            size_t n = std::stoul(command.substr(9));
            if (bus.wait_attached(n)) say("attached " + std::to_string(n));
            else say("attached " + std::to_string(bus.attached()) + " only");
        } else if (command == "replay") {
            say("replayed " + std::to_string(replay(bus, argv[1])));
        } else {
            say("unknown command " + command);
        }
    }
    server.stop();
    return 0;
}
