// SPDX-License-Identifier: MIT
// The scenario's faults at their times: a controller that reboots, a device
// unplugged and plugged in again, garbage bytes on a line (from the seeded
// generator, so the same seed sends the same bytes).
#include <sstream>

#include "box.h"

namespace boxsim {

namespace {

class Faults : public Driver {
public:
    Faults(const Scenario& s, Devices& devices, const EventLog& log, std::mt19937& random,
           std::function<void(Device)> replugged)
        : s(s), devices(devices), log(log), random(random), replugged(std::move(replugged)),
          cue(s.faults, [](const Fault& f) { return f.at; }) {}

    void step(const Moment& now) override {
        cue.until(now.t, [&](const Fault& f) { inject(f, now.t); });
        for (auto it = plug_in.begin(); it != plug_in.end();) {
            if (it->until > now.t) {
                ++it;
                continue;
            }
            replug(it->device, now.t);
            it = plug_in.erase(it);
        }
    }

private:
    void inject(const Fault& f, double t) {
        const std::string name = device_name(f.device);
        switch (f.kind) {
        case Fault::reboot:
            log.say(t, name + " reboots");
            if (f.device == Device::vehicle_bus)
                devices.bus.reboot();
            else if (f.device == Device::system)
                devices.system.reboot();
            else
                devices.receiver.line().reboot();
            break;
        case Fault::unplug:
            log.say(t, name + " unplugged");
            if (f.device == Device::vehicle_bus)
                devices.bus.unplug();
            else if (f.device == Device::system)
                devices.system.unplug();
            else
                devices.receiver.line().unplug();
            if (f.until < kForever)
                plug_in.push_back(f);
            break;
        case Fault::garbage: {
            std::ostringstream o;
            o << f.bytes << " garbage bytes from the " << name;
            log.say(t, o.str());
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
        int rc;
        if (d == Device::vehicle_bus)
            rc = devices.bus.replug();
        else if (d == Device::system)
            rc = devices.system.replug();
        else
            rc = devices.receiver.line().replug();
        log.say(t, std::string(device_name(d)) + (rc == 0 ? " plugged in again" : " cannot be plugged in again"));
        if (rc == 0 && replugged)
            replugged(d);
    }

    const Scenario& s;
    Devices& devices;
    const EventLog& log;
    std::mt19937& random;
    std::function<void(Device)> replugged;
    Cue<Fault> cue;
    std::vector<Fault> plug_in;
};

}  // namespace

std::unique_ptr<Driver> fault_driver(const Scenario& s, Devices& devices, const EventLog& log, std::mt19937& random,
                                     std::function<void(Device)> replugged) {
    return std::make_unique<Faults>(s, devices, log, random, std::move(replugged));
}

}  // namespace boxsim
