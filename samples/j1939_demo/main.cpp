// SPDX-License-Identifier: MIT
// j1939_demo: engine data and trouble codes over J1939.
//
// Puts CAN channel 0 into J1939 mode at 250 kbit/s, decodes engine groups
// and DM1 trouble codes on a receive thread, and offers a menu that shows
// the latest values or sends a Request for a parameter group.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "demo_session.h"
#include "engine_data.h"
#include "receiver.h"
#include "telk.h"

namespace {

using j1939demo::EngineData;

EngineData engine;

void decode_message(const telk_j1939_message_t& message) {
    j1939demo::decode(message, &engine, stdout);
}

const char* const kMenu[] = {
    "Get Engine Temperature 1",
    "Get Engine total fuel used",
    "Get Engine speed",
    "Get Accelerator pedal position",
    "Get Vehicle Speed",
    "Request PGN",
};
constexpr int kMenuItems = sizeof kMenu / sizeof kMenu[0];

// Once the session is open: bus modes and bit rate, then the event and the
// receive thread.
void configure(OSEventHandle* handle, demo::Receiver<telk_j1939_message_t>* receiver) {
    int rc = telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708);
    if (rc != TELK_OK) {
        demo::report_failure("telk_set_mode", rc);
    } else if ((rc = telk_can_set_speed(0, TELK_CAN_SPEED_250K)) != TELK_OK) {
        demo::report_failure("telk_can_set_speed", rc);
    }
    demo::make_event_handle(handle);
    rc = telk_j1939_set_event(handle);
    if (rc != TELK_OK) {
        demo::report_failure("telk_j1939_set_event", rc);
        return;
    }
    if (!receiver->start()) {
        std::printf("j1939 thread create fail.");
        std::fflush(stdout);
    }
}

// Prints one group's latest value, or "Not ready" before it first arrived,
// then waits for Enter.
void show(unsigned count, void (*print)()) {
    if (count != 0)
        print();
    else
        std::printf("Not ready\r\n");
    demo::wait_enter();
}

void print_temperature() {
    std::printf("Engine coolant temperature:%d deg C\r\n", engine.coolant_temperature.load());
    std::printf("Engine fuel temperature:%d deg C\r\n", engine.fuel_temperature.load());
}
void print_fuel() { std::printf("Engine total fuel used:%dL\r\n", engine.total_fuel_used.load()); }
void print_speed() { std::printf("Engine speed:%d RPM\r\n", engine.engine_speed.load()); }
void print_pedal() { std::printf("Accelerator pedal position:%d%%\r\n", engine.pedal_position.load()); }
void print_vehicle_speed() {
    std::printf("Vehicle speed:%0.2f km/h\r\n", static_cast<double>(engine.vehicle_speed.load()));
}

// Prints the prompt and reads a number no larger than max; prints
// "Error range" and returns false for anything else.
bool ask(const char* prompt, unsigned long max, unsigned long* value) {
    std::printf("%s", prompt);
    if (demo::read_unsigned(value) && *value <= max)
        return true;
    if (!demo::input_ended())
        std::printf("Error range\n");
    return false;
}

// Sends a Request (PGN 59904) for a parameter group to a destination; the
// answer, if any, arrives through the receive thread.
void request_pgn() {
    telk_j1939_message_t message;
    std::memset(&message, 0, sizeof message);
    message.channel = 0;
    message.pgn = j1939demo::kPgnRequest;
    unsigned long destination, pgn;
    if (!ask("Destination(Global 255):", 255, &destination))
        return;
    message.destination = static_cast<uint8_t>(destination);
    message.source = 0;
    message.priority = 6;
    message.length = 8;
    if (!ask("PGN:", 65535, &pgn))
        return;
    message.data[0] = pgn & 0xFF;
    message.data[1] = (pgn >> 8) & 0xFF;
    message.data[2] = (pgn >> 16) & 0xFF;
    int rc = telk_j1939_write(&message);
    if (rc != TELK_OK) {
        demo::report_failure("telk_j1939_write", rc);
        return;
    }
    std::printf("Success\n");
    demo::wait_enter();
}

void menu_loop(const demo::Session& session) {
    for (;;) {
        demo::clear_screen();
        demo::print_header(session);
        demo::print_menu(kMenu, kMenuItems);
        int choice = demo::read_choice();
        if (choice == 0 || (choice == -1 && demo::input_ended()))
            return;
        switch (choice) {
        case 1: show(engine.temperature_count, print_temperature); break;
        case 2: show(engine.fuel_count, print_fuel); break;
        case 3: show(engine.speed_count, print_speed); break;
        case 4: show(engine.pedal_count, print_pedal); break;
        case 5: show(engine.vehicle_speed_count, print_vehicle_speed); break;
        case 6: request_pgn(); break;
        default:
            std::printf("Unknown choice!\n");
            demo::press_enter();
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    demo::Session session;
    if (!demo::take_path(&session, argc, argv, "j1939_demo"))
        return demo::kExitFailure;
    if (!demo::open_session(&session))
        return demo::kExitFailure;

    static OSEventHandle handle;
    static demo::Receiver<telk_j1939_message_t> receiver(&handle, telk_j1939_read, decode_message,
                                                         "J1939 thread start", "telk_j1939_read");
    configure(&handle, &receiver);
    menu_loop(session);

    receiver.stop();
    return demo::close_session();
}
