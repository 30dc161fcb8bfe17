// SPDX-License-Identifier: MIT
// MORASerialPortThread: the line link to the system controller on
// /dev/ttyS0. Its thread alone reads and writes the device: it writes queued
// command lines, assembles received lines, hands the reply to a waiting
// exchange and notice lines ("[...") to the notice callback.
#ifndef MORA_AT_LINK_H
#define MORA_AT_LINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "os_event.h"
#include "os_mutex.h"
#include "os_thread.h"
#include "serial_port.h"
#include "wake_fd.h"

class MORASerialPortThread : private OSThread {
public:
    typedef void (*callback_t)(void* context, char* line, int length);

    static constexpr const char* kDevicePath = "/dev/ttyS0";
    static constexpr unsigned long kBaud = 115200;
    static constexpr int kLineSize = 32;  // line and reply buffers, with their terminator
    static constexpr int kTxSize = 64;    // command bytes that may wait to be written
    static constexpr int kRxSize = 32;    // bytes read from the device at once

    MORASerialPortThread();
    ~MORASerialPortThread() override;

    // MORA_OK, MORA_ERR_ALREADY_INITIALIZED, MORA_ERR_OPEN_FAILED.
    int open();
    void close();
    // Starts the reader thread when opened; stops and joins it when running.
    int start();
    int stop();

    // Appends a command line to the transmit buffer and wakes the reader
    // thread to write it. A reply that arrived for an earlier command and was
    // never collected is forgotten first, and one still owed to an exchange
    // that timed out is waited for (kLateReplyMs). MORA_ERR_BUSY (nothing
    // queued) when the buffer would exceed 64 bytes.
    int send_command(char* text, int length);
    // Whether an exchange timed out and its reply may still come; and the
    // wait until it came (and was dropped) or can no longer come. Exchanges
    // wait before they take the command lock, so that one time-out does not
    // keep the lock from every other caller meanwhile.
    bool owes_reply();
    void wait_for_owed_reply();
    // No reply is owed any more (a late one is then taken as the next
    // command's).
    void forget_owed_reply();
    // Waits for the reply to the command last queued; copies it (without a
    // terminator) and its length. MORA_ERR_TIMEOUT: no reply came in time, and
    // one that comes later is dropped rather than kept for the next command.
    int wait_result(char* reply, int& length, unsigned long timeout_ms);

    // How long after a time-out the reply may still come. A command sent
    // meanwhile would take that reply for its own (a reply names no
    // command), so send_command() first waits for the late reply to be
    // dropped, at most this long after the time-out.
    static constexpr unsigned long kLateReplyMs = 500;

    int set_optional_callback(void* context, callback_t callback);
    int clear_optional_callback();
    int enable_optional_callback();
    int disable_optional_callback();

    // Next received byte: MORA_OK, MORA_ERR_NO_DATA when the wait ended
    // without one, or the port's error.
    int readbyte(char& byte);
    void routine(void*) override;

    std::atomic<bool> opened;
    std::atomic<bool> running;
    // Guarded by tx_lock: a command has been written and its reply is due.
    bool awaiting_reply;
    // Guarded by owed_mutex (taken after tx_lock, never before it): an
    // exchange timed out and its reply may still come, until owed_until;
    // owed_changed is notified when it came and was dropped.
    bool reply_owed;
    std::chrono::steady_clock::time_point owed_until;
    std::mutex owed_mutex;
    std::condition_variable owed_changed;
    OSMutex tx_lock;
    SerialPort port;
    OSEvent reply_event;
    unsigned int rx_count;
    unsigned int rx_fill;
    unsigned int rx_position;
    char rx_buffer[kRxSize];
    char tx_buffer[kTxSize];
    int tx_length;  // guarded by tx_lock
    char line_buffer[kLineSize];
    int line_length;
    char reply_buffer[kLineSize];
    int reply_length;  // guarded by tx_lock
    bool callback_enabled;
    OSMutex callback_lock;
    callback_t callback;
    void* callback_context;

private:
    enum class Parse { idle, reply, notice };
    void flush_tx();
    void take_byte(char byte);
    void end_line();
    void deliver_reply();
    void deliver_notice();
    void wait_for_wake(unsigned long ms);

    Parse state;
    // The line being assembled began before the last command was written, so
    // it cannot be that command's reply.
    bool line_predates_command;
    // Ends the reader's wait for input: woken when a command is queued and
    // when the thread is stopped, so an idle link can sleep long without
    // delaying either.
    WakeFd wakeup;
};

#endif
