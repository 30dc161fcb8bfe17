// SPDX-License-Identifier: MIT
// TELKSerialPortThread: the link to the vehicle-bus controller. Its thread
// alone reads and writes the serial device: it writes queued frames, decodes
// received ones, hands replies to the waiting request and bus messages to the
// receive callback, and brings the line up again after a failure or when the
// controller stopped answering (it rebooted): the opening sequence on the
// same device, then every setting the application made, before any traffic
// is delivered again.
#ifndef TELK_SERIAL_PORT_THREAD_H
#define TELK_SERIAL_PORT_THREAD_H

#include <atomic>
#include <mutex>

#include "frame.h"
#include "settings_in_force.h"
#include "telk.h"
#include "os_event.h"
#include "os_mutex.h"
#include "os_thread.h"
#include "serial_port.h"
#include "wake_fd.h"

// What the answer to a request looks like. The link keeps a reply only while
// a request waits for it and only when it matches; any other reply (a late
// answer to an earlier request, an unasked-for one, one for the other
// channel) is dropped and the wait goes on.
struct ReplyMatch {
    int type;          // expected reply type; -1: any reply
    int refusal_type;  // another type taken as the controller's refusal; -1: none
    int channel;       // byte 1 must name this channel; -1: the reply names none
    int min_length;    // a shorter reply of `type` does not answer the request

    static ReplyMatch any() { return {-1, -1, -1, 0}; }
    // A reply of the expected type (or the refusal type) for the channel.
    bool accepts(const unsigned char* payload, int length) const;
    // An accepted reply too short for its layout.
    bool too_short(const unsigned char* payload, int length) const;
};

class TELKSerialPortThread : public OSThread {
public:
    typedef void (*rx_callback_t)(void* context, unsigned char* payload, int length);
    typedef void (*rx_batch_end_t)(void* context);

    TELKSerialPortThread();
    ~TELKSerialPortThread() override;

    // Opening sequence: open at 460800 baud, line-rate switch, reopen at
    // 921600 baud, start message. Each opening takes the device's exclusive
    // lock before it sets the line. TELK_OK, TELK_ERR_ALREADY_INITIALIZED,
    // TELK_ERR_PORT_OPEN, or TELK_ERR_BUSY when another program's session
    // holds the device (then nothing was sent and its line settings were
    // left as they were). The path is kept: every later opening goes to the
    // same device only (SerialPort::reopen).
    int open(char* path);
    void close();
    int start();
    int stop();
    // Controller reset, carried out by the link thread, which alone writes
    // the port: it writes the reset request, waits for the controller to
    // restart, runs the opening sequence again and puts the settings in
    // force again. Waits for the outcome: TELK_OK; TELK_ERR_PORT_OPEN when
    // the request could not be written or the device not reopened (the
    // link thread then goes on reopening it every 1.2 s, as after any port
    // failure), or the link stopped meanwhile; TELK_ERR_BUSY when the
    // transmit queue is full; TELK_ERR_TIMEOUT when the controller did not
    // answer after its restart (the link goes on trying) or the link thread
    // did not report in time. The caller holds the command lock.
    int reset();
    // Payload of the reset request (type byte and confirmation code).
    static const unsigned char reset_request[4];
    // stop, the opening sequence on the same device again, start (the
    // operations use neither of these two).
    int reconnect_serialport();
    int disconnect_serialport();
    // Appends an encoded frame to the transmit queue; TELK_ERR_BUSY (nothing
    // queued) when it would not fit.
    int send_command(unsigned char* frame, int length);
    // Announces the reply the next wait_result waits for; called before the
    // request is queued, so its answer cannot arrive unannounced.
    void expect_reply(const ReplyMatch& match);
    // Waits for the announced reply; copies at most length bytes and sets
    // length to the bytes copied. TELK_OK, TELK_ERR_TIMEOUT, or
    // TELK_ERR_UNEXPECTED_REPLY for a reply too short for its layout.
    int wait_result(unsigned char* reply, int& length, unsigned long timeout);
    // Stops waiting: replies that arrive from now on are dropped.
    void discard_reply();
    // `callback` receives each bus message; `batch_end`, if given, is called
    // after the messages decoded from one read of the device were delivered
    // (outside callback_mutex), to announce them together.
    int set_rx_callback(void* context, rx_callback_t callback, rx_batch_end_t batch_end = nullptr);
    int clear_rx_callback();
    int readbyte(unsigned char& byte);
    void routine(void*) override;

    // What the application put in force, for the link to put back.
    SettingsInForce settings;

    std::atomic<bool> opened;
    std::atomic<bool> running;
    OSMutex tx_mutex;
    char path[256];
    SerialPort port;
    OSEvent reply_event;
    unsigned char reply_buffer[wire::kMaxPayload];
    int reply_length;
    unsigned char tx_buffer[512];
    std::atomic<int> tx_length;
    OSMutex callback_mutex;
    rx_callback_t rx_callback;
    rx_batch_end_t rx_batch_end;
    void* rx_context;

    // Serial read buffer of readbyte() (also refilled, without waiting, when
    // a full read may have left more behind). It lives as long as the link object
    // (one per session), so bytes still in it survive a restart or reopening
    // of the link and are handed out first.
    static constexpr int kReadChunk = 62;
    unsigned char recv_buffer[kReadChunk];
    unsigned long recv_index;
    unsigned long recv_size;

private:
    // Opens the port (the first time: open_device, later: the same device
    // again), takes its lock, then sets it to `rate` (dropping input that
    // waited from before): TELK_OK, TELK_ERR_PORT_OPEN, TELK_ERR_BUSY
    // (locked by another open descriptor; port closed again, untouched).
    int open_port(const char* device, unsigned long rate, bool first);
    // From the line-rate switch on, after open_port at the first rate.
    int opening_sequence();
    // The opening sequence on the device opened first, from the link thread.
    int reopen();
    void deliver(const unsigned char* payload, int length);
    void end_batch();
    // Writes the transmit queue; true when the reset request was among it.
    bool flush_tx(int* write_result);
    // Empties the transmit queue unwritten while the line is down; a reset
    // request among it is answered TELK_ERR_PORT_OPEN.
    void drop_queued();
    void finish_reset(int result);

    // The line is down: no frame is written or delivered until bring_up()
    // has reopened it, after `pause_ms`, and put the settings in force.
    void go_down(unsigned long pause_ms, bool after_reset);
    void bring_up();
    // Sends every kept setting, each answered request waiting for its
    // answer, and last a mode query, whose answer shows that the
    // controller took everything before it. What arrives meanwhile
    // predates the settings and is dropped. False when the controller did
    // not answer or the port failed.
    bool restore_settings();
    bool await_reply(int type);
    // True when no frame arrived for a while and none answered the mode
    // query written then either: the controller is gone silent (a reboot
    // leaves it waiting for the opening sequence). A listening session
    // makes no requests of its own, so the quiet line itself is asked.
    bool controller_silent();
    void note_frame();
    bool batch_pending = false;  // bus messages delivered since the last end_batch
    int batch_reads = 0;  // reads chained since the batch began
    bool input_drained();
    // After an announcement: rests a moment while the line is busy.
    void rest_if_busy();
    long long last_batch_us = 0;  // monotonic time of the last announcement
    long long batch_bytes = 0;    // bytes read since then
    static long long now_ms();
    int write_all(const unsigned char* data, int length);
    wire::FrameDecoder decoder;
    // Interrupts the link thread's wait for input: woken when a frame is
    // queued for sending and when the thread is stopped, so an idle link can
    // wait long without delaying either.
    WakeFd wakeup;
    // Orders storing a reply against copying it out, so a caller never copies
    // a reply while a newer one is being written; guards the two below.
    std::mutex reply_mutex;
    ReplyMatch awaited = ReplyMatch::any();
    bool awaiting = false;

    // Reset hand-over: the request is queued with reset_after_flush set
    // (both under tx_mutex); the link thread reports in reset_result and
    // signals reset_done.
    bool reset_after_flush = false;
    OSEvent reset_done;
    std::atomic<int> reset_result{TELK_OK};
    // Monotonic time of the last frame received, in milliseconds, and
    // whether frames came since it was last brought up to date (link thread
    // only).
    long long last_frame_ms = 0;
    bool frame_seen = false;

    // Link thread only: the line is down and waits `down_pause` before
    // the next attempt; a reset waits for the outcome of the first one.
    bool down = false;
    unsigned long down_pause = 0;
    bool reset_pending = false;
    long long probe_sent_ms = 0;  // the quiet line's mode query, 0: none out
};

#endif
