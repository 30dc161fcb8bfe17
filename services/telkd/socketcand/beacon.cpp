// SPDX-License-Identifier: MIT
#include "beacon.h"

#include "log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telkd {
namespace scd {

namespace {

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters have no place in an attribute.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

}  // namespace

std::string beacon_text(const std::string& name, const std::string& description, const std::string& url,
                        int channel_count) {
    std::string text = "<CANBeacon name=\"" + xml_escaped(name) + "\" type=\"embedded\" description=\"" +
                       xml_escaped(description) + "\">\n<URL>" + xml_escaped(url) + "</URL>\n";
    for (int c = 0; c < channel_count; ++c) text += "<Bus name=\"can" + std::to_string(c) + "\"/>\n";
    text += "</CANBeacon>\n";
    return text;
}

Beacon::~Beacon() {
    if (fd_ >= 0) ::close(fd_);
}

bool Beacon::open(const std::string& address, int port, std::string& error) {
    in_addr a;
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || port <= 0 || port > 65535) {
        error = "bad beacon address " + address + ":" + std::to_string(port);
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        error = std::string("beacon socket: ") + std::strerror(errno);
        return false;
    }
    address_ = address;
    port_ = port;
    return true;
}

std::string Beacon::source() const {
    // A socket connected to the destination gets the address the route
    // to it leaves from; nothing is sent.
    std::string address = "0.0.0.0";
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, address_.c_str(), &to.sin_addr);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char text[INET_ADDRSTRLEN];
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &len) == 0 &&
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
        address = text;
    if (fd >= 0) ::close(fd);
    return address;
}

void Beacon::send(const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, address_.c_str(), &to.sin_addr);
    ssize_t n = ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0 && !failed_)
        svc::log(LOG_WARNING, "socketcand beacon to %s:%d: %s", address_.c_str(), port_, std::strerror(errno));
    else if (n >= 0 && failed_)
        svc::log(LOG_INFO, "socketcand beacon to %s:%d sent again", address_.c_str(), port_);
    failed_ = n < 0;
}

}  // namespace scd
}  // namespace telkd
