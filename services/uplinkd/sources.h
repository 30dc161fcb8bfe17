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

#include "inbox.h"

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

}  // namespace uplinkd

#endif
