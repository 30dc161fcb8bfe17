// SPDX-License-Identifier: MIT
// The sources, each on a thread of its own that opens its device or
// service, reads it, and when it goes, tries again with a growing pause
// (1 s up to 30 s) until it comes back. They post samples to the inbox;
// the plan decides what becomes a record.
#ifndef UPLINKD_SOURCES_H
#define UPLINKD_SOURCES_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inbox.h"
#include "obd2.h"

struct telksig_db;

namespace uplinkd {

// A thread with a stop that interrupts its waits.
class Worker {
public:
    virtual ~Worker();
    void start();
    void stop();

protected:
    // False once stop() was called.
    bool wait(double seconds);
    bool running() const;
    virtual void body() = 0;

private:
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

// Position from the GPS library: a sample a second with fix, satellites,
// position, speed and heading, and the receiver's UTC when it has a fix.
class GpsSource : public Worker {
public:
    GpsSource(std::string device, Inbox& inbox) : device_(std::move(device)), inbox_(inbox) {}
    ~GpsSource() override { stop(); }

private:
    void body() override;
    std::string device_;
    Inbox& inbox_;
};

// The platform through morad's socket: the supply voltage and the ignition
// at each period ("power status"), and the notices of a monitor
// connection (power-off notices, g-sensor alarms).
class PlatformSource : public Worker {
public:
    PlatformSource(std::string socket, double every, Inbox& inbox)
        : socket_(std::move(socket)), every_(every), inbox_(inbox) {}
    ~PlatformSource() override { stop(); }

    // The platform's serial number through morad, empty when it cannot be
    // read (used once at start for the box's identity).
    static std::string serial(const std::string& socket);

private:
    void body() override;
    bool session();
    std::string socket_;
    double every_;
    Inbox& inbox_;
};

// The vehicle bus through libtelk: telkd's endpoint when it serves, else
// the controller's device. J1939 parameter groups are decoded with the
// signals library (the kit's J1939 catalogue and the plan's DBC files);
// plain CAN frames by the DBC files; the values of the signals the plan
// names are posted as they come, and the active trouble codes (DM1)
// whenever their list changes. The plan's OBD-II PIDs are asked on the
// obd2 channel at their periods (obd2.h) and their answers posted.
struct BusSignal {
    std::string name;  // in the catalogue or a DBC file
    std::string as;    // in the records; empty: its VSS path, else its name
    int pid = -1;      // an OBD-II service 01 PID instead of a name
    double every = 0;  // a PID's period: it is asked this often (seconds)
};

struct BusSettings {
    std::string endpoint, device;
    std::vector<std::string> dbc;
    std::vector<BusSignal> signals;
    int obd2_channel = 1;  // the CAN channel the PIDs are asked on
};

class BusSource : public Worker {
public:
    BusSource(BusSettings settings, Inbox& inbox) : settings_(std::move(settings)), inbox_(inbox) {}
    ~BusSource() override;
    // False with error set when a DBC file cannot be read or a signal
    // named by the plan is in none of them.
    // Each signal's record name is set (as).
    bool load(std::string& error);
    const BusSettings& settings() const { return settings_; }

private:
    void body() override;
    bool session(const std::string& path);
    // How this session asks the PIDs: not at all, as CAN frames, or as
    // OBD-II messages, by the mode of the obd2 channel.
    enum class Obd2Link { none, can, messages };
    Obd2Link obd2_link();
    void ask_pids(Obd2Link link, int64_t now);
    void take_answer(const Obd2Answer& a, int64_t now);
    BusSettings settings_;
    Inbox& inbox_;
    ::telksig_db* db_ = nullptr;
    Obd2Poller obd2_{{}};
    bool obd2_warned_ = false;
};

}  // namespace uplinkd

#endif
