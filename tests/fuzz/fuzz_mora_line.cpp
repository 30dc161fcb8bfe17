// SPDX-License-Identifier: MIT
// Fuzz target: the platform library's line assembly and notice handler,
// from raw bytes on the line.
//
// The session's link thread is stopped and its reader loop run on the
// fuzzer's thread instead: the input's bytes go to the controller's side of
// the pseudo-terminal, followed by a line end and a closing notice on which
// the loop is ended, so every input is read to its end and nothing else
// runs meanwhile. The first input byte picks the state: bit 0 switches
// alarm capture on, bit 1 leaves a command awaiting its reply. Afterwards:
// the reply, if one was taken, fits the 31 bytes a caller's buffer holds
// (read into an allocation of exactly that size), the line buffer keeps its
// terminator, the alarm ring holds at most 63 samples, each read into a
// record of its exact size, and every answer is a documented status code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mora.h"
#include "mora_fuzz_line.h"

namespace {

const char kEnd[] = "[\x01" "END]";

void require(bool ok) {
    if (!ok)
        abort();
}

MORASerialPortATCommander* commander = nullptr;

// Notices go to the library's handler; the closing one ends the loop.
void on_notice(void* context, char* line, int length) {
    if (length >= int(sizeof kEnd - 1) && std::memcmp(line, kEnd, sizeof kEnd - 1) == 0) {
        commander->link.running = false;
        return;
    }
    MORASerialPortATCommander::mora_optional_callback(context, line, length);
}

MORASerialPortATCommander& prepared() {
    if (commander)
        return *commander;
    commander = &mora_fuzz::session();
    commander->link.stop();
    commander->link.set_optional_callback(commander, on_notice);
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t conds[3] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER};
    static OSEventHandle handles[3] = {{&conds[0], &mutex}, {&conds[1], &mutex}, {&conds[2], &mutex}};
    require(mora_pm_set_ignition_poweroff_event(&handles[0]) == MORA_OK);
    require(mora_pm_set_lvp_poweroff_event(&handles[1]) == MORA_OK);
    require(mora_gsensor_set_alarm_event(&handles[2]) == MORA_OK);
    return *commander;
}

// What an earlier input left unread on the line (one that held the closing
// notice itself) is of no use to this one.
void discard_input(MORASerialPortThread& link) {
    char sink[256];
    unsigned long n;
    while (link.port.read_now(sink, sizeof sink, n) == 0 && n > 0) {
    }
    link.rx_fill = link.rx_position = link.rx_count = 0;
}

void check_reply(MORASerialPortThread& link) {
    std::unique_ptr<char[]> reply(new char[MORASerialPortThread::kLineSize - 1]);
    int length = MORASerialPortThread::kLineSize - 1;
    const int rc = link.wait_result(reply.get(), length, 0);
    require(rc == MORA_OK || rc == MORA_ERR_TIMEOUT);
    require(rc != MORA_OK || (length > 0 && length <= MORASerialPortThread::kLineSize - 1));
}

void drain_alarm_ring(MORASerialPortATCommander& c) {
    require(c.alarm_read_index < c.kAlarmRingSize && c.alarm_write_index < c.kAlarmRingSize);
    unsigned samples = 0;
    for (;;) {
        std::unique_ptr<mora_gsensor_value_t> value(new mora_gsensor_value_t);
        const int rc = mora_gsensor_get_alarm_data(value.get());
        require(mora_fuzz::documented(rc) && (rc == MORA_OK || rc == MORA_ERR_NO_ALARM_DATA));
        if (rc != MORA_OK)
            break;
        require(++samples < c.kAlarmRingSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    MORASerialPortATCommander& c = prepared();
    MORASerialPortThread& link = c.link;
    discard_input(link);
    // An earlier input's reply check timed out; its late reply is owed to
    // nobody here, and waiting for it would only slow the run down.
    link.forget_owed_reply();
    {
        MutexGuard hold(c.event_lock);
        c.gsensor_alarm_capture = (data[0] & 1) != 0;
    }
    const bool awaiting = (data[0] & 2) != 0;
    if (awaiting) {
        char command[] = "MCVG\r";
        require(link.send_command(command, int(sizeof command - 1)) == MORA_OK);
    }
    mora_fuzz::send(std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "\n" + kEnd + "\n");
    link.running = true;
    link.routine(nullptr);

    require(link.line_length >= 0 && link.line_length < MORASerialPortThread::kLineSize);
    require(link.line_buffer[MORASerialPortThread::kLineSize - 1] == '\0');
    if (awaiting)
        check_reply(link);
    drain_alarm_ring(c);
    return 0;
}
