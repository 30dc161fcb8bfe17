// SPDX-License-Identifier: MIT
// telkd: owns the vehicle-bus controller and shares it with libtelk
// programs (the endpoint) and socketcand clients.
#include <poll.h>

#include <cstdio>
#include <memory>
#include <string>

#include "controller.h"
#include "endpoint.h"
#include "log.h"
#include "notify.h"
#include "settings.h"
#include "signals.h"
#include "socketcand.h"

namespace {

bool loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// The limits of each front end, with max_clients lowered where the front
// ends' clients would not all fit below the descriptor limit.
svc::ConnectionLimits limits_of(const telkd::Settings& s) {
    svc::ConnectionLimits l = s.limits();
    l.max_clients = svc::capped_clients(l.max_clients, s.socketcand == "off" ? 1 : 2, "telkd");
    return l;
}

// The socketcand server as the settings ask for it; null when "off".
std::unique_ptr<telkd::SocketcandServer> start_socketcand(telkd::Bus& bus, const telkd::Settings& s,
                                                          const svc::ConnectionLimits& limits, std::string& error) {
    telkd::SocketcandOptions o;
    if (s.socketcand == "off" || !telkd::split_address(s.socketcand, o.address, o.port))
        return nullptr;
    o.beacon = s.beacon;
    o.name = s.name;
    o.limits = limits;
    o.max_queued_bytes = s.max_queued_bytes;
    auto server = std::make_unique<telkd::SocketcandServer>(bus, o);
    if (!server->start(error))
        return nullptr;  // error names the address
    if (!loopback(o.address))
        svc::log(LOG_WARNING, "socketcand listens on %s: the protocol has no authentication", s.socketcand.c_str());
    return server;
}

// Reads the command line and the file again: what a reload may change.
void reload(int argc, char** argv, telkd::Settings& current, telkd::Controller& controller,
            telkd::Endpoint& endpoint, telkd::SocketcandServer* socketcand) {
    svc::notify_reloading();
    telkd::Settings next;
    std::string error;
    if (telkd::parse_command_line(argc, argv, next, error) != telkd::Parse::run) {
        svc::log(LOG_ERR, "reload: %s; the settings in force stay", error.c_str());
    } else {
        if (next.device != current.device || next.endpoint != current.endpoint || next.group != current.group ||
            next.socketcand != current.socketcand || next.beacon != current.beacon)
            svc::log(LOG_WARNING, "reload: the device, endpoint, group and socketcand server change only with a restart");
        svc::set_log_level(next.verbose ? LOG_DEBUG : LOG_INFO);
        // Limits are read with the socketcand server in force.
        next.socketcand = current.socketcand;
        const svc::ConnectionLimits limits = limits_of(next);
        endpoint.set_limits(limits, next.max_queued_bytes);
        if (socketcand)
            socketcand->set_limits(limits, next.max_queued_bytes);
        controller.reconfigure(next);
        next.device = current.device;
        next.endpoint = current.endpoint;
        next.group = current.group;
        next.socketcand = current.socketcand;
        next.beacon = current.beacon;
        current = next;
        svc::log(LOG_INFO, "reloaded %s", current.config.c_str());
    }
    svc::notify_ready("serving");
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves them to this one.
    svc::SignalFd signals;
    telkd::Settings settings;
    std::string error;
    switch (telkd::parse_command_line(argc, argv, settings, error)) {
    case telkd::Parse::exit_ok:
        return 0;
    case telkd::Parse::exit_usage:
        std::fprintf(stderr, "telkd: %s\n", error.c_str());
        return 2;
    case telkd::Parse::run:
        break;
    }
    svc::set_log_level(settings.verbose ? LOG_DEBUG : LOG_INFO);
    if (signals.fd() < 0) {
        svc::log(LOG_ERR, "cannot take the signals");
        return 1;
    }

    telkd::Controller controller;
    if (!controller.open(settings, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        return 1;
    }
    telkd::Endpoint endpoint(controller);
    std::unique_ptr<telkd::SocketcandServer> socketcand;
    // The front ends stop before the session: what the worker still
    // answers, and what the link still hands over, finds them there.
    auto stop_all = [&] {
        if (socketcand)
            socketcand->stop();
        controller.set_message_sink(nullptr);
        endpoint.stop();
        controller.close();
    };
    const svc::ConnectionLimits limits = limits_of(settings);
    if (!endpoint.start(settings, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        stop_all();
        return 1;
    }
    endpoint.set_limits(limits, settings.max_queued_bytes);
    controller.set_message_sink(&endpoint);
    socketcand = start_socketcand(controller, settings, limits, error);
    if (!error.empty()) {
        svc::log(LOG_ERR, "%s", error.c_str());
        stop_all();
        return 1;
    }
    std::printf("endpoint %s\n", settings.endpoint.c_str());
    if (socketcand)
        std::printf("socketcand %s\n", socketcand->bound().c_str());
    std::fflush(stdout);
    svc::log(LOG_INFO, "serving %s at %s", settings.device.c_str(), settings.endpoint.c_str());
    svc::notify_ready("serving");

    const uint64_t watchdog = svc::watchdog_usec();
    const int tick = watchdog ? int(watchdog / 2000) : -1;
    for (bool running = true; running;) {
        pollfd p{signals.fd(), POLLIN, 0};
        ::poll(&p, 1, tick);
        if (watchdog)
            svc::notify_watchdog();
        for (int sig; (sig = signals.take()) != 0;) {
            if (sig == SIGHUP)
                reload(argc, argv, settings, controller, endpoint, socketcand.get());
            else
                running = false;
        }
    }
    svc::notify_stopping();
    svc::log(LOG_INFO, "stopping");
    stop_all();
    return 0;
}
