// SPDX-License-Identifier: MIT
// Session operations of the serial commander and the two request services
// every operation is built on.
#include <cstdio>
#include <cstring>

#include "serial_port_commander.h"

// The controller restarts only when the reset type is followed by this
// three-byte confirmation code, so that a corrupted frame cannot reset it.
const unsigned char TELKSerialPortThread::reset_request[4] = {0x11, 0x52, 0x53, 0x54};

namespace {

constexpr unsigned long kTimeoutMs = 1000;
constexpr int kReplyCapacity = 64;
constexpr int kMaxPath = 255;

constexpr unsigned char kModeQuery = 0xF9;
constexpr unsigned char kModeReply = 0xF2;  // also the type of the mode write
constexpr unsigned char kVersionQuery = 0xF1;
constexpr unsigned char kVersionReply = 0xF8;  // major, minor

// The mode query's answer: three mode bytes.
const ReplyMatch kModeAnswer = {kModeReply, -1, -1, 4};
const ReplyMatch kVersionAnswer = {kVersionReply, -1, -1, 3};

// Mode byte of a CAN channel: protocol * 2 + 1 when written, protocol in the
// upper bits when read.
unsigned char can_mode_byte(telk_mode mode) { return (unsigned char)(unsigned(mode) * 2 + 1); }

// A CAN mode byte names a protocol in its upper bits (bit 0 is ignored);
// the J1708 byte is 0 (J1708) or 1 (J1587). False for a byte that names no
// mode of the enumeration.
bool read_can_mode(unsigned char byte, telk_mode* out) {
    if (byte > 5)
        return false;
    *out = telk_mode(byte >> 1);
    return true;
}

bool read_j1708_mode(unsigned char byte, telk_mode* out) {
    if (byte > 1)
        return false;
    *out = byte == 0 ? TELK_MODE_J1708 : TELK_MODE_J1587;
    return true;
}

}  // namespace

TELKSerialPortCommander::TELKSerialPortCommander() = default;

TELKSerialPortCommander::~TELKSerialPortCommander() {
    if (initialized)
        deinit();
}

int TELKSerialPortCommander::create_cmd(unsigned char* frame, unsigned char* payload, int length) {
    return wire::encode_frame(frame, payload, length);
}

// Encodes a request and appends it to the transmit queue. The caller holds
// the command lock.
static int queue_request(TELKSerialPortCommander& c, unsigned char* request, int length) {
    if (!request)
        return TELK_ERR_INVALID_PARAMETER;
    if (length < 1 || length > wire::kMaxPayload)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char frame[wire::max_frame_size(wire::kMaxPayload)];
    int n = c.create_cmd(frame, request, length);
    return c.link.send_command(frame, n);
}

int TELKSerialPortCommander::transactions(unsigned char* request, int request_length,
                                          unsigned char* reply, int reply_capacity,
                                          unsigned long timeout) {
    return transactions(request, request_length, reply, reply_capacity, timeout, ReplyMatch::any(),
                        nullptr);
}

int TELKSerialPortCommander::transactions(unsigned char* request, int request_length,
                                          unsigned char* reply, int reply_capacity,
                                          unsigned long timeout, const ReplyMatch& match,
                                          int* reply_length) {
    MutexGuard guard(*command_mutex, timeout);
    if (guard.timed_out)
        return TELK_ERR_BUSY;
    // There is no request identifier: the reply is known by its type (and
    // the channel it names). It is announced before the request goes out,
    // and anything else that arrives meanwhile is skipped.
    link.expect_reply(match);
    int rc = queue_request(*this, request, request_length);
    if (rc != TELK_OK) {
        link.discard_reply();
        return rc;
    }
    int n = reply_capacity;
    rc = link.wait_result(reply, n, timeout);
    if (reply_length)
        *reply_length = n;
    return rc;
}

int TELKSerialPortCommander::send(unsigned char* request, int request_length, unsigned long timeout) {
    MutexGuard guard(*command_mutex, timeout);
    if (guard.timed_out)
        return TELK_ERR_SEND_BUSY;
    return queue_request(*this, request, request_length);
}

int TELKSerialPortCommander::init(char* path) {
    if (!path)
        return TELK_ERR_INVALID_PARAMETER;
    // The link keeps the path for reopening; a longer one would be cut.
    if (strnlen(path, kMaxPath + 1) > kMaxPath)
        return TELK_ERR_OUT_OF_RANGE;
    {
        MutexGuard guard(*command_mutex, kTimeoutMs);
        if (guard.timed_out)
            return TELK_ERR_BUSY;
        if (initialized)
            return TELK_ERR_ALREADY_INITIALIZED;
        int rc = link.open(path);
        if (rc != TELK_OK)
            return rc;
        link.start();
        link.set_rx_callback(this, telk_rx_callback, telk_rx_batch_end);
        initialized = true;
    }

    // Mode handshake: every CAN channel must have bit 0 of its mode byte set.
    unsigned char query = kModeQuery;
    unsigned char reply[kReplyCapacity] = {};
    int rc = transactions(&query, 1, reply, sizeof reply, kTimeoutMs, kModeAnswer, nullptr);
    if (rc != TELK_OK)
        return rc;
    unsigned char write[4] = {kModeReply, reply[1], reply[2], reply[3]};
    bool needed = false;
    for (int i = 1; i <= 2; ++i) {
        if ((write[i] & 1) == 0) {
            write[i] = (unsigned char)(write[i] + 1);
            needed = true;
        }
    }
    if (needed && (rc = send(write, sizeof write, kTimeoutMs)) != TELK_OK)
        return rc;
    // The modes in force from now on, until the application sets others: a
    // controller that rebooted gets them back.
    link.settings.keep(SettingsInForce::kModes, 0, write, sizeof write, -1);
    return TELK_OK;
}

int TELKSerialPortCommander::deinit() {
    // Proceeds without the lock when it stays busy: closing must not fail.
    MutexGuard guard(*command_mutex, kTimeoutMs);
    link.stop();
    link.close();
    link.clear_rx_callback();
    initialized = false;
    return TELK_OK;
}

int TELKSerialPortCommander::firwmare_get_version(char* version) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!version)
        return TELK_ERR_INVALID_PARAMETER;
    unsigned char query = kVersionQuery;
    unsigned char reply[kReplyCapacity] = {};
    int rc = transactions(&query, 1, reply, sizeof reply, kTimeoutMs, kVersionAnswer, nullptr);
    if (rc != TELK_OK)
        return rc;
    std::memset(version, 0, 16);
    std::snprintf(version, 16, "%d.%d", reply[1], reply[2]);
    return TELK_OK;
}

int TELKSerialPortCommander::firmware_reset() {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    // One reset at a time, and none in the middle of a request.
    MutexGuard guard(*command_mutex, kTimeoutMs);
    if (guard.timed_out)
        return TELK_ERR_BUSY;
    return link.reset();
}

int TELKSerialPortCommander::set_mode(telk_mode can0, telk_mode can1, telk_mode j1708, telk_mode) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (unsigned(can0) > TELK_MODE_OBD2 || unsigned(can1) > TELK_MODE_OBD2)
        return TELK_ERR_OUT_OF_RANGE;
    if (j1708 != TELK_MODE_J1708 && j1708 != TELK_MODE_J1587)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char write[4] = {kModeReply, can_mode_byte(can0), can_mode_byte(can1),
                              (unsigned char)(j1708 == TELK_MODE_J1587 ? 1 : 0)};
    int rc = send(write, sizeof write, kTimeoutMs);
    // The write has no answer: queued is as far as this side can know.
    if (rc == TELK_OK)
        link.settings.keep(SettingsInForce::kModes, 0, write, sizeof write, -1);
    return rc;
}

int TELKSerialPortCommander::get_mode(telk_mode* can0, telk_mode* can1, telk_mode* j1708, telk_mode*) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!can0 || !can1 || !j1708)
        return TELK_ERR_INVALID_PARAMETER;
    unsigned char query = kModeQuery;
    unsigned char reply[kReplyCapacity] = {};
    int rc = transactions(&query, 1, reply, sizeof reply, kTimeoutMs, kModeAnswer, nullptr);
    if (rc != TELK_OK)
        return rc;
    // A mode byte outside the enumeration is no answer the caller could
    // use: report it and write none of the three.
    telk_mode m0, m1, mj;
    if (!read_can_mode(reply[1], &m0) || !read_can_mode(reply[2], &m1) || !read_j1708_mode(reply[3], &mj))
        return TELK_ERR_UNEXPECTED_REPLY;
    *can0 = m0;
    *can1 = m1;
    *j1708 = mj;
    return TELK_OK;
}
