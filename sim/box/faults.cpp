// SPDX-License-Identifier: MIT
// The scenario's faults at their times: a controller that reboots, a device
// unplugged and plugged in again, garbage bytes on a line (from the seeded
// generator, so the same seed sends the same bytes).
#include <sstream>

#include "box.h"

namespace boxsim {

namespace {

// Applies the scenario's faults as the clock passes them. On each step the cue hands the faults
// that are due to inject(), and then the waiting list is searched for unplugged devices whose time
// to return has come, which go to replug(). A fault that starts and ends within one step is
// therefore undone in that same step. The optional plugging callback hears of a device before it
// goes and after it is back.
class Faults : public Driver {
public:
    Faults(const Scenario& s, Devices& devices, const EventLog& log, std::mt19937& random,
           Plugging plugging)
        : s(s), devices(devices), log(log), random(random), plugging(std::move(plugging)),
          cue(s.faults, [](const Fault& f) { return f.at; }) {}

    void step(const Moment& now) override {
        cue.until(now.t, [&](const Fault& f) { inject(f, now.t); });
        for (auto it = plug_in.begin(); it != plug_in.end();) {
            if (it->until > now.t) {
                ++it;
                continue;
            }
            // The entry leaves the list whatever replug() makes of it, so a device that cannot
            // come back is reported once and not tried again.
            replug(it->device, now.t);
            it = plug_in.erase(it);
        }
    }

private:
    // Calls f with the simulator of a device: each is of its own type, and
    // they reboot, unplug and replug alike.
    template <class F>
    auto with_device(Device d, F f) {
        // The three calls share one deduced return type, so f must return the same type for every
        // simulator.
        if (d == Device::vehicle_bus)
            return f(devices.bus);
        if (d == Device::system)
            return f(devices.system);
        return f(devices.receiver.line());
    }

    void inject(const Fault& f, double t) {
        const std::string name = device_name(f.device);
        switch (f.kind) {
        case Fault::reboot:
            log.say(t, name + " reboots");
            with_device(f.device, [](auto& device) { device.reboot(); });
            break;
        case Fault::unplug:
            log.say(t, name + " unplugged");
            // Called while the device still exists, so that a command's path can be covered before
            // the pseudo-terminal goes away.
            if (plugging)
                plugging(f.device, false);
            with_device(f.device, [](auto& device) { device.unplug(); });
            // A fault without an end is left out, as its infinite time would never come and the
            // entry would stay for good.
            if (f.until < kForever)
                plug_in.push_back(f);
            break;
        case Fault::garbage: {
            std::ostringstream o;
            o << f.bytes << " garbage bytes from the " << name;
            log.say(t, o.str());
            // The distribution is over int because the standard does not allow it for 8-bit types.
            // Both ends count, so each byte value can occur. The draws advance a generator shared
            // with other users, so a changed byte count also changes what they get.
            std::uniform_int_distribution<int> byte(0, 255);
            simline::Bytes junk(f.bytes);
            for (uint8_t& b : junk)
                b = uint8_t(byte(random));
            if (f.device == Device::vehicle_bus)
                devices.bus.send_raw(junk);
            else if (f.device == Device::system)
                devices.system.send_raw(std::string(junk.begin(), junk.end()));
            else
                devices.receiver.line().send_raw(junk);
            break;
        }
        }
    }

    void replug(Device d, double t) {
        const int rc = with_device(d, [](auto& device) { return device.replug(); });
        log.say(t, std::string(device_name(d)) + (rc == 0 ? " plugged in again" : " cannot be plugged in again"));
        // Only after a successful replug, for the callback asks for the device's path and needs
        // that of the new pseudo-terminal.
        if (rc == 0 && plugging)
            plugging(d, true);
    }

    const Scenario& s;
    Devices& devices;
    const EventLog& log;
    std::mt19937& random;
    Plugging plugging;
    Cue<Fault> cue;
    std::vector<Fault> plug_in;
};

}  // namespace

// The driver keeps references to the scenario, devices, log and generator, so these must outlive
// it.
std::unique_ptr<Driver> fault_driver(const Scenario& s, Devices& devices, const EventLog& log, std::mt19937& random,
                                     Plugging plugging) {
    return std::make_unique<Faults>(s, devices, log, random, std::move(plugging));
}

}  // namespace boxsim
