// SPDX-License-Identifier: MIT
// Receive side of the commander: the link thread hands every bus-message
// frame to telk_rx_callback, which turns it into the protocol's record and
// queues it; applications take records out with the *_read operations.
//
// A payload too short for its type's fixed part is dropped, and so is one
// carrying more data bytes than the record holds: a shortened copy would
// hand the application a message other than the one that arrived.
#include <cstring>
#include <new>

#include "request.h"
#include "serial_port_commander.h"

using telkreq::get_be16;
using telkreq::get_be24;
using telkreq::get_be32;

namespace {

// Number of data bytes behind a fixed part of `fixed` bytes, or -1 when the
// payload is shorter than the fixed part or its data do not fit `room`.
int data_count(int length, int fixed, size_t room) {
    int count = length - fixed;
    if (count < 0 || static_cast<size_t>(count) > room)
        return -1;
    return count;
}

// 0x15 data frame: channel, identifier (4), data.
// 0x5E remote frame: channel, remote flag, identifier (4), data.
// Bit 31 of the identifier marks a 29-bit identifier.
bool decode_can(const unsigned char* p, int length, telk_can_message_t& m) {
    const bool remote_type = p[0] == 0x5E;
    const int id_at = remote_type ? 3 : 2;
    const int fixed = id_at + 4;
    int count = data_count(length, fixed, sizeof m.data);
    if (count < 0)
        return false;
    m.channel = p[1];
    m.remote = (remote_type && p[2] != 0) ? 1 : 0;
    uint32_t id = get_be32(p + id_at);
    m.extended = static_cast<uint8_t>(id >> 31);
    m.id = id & 0x7FFFFFFFu;
    m.length = static_cast<int8_t>(count);
    std::memcpy(m.data, p + fixed, count);
    return true;
}

// 0x06: channel, PGN (3), destination, source, priority, data.
bool decode_j1939(const unsigned char* p, int length, telk_j1939_message_t& m) {
    int count = data_count(length, 8, sizeof m.data);
    if (count < 0)
        return false;
    m.channel = p[1];
    m.pgn = get_be24(p + 2);
    m.destination = p[5];
    m.source = p[6];
    m.priority = p[7];
    m.length = count;
    std::memcpy(m.data, p + 8, count);
    return true;
}

// 0x2B: channel, target, source, priority, format, data.
bool decode_obd2(const unsigned char* p, int length, telk_obd2_message_t& m) {
    int count = data_count(length, 6, sizeof m.data);
    if (count < 0)
        return false;
    m.channel = p[1];
    m.target = p[2];
    m.source = p[3];
    m.priority = p[4];
    m.format = p[5];
    m.length = count;
    std::memcpy(m.data, p + 6, count);
    return true;
}

// 0x16: port, MID and data bytes. Received messages carry priority 0.
bool decode_j1708(const unsigned char* p, int length, telk_j1708_message_t& m) {
    int count = data_count(length, 2, sizeof m.data);
    if (count < 0)
        return false;
    m.channel = p[1];
    m.length = count;
    std::memcpy(m.data, p + 2, count);
    return true;
}

// 0x09: port, PID (2), data bytes. Received messages carry priority 0.
bool decode_j1587(const unsigned char* p, int length, telk_j1587_message_t& m) {
    int count = data_count(length, 4, sizeof m.data);
    if (count < 0)
        return false;
    m.channel = p[1];
    m.pid = get_be16(p + 2);
    m.length = count;
    std::memcpy(m.data, p + 4, count);
    return true;
}

// Decodes into an all-zero record (so padding and unused data bytes never
// carry stale memory) and queues it when the payload was well-formed.
template <typename T, unsigned N>
void deliver(RXFIFO<T, N>& queue, const unsigned char* payload, int length,
             bool (*decode)(const unsigned char*, int, T&)) {
    T record;
    std::memset(&record, 0, sizeof record);
    if (decode(payload, length, record))
        queue.write(record);
}

template <typename T, unsigned N>
int read_queue(const TELKSerialPortCommander& c, RXFIFO<T, N>& queue, T* out) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!out)
        return TELK_ERR_INVALID_PARAMETER;
    return queue.take(out) ? TELK_OK : TELK_ERR_QUEUE_EMPTY;
}

template <typename T, unsigned N>
int install_event(const TELKSerialPortCommander& c, RXFIFO<T, N>& queue, void* handle) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!handle)
        return TELK_ERR_INVALID_PARAMETER;
    try {
        queue.set_event(handle);
    } catch (const std::bad_alloc&) {
        return TELK_ERR_BUSY;  // out of memory: the installed handle stays
    }
    return TELK_OK;
}

}  // namespace

void TELKSerialPortCommander::telk_rx_callback(void* context, unsigned char* payload, int length) {
    auto* c = static_cast<TELKSerialPortCommander*>(context);
    if (!c || !payload || length < 1)
        return;
    MutexGuard guard(c->rx_mutex);
    switch (payload[0]) {
    case 0x15:
    case 0x5E:
        deliver(c->can_rx, payload, length, decode_can);
        break;
    case 0x06:
        deliver(c->j1939_rx, payload, length, decode_j1939);
        break;
    case 0x2B:
        deliver(c->obd2_rx, payload, length, decode_obd2);
        break;
    case 0x16:
        deliver(c->j1708_rx, payload, length, decode_j1708);
        break;
    case 0x09:
        deliver(c->j1587_rx, payload, length, decode_j1587);
        break;
    default:
        break;
    }
}

void TELKSerialPortCommander::telk_rx_batch_end(void* context) {
    auto* c = static_cast<TELKSerialPortCommander*>(context);
    if (!c)
        return;
    c->can_rx.signal();
    c->j1939_rx.signal();
    c->obd2_rx.signal();
    c->j1708_rx.signal();
    c->j1587_rx.signal();
}

int TELKSerialPortCommander::can_read(telk_can_message_t* m) { return read_queue(*this, can_rx, m); }
int TELKSerialPortCommander::j1939_read(telk_j1939_message_t* m) { return read_queue(*this, j1939_rx, m); }
int TELKSerialPortCommander::obd2_read(telk_obd2_message_t* m) { return read_queue(*this, obd2_rx, m); }
int TELKSerialPortCommander::j1708_read(telk_j1708_message_t* m) { return read_queue(*this, j1708_rx, m); }
int TELKSerialPortCommander::j1587_read(telk_j1587_message_t* m) { return read_queue(*this, j1587_rx, m); }

int TELKSerialPortCommander::can_set_event(void* h) { return install_event(*this, can_rx, h); }
int TELKSerialPortCommander::j1939_set_event(void* h) { return install_event(*this, j1939_rx, h); }
int TELKSerialPortCommander::obd2_set_event(void* h) { return install_event(*this, obd2_rx, h); }
int TELKSerialPortCommander::j1708_set_event(void* h) { return install_event(*this, j1708_rx, h); }
int TELKSerialPortCommander::j1587_set_event(void* h) { return install_event(*this, j1587_rx, h); }
