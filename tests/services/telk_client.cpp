// SPDX-License-Identifier: MIT
// A small unmodified libtelk program for the daemon's tests: it opens the
// session on the path it is given, runs the steps of its command line in
// order, printing one line per step ("STEP rc=0xCODE ..."), and with
// "dump N MS" prints the records it receives (telkdump's lines) until it has
// N of them or MS pass without one.
//
//   telk_client PATH [j1939-mask CH PGN] [can-mask CH ID MASK] [obd2-mask CH SRC]
//               [speed CH SPEED] [mode CAN0 CAN1 J1708] [version] [reset]
//               [send NOTATION] [dump N MS]
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "telk.h"
#include "telkmsg.h"

namespace {

// Reads base 16, with or without a 0x prefix, so "10" is 16. Text with no hex digits gives 0 and
// no error.
unsigned long number(const char* text) { return std::strtoul(text, nullptr, 16); }

// Flushes after the line because stdout is fully buffered when it is a pipe: a parent process
// waiting for the line would otherwise not see it until exit.
void print(const char* step, int rc, const std::string& more = "") {
    std::printf("%s rc=0x%08x%s%s\n", step, unsigned(rc), more.empty() ? "" : " ", more.c_str());
    std::fflush(stdout);
}

// The handle points at the two members beside it, so a Wakeup must stay where it was made; a copy
// would still point into the first one.
struct Wakeup {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
};

// Takes one record of any queue; false when all are empty.
bool take(telkmsg::Record* r) {
    telk_can_message_t c;
    telk_j1939_message_t j;
    telk_obd2_message_t o;
    telk_j1708_message_t m;
    telk_j1587_message_t p;
    // The fixed order means CAN records come out first when several queues hold some: order is
    // kept within a queue, not between protocols.
    if (telk_can_read(&c) == TELK_OK)
        return *r = c, true;
    if (telk_j1939_read(&j) == TELK_OK)
        return *r = j, true;
    if (telk_obd2_read(&o) == TELK_OK)
        return *r = o, true;
    if (telk_j1708_read(&m) == TELK_OK)
        return *r = m, true;
    if (telk_j1587_read(&p) == TELK_OK)
        return *r = p, true;
    return false;
}

// Alternates between taking records and waiting on one condition shared by all five queues. A
// count of 0 prints "end 0" at once.
void dump(long count, long quiet_ms) {
    // The events are not unset on return, so the object they point to has to outlive this call;
    // static storage gives it that.
    static Wakeup w;
    telk_can_set_event(&w.handle);
    telk_j1939_set_event(&w.handle);
    telk_obd2_set_event(&w.handle);
    telk_j1708_set_event(&w.handle);
    telk_j1587_set_event(&w.handle);
    // Printed only once every event is set, so a parent can take this line as the cue to start
    // traffic.
    print("dump", TELK_OK, "ready");
    long got = 0;
    // Held from the empty check in take() into the wait, so a notifier that locks the mutex cannot
    // signal unnoticed in between.
    pthread_mutex_lock(&w.mutex);
    while (got < count) {
        telkmsg::Record r;
        if (take(&r)) {
            // Writing to a full pipe can block, so the mutex is released while the line goes out.
            pthread_mutex_unlock(&w.mutex);
            std::printf("%s\n", telkmsg::format_line(r, telkmsg::now()).c_str());
            std::fflush(stdout);
            ++got;
            pthread_mutex_lock(&w.mutex);
            continue;
        }
        // The deadline is worked out anew on each pass, so the quiet time restarts after a record
        // or a wakeup.
        timespec until;
        // The condition has default attributes, so its timed wait measures against CLOCK_REALTIME.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += quiet_ms / 1000;
        until.tv_nsec += (quiet_ms % 1000) * 1000000L;
        // With 2500 ms and a clock at .7 s, the sum is 1200000000 ns and becomes one more second
        // and 200000000 ns. Without the carry the wait would fail with EINVAL.
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        // A timeout still gets one last look at the queues before the dump ends. A return of 0 may
        // be a spurious wakeup, so the loop checks the queues again.
        if (pthread_cond_timedwait(&w.cond, &w.mutex, &until) != 0) {
            telkmsg::Record late;
            if (!take(&late))
                break;
            pthread_mutex_unlock(&w.mutex);
            std::printf("%s\n", telkmsg::format_line(late, telkmsg::now()).c_str());
            std::fflush(stdout);
            ++got;
            pthread_mutex_lock(&w.mutex);
        }
    }
    pthread_mutex_unlock(&w.mutex);
    std::printf("end %ld\n", got);
    std::fflush(stdout);
}

}  // namespace

// Exits with 2 for a bad command line and 1 when the session does not open. A step's own failure
// shows only in its printed rc.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    int rc = telk_init(argv[1]);
    print("init", rc);
    if (rc != TELK_OK)
        return 1;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        // An operand missing at the end of the command line reads as "0".
        auto arg = [&](int k) { return i + k < argc ? argv[i + k] : (char*)"0"; };
        if (step == "j1939-mask") {
            print("j1939-mask", telk_j1939_add_mask((unsigned char)number(arg(1)), (unsigned)number(arg(2))));
            // Skips the operands only; the loop's own increment passes the step word.
            i += 2;
        } else if (step == "obd2-mask") {
            print("obd2-mask", telk_obd2_add_mask((unsigned char)number(arg(1)), (unsigned)number(arg(2))));
            i += 2;
        } else if (step == "can-mask") {
            // One slot of identifier and mask: 29-bit above 0x7FF.
            telk_can_mask_t m{};
            const unsigned long id = number(arg(2)), mask = number(arg(3));
            // The width follows from the value, so a 29-bit identifier of 0x7FF or less cannot be
            // asked for here.
            m.extended = id > 0x7FF;
            m.filter[0] = uint32_t(id);
            m.filter[1] = uint32_t(mask);
            m.filter[2] = uint32_t(id);
            m.filter[3] = uint32_t(mask);
            print("can-mask", telk_can_set_mask((unsigned char)number(arg(1)), &m));
            i += 3;
        } else if (step == "speed") {
            const unsigned char ch = (unsigned char)number(arg(1));
            // The speed is a decimal code, unlike the hexadecimal channel.
            int set = telk_can_set_speed(ch, telk_can_speed(std::atoi(arg(2))));
            telk_can_speed s = TELK_CAN_SPEED_UNKNOWN;
            telk_can_bus_mode m = TELK_CAN_BUS_MODE_NORMAL;
            // Reads back what is in force, so a change that is accepted but not applied shows: rc
            // can be 0 while speed= keeps the old code.
            int got = telk_can_get_speed(ch, &s, &m);
            print("speed", set, "get=" + std::to_string(got) + " speed=" + std::to_string(int(s)) +
                                    " listen=" + std::to_string(int(m)));
            i += 2;
        } else if (step == "mode") {
            int set = telk_set_mode(telk_mode(std::atoi(arg(1))), telk_mode(std::atoi(arg(2))),
                                    telk_mode(std::atoi(arg(3))));
            telk_mode a = TELK_MODE_CAN, b = TELK_MODE_CAN, c = TELK_MODE_CAN;
            int got = telk_get_mode(&a, &b, &c);
            print("mode", set, "get=" + std::to_string(got) + " modes=" + std::to_string(int(a)) + "," +
                                   std::to_string(int(b)) + "," + std::to_string(int(c)));
            i += 3;
        } else if (step == "version") {
            // Zeroed so that it prints as an empty string if nothing is written to it.
            char v[16] = {};
            int got = telk_firmware_get_version(v);
            print("version", got, v);
        } else if (step == "reset") {
            print("reset", telk_firmware_reset());
        } else if (step == "send") {
            telkmsg::Record r;
            std::string error;
            if (!telkmsg::parse_send(arg(1), 0, &r, &error))
                return 2;
            // The write call is chosen by the type the record holds. The branches must be
            // constexpr because each call takes a different pointer type; the last one takes
            // whatever type is left.
            int sent = std::visit(
                [](auto& m) -> int {
                    using T = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<T, telk_can_message_t>)
                        return telk_can_write(&m);
                    else if constexpr (std::is_same_v<T, telk_j1939_message_t>)
                        return telk_j1939_write(&m);
                    else if constexpr (std::is_same_v<T, telk_obd2_message_t>)
                        return telk_obd2_write(&m);
                    else if constexpr (std::is_same_v<T, telk_j1708_message_t>)
                        return telk_j1708_write(&m);
                    else
                        return telk_j1587_write(&m);
                },
                r);
            print("send", sent);
            i += 1;
        } else if (step == "dump") {
            // Both operands are decimal, unlike the channels and identifiers of the mask steps.
            dump(std::atol(arg(1)), std::atol(arg(2)));
            i += 2;
        } else {
            // Steps before the unknown word have already run and printed.
            return 2;
        }
    }
    telk_deinit();
    return 0;
}
