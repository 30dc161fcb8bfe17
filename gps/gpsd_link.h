// SPDX-License-Identifier: MIT
// The receiver read through gpsd: a TCP connection to the daemon, the
// request that it relay the receiver's NMEA sentences, and its answer
// awaited; then the connection is waited on together with a wake-up
// descriptor, as the serial line is, and yields only the sentences' bytes.
#ifndef GPS_GPSD_LINK_H
#define GPS_GPSD_LINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "gpsd_reader.h"

namespace gps {

// Where gpsd listens, from "gpsd:" or "gpsd://HOST[:PORT]".
struct GpsdAddress {
    std::string host;  // a name, or an address (IPv6 without its brackets)
    std::string port;  // decimal, 1 to 65535
};

// True when path names gpsd rather than a device.
bool names_gpsd(const char* path);
// False when the address does not parse.
bool parse_gpsd_address(const char* path, GpsdAddress* out);

class GpsdLink {
public:
    GpsdLink() = default;
    ~GpsdLink() { close(); }
    GpsdLink(const GpsdLink&) = delete;
    GpsdLink& operator=(const GpsdLink&) = delete;

    // Connects and asks for the sentences; returns once gpsd has answered.
    // GPS_OK; GPS_ERR_INVALID_PARAMETER, GPS_ERR_GPSD_UNREACHABLE,
    // GPS_ERR_GPSD_REFUSED or GPS_ERR_GPSD_PROTOCOL (see gps.h).
    uint32_t open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // As the serial port's read_or_wake without a time limit: waits until
    // gpsd sends or wake_fd turns readable, and sets count to the bytes of
    // sentences read (0 when a read brought none). 0, or -1 once the
    // connection is gone or the stream is not gpsd's; failure() then says
    // which.
    int read_or_wake(char* buf, size_t size, unsigned long& count, int wake_fd);
    uint32_t failure() const { return failure_; }

    // Sentences kept from before gpsd's answer, at most: a few epochs of a
    // receiver reporting every constellation (about 2 KiB each).
    static constexpr size_t kEarlyMax = 8192;

private:
    uint32_t connect_to(const GpsdAddress& address, long deadline_ms);
    uint32_t await_answer(long deadline_ms);
    // Keeps sentence bytes read before the session watches; past
    // kEarlyMax the oldest whole lines make room.
    void keep_early(const char* bytes, size_t count);

    int fd_ = -1;
    GpsdReader reader_;
    uint32_t failure_ = 0;
    // Sentences that came before and with gpsd's answer, handed out by the
    // first reads. A server that sends sentences without ever answering
    // cannot make it grow.
    char early_[kEarlyMax];
    size_t early_length_ = 0;
};

}  // namespace gps

#endif
