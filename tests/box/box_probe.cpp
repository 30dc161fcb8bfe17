// SPDX-License-Identifier: MIT
// A program of the box on all three libraries, run by the tests under
// box-sim --run at the box's own device paths. It prints what it sees, a
// line each, in the order it arrives:
//   nmea SENTENCE                     every sentence of the receiver
//   bus KMH                           each CCVS1's wheel-based vehicle speed
//   dm1 SPN:FMI ... | dm1 none        each DM1 whose codes differ from the last
//   notice ignition-off|low-voltage   the system controller's power-off notices
// and ends with status 0 on SIGTERM (box-sim's end of the trip).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "gps.h"
#include "mora.h"
#include "os_event_handle.h"
#include "telk.h"

namespace {

std::mutex out_m;
std::atomic<bool> stop{false};

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(out_m);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Event {
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
};

// Waits up to 50 ms for the event; true when it was broadcast.
bool wait(Event& e) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&e.mutex);
    int rc = pthread_cond_timedwait(&e.cond, &e.mutex, &until);
    pthread_mutex_unlock(&e.mutex);
    return rc == 0;
}

void on_nmea(const char* sentence) {
    std::string s = sentence;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    say("nmea " + s);
}

void bus_reader(Event* e) {
    std::string last_dm1;
    while (!stop) {
        wait(*e);
        telk_j1939_message_t m;
        while (telk_j1939_read(&m) == 0) {
            if (m.pgn == 0xFEF1 && m.length >= 3) {
                char text[32];
                std::snprintf(text, sizeof text, "bus %.3f", (m.data[1] | (m.data[2] << 8)) / 256.0);
                say(text);
            } else if (m.pgn == 0xFECA && m.length >= 6) {
                std::string codes;
                for (int i = 2; i + 3 < m.length; i += 4) {
                    unsigned spn = m.data[i] | (m.data[i + 1] << 8) | ((m.data[i + 2] & 0xE0) << 11);
                    if (spn == 0 || spn == 0x7FFFF)
                        continue;
                    codes += " " + std::to_string(spn) + ":" + std::to_string(m.data[i + 2] & 0x1F);
                }
                if (codes.empty())
                    codes = " none";
                if (codes != last_dm1)
                    say("dm1" + codes);
                last_dm1 = codes;
            }
        }
    }
}

void notice_reader(Event* e, const char* name) {
    while (!stop)
        if (wait(*e))
            say(std::string("notice ") + name);
}

}  // namespace

int main() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    static Event bus, ignition_off, low_voltage;
    char bus_path[] = "/dev/ttyA0";
    int rc = telk_init(bus_path);
    if (rc != 0) {
        std::fprintf(stderr, "telk_init fail. error code=0x%08x\n", unsigned(rc));
        return 1;
    }
    telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708);
    telk_can_set_speed(0, TELK_CAN_SPEED_250K);
    // Those writes have no answer; once a query is answered the controller
    // has taken them, so no group is missed for coming before them.
    telk_mode can0, can1, j1708;
    telk_get_mode(&can0, &can1, &j1708);
    telk_j1939_set_event(&bus.handle);
    if ((rc = mora_init()) != 0) {
        std::fprintf(stderr, "mora_init fail. error code=0x%08x\n", unsigned(rc));
        return 1;
    }
    mora_pm_set_ignition_poweroff_event(&ignition_off.handle);
    mora_pm_set_lvp_poweroff_event(&low_voltage.handle);
    if ((rc = int(gps_init("/dev/ttyS2"))) != 0) {
        std::fprintf(stderr, "gps_init fail. error code=0x%08x\n", unsigned(rc));
        return 1;
    }
    gps_set_nmea_callback(on_nmea);
    say("ready");

    std::thread threads[] = {std::thread(bus_reader, &bus), std::thread(notice_reader, &ignition_off, "ignition-off"),
                             std::thread(notice_reader, &low_voltage, "low-voltage")};
    int s;
    sigwait(&term, &s);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    gps_clear_nmea_callback();
    gps_deinit();
    mora_deinit();
    telk_deinit();
    return 0;
}
