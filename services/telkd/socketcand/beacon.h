// SPDX-License-Identifier: MIT
// The discovery beacon: a UDP datagram to port 42000, every 3 seconds,
// that tells socketcand clients where the server listens and which buses
// it has:
//
//   <CANBeacon name="telkd" type="embedded" description="...">
//   <URL>can://127.0.0.1:29536</URL><Bus name="can0"/><Bus name="can1"/>
//   </CANBeacon>
#ifndef TELKD_SOCKETCAND_BEACON_H
#define TELKD_SOCKETCAND_BEACON_H

#include <string>

namespace telkd {
namespace scd {

// The datagram's text; name and description are escaped for XML.
std::string beacon_text(const std::string& name, const std::string& description, const std::string& url,
                        int channel_count);

class Beacon {
public:
    Beacon() = default;
    ~Beacon();
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    // A socket that may broadcast, aimed at address:port (IPv4, numeric).
    bool open(const std::string& address, int port, std::string& error);
    // One datagram; failures are logged, not fatal (a network may come
    // later).
    void send(const std::string& text);
    // The local address the datagrams leave from ("0.0.0.0" when unknown).
    std::string source() const;

private:
    int fd_ = -1;
    std::string address_;
    int port_ = 0;
    bool failed_ = false;  // the last send failed; told once
};

}  // namespace scd
}  // namespace telkd

#endif
