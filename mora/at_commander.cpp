// SPDX-License-Identifier: MIT
// The session commander's life cycle: start-up and shut-down of the link,
// event registration and the notice handler.
#include "at_commander.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Volts per count when the controller does not report its scale, by power
// mode.
constexpr float kScalePowerMode2 = 0.01089f;
constexpr float kScalePowerMode3 = 0.01059f;
constexpr float kDefaultGsensorScale = 3.90625f;  // thousandths of g per count

}  // namespace

MORASerialPortATCommander::MORASerialPortATCommander()
    : gsensor_scale(kDefaultGsensorScale),
      gsensor_alarm_capture(false),
      gsensor_alarm_event(nullptr),
      poweroff_events{nullptr, nullptr},
      alarm_samples{},
      alarm_write_index(0),
      alarm_read_index(0),
      voltage_scale(kScalePowerMode3),
      power_mode(3) {}

MORASerialPortATCommander::~MORASerialPortATCommander() {
    // The link thread signals the events: it must be gone before they are.
    link.stop();
    link.close();
    delete gsensor_alarm_event;
    delete poweroff_events[0];
    delete poweroff_events[1];
}

int MORASerialPortATCommander::init() {
    // Another process owns the command lock: it has the controller.
    if (command_lock->exist())
        return MORA_ERR_ALREADY_INITIALIZED;
    {
        // Opening goes ahead when the lock stays busy: nobody else can be
        // using a link this commander has not opened yet.
        MutexGuard hold(*command_lock, kRead.timeout_ms);
        int rc = link.open();
        if (rc != MORA_OK)
            return rc;
        rc = link.start();
        if (rc != MORA_OK) {
            link.close();
            return rc;
        }
        link.set_optional_callback(this, mora_optional_callback);
        link.enable_optional_callback();
    }

    // The greeting only wakes the controller's command interpreter; what it
    // answers, if anything, does not matter.
    ATLine reply;
    command(reply, kRead, "%s\r", "Hello");

    int rc = command(reply, kRead, "%s\r", "MCBG");
    if (rc != MORA_OK)
        return rc;
    int mode;
    if (std::sscanf(reply, "%2d", &mode) != 1)
        return MORA_ERR_INVALID_REPLY;
    power_mode = mode;

    rc = command(reply, kRead, "%s%1d\r", "MCVU", power_mode);
    if (rc == MORA_OK) {
        float scale;
        if (std::sscanf(reply, "%f", &scale) != 1)
            return MORA_ERR_INVALID_REPLY;
        voltage_scale = scale;
    } else if (power_mode == 2) {
        voltage_scale = kScalePowerMode2;  // older firmware does not know MCVU
    } else if (power_mode == 3) {
        voltage_scale = kScalePowerMode3;
    }
    initialized = true;
    return MORA_OK;
}

int MORASerialPortATCommander::init(char*) { return MORA_ERR_NOT_SUPPORTED; }

int MORASerialPortATCommander::deinit() {
    // Closing must not fail: it goes ahead when the lock stays busy.
    MutexGuard hold(*command_lock, kRead.timeout_ms);
    link.stop();
    link.close();
    link.disable_optional_callback();
    link.clear_optional_callback();
    initialized = false;
    return MORA_OK;
}

// ---- events ---------------------------------------------------------------

int MORASerialPortATCommander::register_event(OSEvent*& slot, void* event_handle) {
    if (!initialized)
        return MORA_ERR_NOT_INITIALIZED;
    if (!event_handle)
        return MORA_ERR_INVALID_PARAMETER;
    OSEvent* event = new OSEvent(event_handle);
    MutexGuard guard(event_lock);
    delete slot;
    slot = event;
    return MORA_OK;
}

int MORASerialPortATCommander::pm_set_ignition_poweroff_event(void* event_handle) {
    return register_event(poweroff_events[0], event_handle);
}

int MORASerialPortATCommander::pm_set_lvp_poweroff_event(void* event_handle) {
    return register_event(poweroff_events[1], event_handle);
}

int MORASerialPortATCommander::gsensor_set_alarm_event(void* event_handle) {
    return register_event(gsensor_alarm_event, event_handle);
}

// ---- notices --------------------------------------------------------------

void MORASerialPortATCommander::mora_optional_callback(void* context, char* line, int) {
    auto* self = static_cast<MORASerialPortATCommander*>(context);
    MutexGuard guard(self->event_lock);
    self->take_alarm_sample(line);
    self->take_poweroff_notice(line);
}

// "[GI:xxxxyyyyzzzz]": one alarm sample of the motion sensor, three 16-bit
// two's-complement counts. A full ring drops its oldest sample.
void MORASerialPortATCommander::take_alarm_sample(const char* line) {
    unsigned short x, y, z;
    if (!gsensor_alarm_capture || std::sscanf(line, "[GI:%4hX%4hX%4hX]", &x, &y, &z) != 3)
        return;
    alarm_samples[alarm_write_index] = {short(x), short(y), short(z)};
    alarm_write_index = (alarm_write_index + 1) % kAlarmRingSize;
    if (alarm_write_index == alarm_read_index)
        alarm_read_index = (alarm_read_index + 1) % kAlarmRingSize;
    if (gsensor_alarm_event)
        gsensor_alarm_event->send();
}

// "[ttii...": power-off notice of type tt (0: the box is about to switch
// off) for reason ii (0: ignition, 1: low voltage).
void MORASerialPortATCommander::take_poweroff_notice(const char* line) {
    unsigned int type, index;
    char rest[MORASerialPortThread::kLineSize];
    if (std::sscanf(line, "[%2X%2X%31s", &type, &index, rest) != 3)
        return;
    if (type == 0 && index <= 1 && poweroff_events[index])
        poweroff_events[index]->send();
}
