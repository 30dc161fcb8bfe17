// SPDX-License-Identifier: MIT
#include "moractl_served.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "moracli.h"
#include "moractl.h"

#ifdef MORACTL_WITH_SERVICE
#include <nlohmann/json.hpp>
#endif

namespace moractl {

#ifndef MORACTL_WITH_SERVICE

// Built without a JSON library: moractl always opens the controller itself.
int through_service(const std::string& socket, bool given, const std::vector<std::string>&) {
    if (!given)
        return -1;
    std::fprintf(stderr, "moractl: --socket %s: this moractl was built without the service's protocol\n",
                 socket.c_str());
    return moracli::kExitFailed;
}

#else

using nlohmann::json;

namespace {

class Link {
public:
    ~Link() {
        if (fd >= 0)
            ::close(fd);
    }
    // 0 connected, else the errno of the failure.
    int connect(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            return ENAMETOOLONG;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    bool send(const json& request) {
        const std::string line = request.dump() + "\n";
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // The next reply; a discarded value at the end of the connection.
    json next() {
        size_t end;
        while ((end = buffer.find('\n')) == std::string::npos) {
            char chunk[8192];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return json(json::value_t::discarded);
            buffer.append(chunk, size_t(n));
        }
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return json::parse(line, nullptr, false);
    }
    int fd = -1;
    std::string buffer;
};

int lost(const std::string& socket) {
    std::fprintf(stderr, "moractl: the platform service at %s ended the connection\n", socket.c_str());
    return moracli::kExitFailed;
}

// An answer that is an error of the service itself.
int service_error(const json& reply) {
    std::fprintf(stderr, "moractl: the platform service answered: %s\n",
                 reply.value("error", std::string("?")).c_str());
    return reply.value("exit", int(moracli::kExitFailed));
}

int run(Link& link, const std::string& socket, const std::vector<std::string>& args) {
    if (!link.send({{"op", "run"}, {"argv", args}, {"json", moracli::asks_for(args, "-j", "--json")}}))
        return lost(socket);
    json reply = link.next();
    if (!reply.is_object())
        return lost(socket);
    if (reply.contains("error"))
        return service_error(reply);
    std::fputs(reply.value("out", std::string()).c_str(), stdout);
    std::fputs(reply.value("err", std::string()).c_str(), stderr);
    return reply.value("exit", int(moracli::kExitFailed));
}

// Notices as the service passes them on, until SIGINT or SIGTERM.
int monitor(Link& link, const std::string& socket, bool as_json) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    json reply;
    if (!link.send({{"op", "monitor"}}) || !(reply = link.next()).is_object())
        return lost(socket);
    if (reply.contains("error"))
        return service_error(reply);
    std::fprintf(stderr, "moractl monitor: waiting for notices (Ctrl-C to stop)\n");
    moracli::Context ctx("moractl", "monitor", {}, as_json);
    for (;;) {
        pollfd fds[2] = {{link.fd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (link.buffer.find('\n') == std::string::npos && ::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        json event = link.next();
        if (!event.is_object()) {
            ::close(signals);
            return lost(socket);
        }
        const std::string name = event.value("event", std::string());
        mora_gsensor_value_t v{};
        const bool sample = event.contains("x");
        if (sample) {
            v.x = event.value("x", 0);
            v.y = event.value("y", 0);
            v.z = event.value("z", 0);
        }
        print_notice(ctx, event.value("time", std::string()), name, sample ? &v : nullptr);
    }
    ::close(signals);
    return moracli::kExitOk;
}

}  // namespace

int through_service(const std::string& socket, bool given, const std::vector<std::string>& args) {
    Link link;
    const int failure = link.connect(socket);
    if (failure == EACCES || failure == EPERM) {
        std::fprintf(stderr,
                     "moractl: %s: %s: the platform service serves root and its group only, and holds the "
                     "controller\n",
                     socket.c_str(), std::strerror(failure));
        return moracli::kExitFailed;
    }
    if (failure != 0) {
        if (!given)
            return -1;
        std::fprintf(stderr, "moractl: no platform service answers at %s: %s\n", socket.c_str(),
                     std::strerror(failure));
        return moracli::kExitFailed;
    }
    const moracli::Subcommand* chosen = moracli::chosen_subcommand(tool(), args);
    size_t words = 0;
    for (const std::string& a : args)
        words += a != "-j" && a != "--json";
    if (std::string(chosen->name) == "monitor" && words == 1)
        return monitor(link, socket, moracli::asks_for(args, "-j", "--json"));
    return run(link, socket, args);
}

#endif

}  // namespace moractl
