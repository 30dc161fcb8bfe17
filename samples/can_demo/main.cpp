// SPDX-License-Identifier: MIT
// can_demo: OBD-II service 0x01 queries as raw CAN frames.
//
// Puts both CAN channels into plain CAN mode, decodes answers on a receive
// thread, and offers a menu to choose bit rate and identifier format and to
// ask the engine controllers for four values.
#include <atomic>
#include <cstdio>

#include "console.h"
#include "demo_session.h"
#include "obd2_query.h"
#include "receiver.h"
#include "telk.h"

namespace {

// Identifier format of the requests: 29-bit until the user chooses.
std::atomic<bool> extended_ids{true};

void decode_frame(const telk_can_message_t& frame) { candemo::decode_answer(frame, stdout); }

const char* const kMenu[] = {
    "Select Bitrate & Protocol",
    "Service$1 PID=0x00 check PID 1-32 Supported",
    "Service$1 PID=0x05 Engine Coolant Temperature",
    "Service$1 PID=0x0C Engine RPM",
    "Service$1 PID=0x0D Vehicle Speeed",
};
constexpr int kMenuItems = sizeof kMenu / sizeof kMenu[0];

// Once the session is open: bus modes, then the event and the receive
// thread. The bit rate stays as the controller has it until the user
// chooses one.
void configure(OSEventHandle* handle, demo::Receiver<telk_can_message_t>* receiver) {
    int rc = telk_set_mode(TELK_MODE_CAN, TELK_MODE_CAN, TELK_MODE_J1708);
    if (rc != TELK_OK)
        demo::report_failure("telk_set_mode", rc);
    demo::make_event_handle(handle);
    rc = telk_can_set_event(handle);
    if (rc != TELK_OK) {
        demo::report_failure("telk_can_set_event", rc);
        return;
    }
    if (!receiver->start()) {
        std::printf("can thread create fail.");
        std::fflush(stdout);
    }
}

struct BitRate {
    telk_can_speed speed;
    bool extended;
};
const BitRate kBitRates[] = {
    {TELK_CAN_SPEED_250K, false},  // 1) 250K 2.0A
    {TELK_CAN_SPEED_500K, false},  // 2) 500K 2.0A
    {TELK_CAN_SPEED_250K, true},   // 3) 250K 2.0B
    {TELK_CAN_SPEED_500K, true},   // 4) 500K 2.0B
};

// Bit-rate menu. The chosen identifier format holds even if the controller
// refuses the bit rate.
void select_bit_rate() {
    std::printf("Speed:\n1) 250K 2.0A\n2) 500K 2.0A\n3) 250K 2.0B\n4) 500K 2.0B\n");
    unsigned long choice;
    bool number = demo::read_unsigned(&choice);
    if (!number || choice < 1 || choice > 4) {
        if (!demo::input_ended())
            std::printf("Error range\n");
        return;
    }
    const BitRate& rate = kBitRates[choice - 1];
    extended_ids = rate.extended;
    int rc = telk_can_set_speed(0, rate.speed);
    if (rc != TELK_OK)
        demo::report_failure("telk_can_set_speed", rc);
    else
        std::printf("Success\n");
}

// Sends the query for one PID; the receive thread prints the answers while
// this waits for Enter.
void query(uint8_t pid) {
    telk_can_message_t frame = candemo::request_frame(pid, extended_ids);
    int rc = telk_can_write(&frame);
    if (rc != TELK_OK) {
        demo::report_failure("telk_can_write", rc);
        return;
    }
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
        case 1: select_bit_rate(); break;
        case 2: query(candemo::kPidSupported); break;
        case 3: query(candemo::kPidCoolantTemperature); break;
        case 4: query(candemo::kPidEngineSpeed); break;
        case 5: query(candemo::kPidVehicleSpeed); break;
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
    if (!demo::take_path(&session, argc, argv, "can_demo"))
        return demo::kExitFailure;
    if (!demo::open_session(&session))
        return demo::kExitFailure;

    static OSEventHandle handle;
    static demo::Receiver<telk_can_message_t> receiver(&handle, telk_can_read, decode_frame,
                                                       "CAN thread start", "telk_can_read");
    configure(&handle, &receiver);
    menu_loop(session);

    receiver.stop();
    return demo::close_session();
}
