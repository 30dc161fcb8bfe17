// SPDX-License-Identifier: MIT
// telkdump: prints the traffic the vehicle-bus controller receives, one
// record per line in the dump format of telkmsg.h (CAN frames as candump log
// lines).
//
//   telkdump DEVICE [-m MODE[,MODE]] [-j j1708|j1587] [-b RATE[,RATE]] [-l]
//            [-f FILE] [-n COUNT] [-T MSECS] [-v] [--decode [--json] [--dbc FILE]...]
//
// With --decode, each CAN frame and J1939 group a message matches is
// followed by a line of its signals (sigtext.h): J1939 groups with the
// kit's J1939 catalogue and the --dbc files, CAN frames with the --dbc
// files; with --json only the decoded frames are written, as JSON objects.
//
// It sleeps on one condition variable that the library signals for every
// received record of any protocol, and stops on SIGINT or SIGTERM: the
// session is closed, the output flushed, and the exit status is 0.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings.h"
#include "sigtext.h"
#include "telk.h"
#include "telkmsg.h"

namespace {

struct Options {
    std::string device;
    std::vector<telk_mode> modes;      // per CAN channel; one value: both
    bool set_port_mode = false;
    telk_mode port_mode = TELK_MODE_J1708;
    std::vector<telk_can_speed> speeds; // per CAN channel; one value: both
    bool listen = false;
    std::string file;
    long count = 0;     // stop after this many records (0: never)
    long idle_ms = 0;   // stop after this long without traffic (0: never)
    bool verbose = false;
    bool decode = false;
    bool json = false;
    std::vector<std::string> dbc;
};

// Databases of --decode: J1939 groups, CAN frames.
struct Decoding {
    telksig_db* j1939 = nullptr;
    telksig_db* can = nullptr;
    sigtext::Decoded scratch;
    ~Decoding() {
        telksig_db_free(j1939);
        telksig_db_free(can);
    }
};

void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: telkdump DEVICE [options]\n"
                 "Print what the vehicle-bus controller on DEVICE receives, one record per\n"
                 "line, until SIGINT or SIGTERM.\n"
                 "\n"
                 "  -m MODE[,MODE]  protocol of CAN channels 0 and 1 (one value: both):\n"
                 "                  can, j1939 or obd2\n"
                 "  -j MODE         protocol of the J1708 port: j1708 or j1587\n"
                 "  -b RATE[,RATE]  bit rate of CAN channels 0 and 1 (one value: both), by name or\n"
                 "                  in bit/s: %s\n"
                 "  -l              listen only (no acknowledge); with -b or at the current rate\n"
                 "  -f FILE, -o FILE  write the lines to FILE instead of standard output\n"
                 "  -n COUNT        stop after COUNT records\n"
                 "  -T MSECS        stop after MSECS without traffic\n"
                 "  -v              report the settings and the start on standard error\n"
                 "  --decode        after each CAN frame and J1939 group a message matches, a\n"
                 "                  line of its signals: J1939 groups with the J1939 catalogue\n"
                 "                  and the --dbc files, CAN frames with the --dbc files\n"
                 "  --json          with --decode: only the decoded frames, one JSON object each\n"
                 "  --dbc FILE      DBC file to decode with (repeatable)\n"
                 "  -h, --help      this text\n"
                 "\n"
                 "Lines: (seconds.micros) canN ID#DATA for CAN frames (candump log format);\n"
                 "  (t) canN j1939 pgn=PGN src=SA dst=DA prio=P len=N data=HEX\n"
                 "  (t) canN obd2 fmt=FMT tgt=TA src=SA prio=P len=N data=HEX\n"
                 "  (t) port0 j1708 mid=MID len=N data=HEX   (data after the MID)\n"
                 "  (t) port0 j1587 pid=PID len=N data=HEX\n",
                 telkmsg::speed_names().c_str());
}

template <typename T>
bool parse_pair(const std::string& text, bool (*parse)(const std::string&, T*), std::vector<T>* out) {
    size_t comma = text.find(',');
    T a, b;
    if (comma == std::string::npos) {
        if (!parse(text, &a))
            return false;
        *out = {a};
        return true;
    }
    if (!parse(text.substr(0, comma), &a) || !parse(text.substr(comma + 1), &b))
        return false;
    *out = {a, b};
    return true;
}

bool parse_count(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || *text == '\0' || *end != '\0' || v < 0)
        return false;
    *out = v;
    return true;
}

// 0 parsed, 1 done (help), 2 usage error.
int parse_options(int argc, char** argv, Options* o) {
    enum { kDecode = 256, kJson, kDbc };
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {"decode", no_argument, nullptr, kDecode},
                                          {"json", no_argument, nullptr, kJson},
                                          {"dbc", required_argument, nullptr, kDbc},
                                          {}};
    int opt;
    while ((opt = getopt_long(argc, argv, "m:j:b:lf:o:n:T:vh", long_options, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 'm': ok = parse_pair<telk_mode>(optarg, telkmsg::parse_channel_mode, &o->modes); break;
        case 'j': ok = o->set_port_mode = telkmsg::parse_port_mode(optarg, &o->port_mode); break;
        case 'b': ok = parse_pair<telk_can_speed>(optarg, telkmsg::parse_speed, &o->speeds); break;
        case 'l': o->listen = true; break;
        case 'f':
        case 'o': o->file = optarg; break;
        case 'n': ok = parse_count(optarg, &o->count); break;
        case 'T': ok = parse_count(optarg, &o->idle_ms); break;
        case 'v': o->verbose = true; break;
        case kDecode: o->decode = true; break;
        case kJson: o->json = true; break;
        case kDbc: o->dbc.push_back(optarg); break;
        case 'h': usage(stdout); return 1;
        default: usage(stderr); return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "telkdump: bad value '%s' for -%c\n", optarg, opt);
            return 2;
        }
    }
    if (argc - optind != 1) {
        usage(stderr);
        return 2;
    }
    if ((o->json || !o->dbc.empty()) && !o->decode) {
        std::fprintf(stderr, "telkdump: --json and --dbc go with --decode\n");
        return 2;
    }
    o->device = argv[optind];
    return 0;
}

bool check(const char* function, int rc) {
    if (rc == TELK_OK)
        return true;
    std::fprintf(stderr, "%s fail. error code=0x%08x (%s)\n", function, static_cast<unsigned>(rc),
                 telkmsg::status_text(rc).c_str());
    return false;
}

// Channel ch's entry of a per-channel list: one value serves both.
template <typename T>
T for_channel(const std::vector<T>& v, int ch) {
    return v.size() == 1 ? v[0] : v[ch];
}

// Mode and bit-rate writes get no answer from the controller, so each
// setting is read back: that shows what the controller took, and the
// settings are in force before the first record is printed.
bool apply_modes(const Options& o) {
    if (o.modes.empty() && !o.set_port_mode)
        return true;
    telk_mode m[3];
    if (!check("telk_get_mode", telk_get_mode(&m[0], &m[1], &m[2])))
        return false;
    for (int ch = 0; ch < 2 && !o.modes.empty(); ++ch)
        m[ch] = for_channel(o.modes, ch);
    if (o.set_port_mode)
        m[2] = o.port_mode;
    telk_mode got[3];
    if (!check("telk_set_mode", telk_set_mode(m[0], m[1], m[2])) ||
        !check("telk_get_mode", telk_get_mode(&got[0], &got[1], &got[2])))
        return false;
    if (got[0] != m[0] || got[1] != m[1] || got[2] != m[2])
        std::fprintf(stderr, "telkdump: the controller kept other modes: ");
    else if (!o.verbose)
        return true;
    std::fprintf(stderr, "%scan0 %s, can1 %s, port0 %s\n", o.verbose ? "telkdump: modes " : "",
                 telkmsg::mode_name(got[0]), telkmsg::mode_name(got[1]), telkmsg::mode_name(got[2]));
    return true;
}

bool apply_speeds(const Options& o) {
    if (o.speeds.empty() && !o.listen)
        return true;
    for (unsigned char ch = 0; ch < 2; ++ch) {
        telk_can_speed speed, got;
        telk_can_bus_mode mode;
        if (!o.speeds.empty()) {
            speed = for_channel(o.speeds, ch);
        } else {
            // Listen mode at the rate the channel already has.
            if (!check("telk_can_get_speed", telk_can_get_speed(ch, &speed, &mode)))
                return false;
            if (speed == TELK_CAN_SPEED_UNKNOWN) {
                std::fprintf(stderr, "telkdump: can%u has a rate of its own; give it with -b\n", ch);
                return false;
            }
        }
        int rc = o.listen ? telk_can_set_speed_listen_mode(ch, speed) : telk_can_set_speed(ch, speed);
        if (!check(o.listen ? "telk_can_set_speed_listen_mode" : "telk_can_set_speed", rc) ||
            !check("telk_can_get_speed", telk_can_get_speed(ch, &got, &mode)))
            return false;
        // Rates set by a timing block read back as unknown.
        bool block = speed == TELK_CAN_SPEED_666K || speed == TELK_CAN_SPEED_615K;
        bool listening = mode == TELK_CAN_BUS_MODE_LISTEN;
        if ((got != speed && !(block && got == TELK_CAN_SPEED_UNKNOWN)) || listening != o.listen)
            std::fprintf(stderr, "telkdump: can%u reads back as %s%s\n", ch, telkmsg::speed_name(got),
                         listening ? " listen only" : "");
        else if (o.verbose)
            std::fprintf(stderr, "telkdump: can%u %s%s\n", ch, telkmsg::speed_name(speed),
                         o.listen ? " listen only" : "");
    }
    return true;
}

// The wake-up shared by the library (one broadcast per received record, on
// every queue) and the signal thread.
struct Wakeup {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    OSEventHandle handle{&cond, &mutex};
    bool stop = false;  // guarded by mutex

    Wakeup() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Wakeup() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
};

// Waits for SIGINT or SIGTERM (blocked in every thread) and asks the main
// loop to stop.
void* signal_thread(void* arg) {
    auto* w = static_cast<Wakeup*>(arg);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig;
    sigwait(&set, &sig);
    pthread_mutex_lock(&w->mutex);
    w->stop = true;
    pthread_cond_broadcast(&w->cond);
    pthread_mutex_unlock(&w->mutex);
    return nullptr;
}

// One receive queue: how to install the event and take one record.
struct Queue {
    const char* set_event_name;
    int (*set_event)(void*);
    int (*read)(telkmsg::Record*);
};

template <typename R, int (*Read)(R*)>
int read_into(telkmsg::Record* out) {
    R r;
    int rc = Read(&r);
    if (rc == TELK_OK)
        *out = r;
    return rc;
}

const Queue kQueues[] = {
    {"telk_can_set_event", telk_can_set_event, read_into<telk_can_message_t, telk_can_read>},
    {"telk_j1939_set_event", telk_j1939_set_event, read_into<telk_j1939_message_t, telk_j1939_read>},
    {"telk_obd2_set_event", telk_obd2_set_event, read_into<telk_obd2_message_t, telk_obd2_read>},
    {"telk_j1708_set_event", telk_j1708_set_event, read_into<telk_j1708_message_t, telk_j1708_read>},
    {"telk_j1587_set_event", telk_j1587_set_event, read_into<telk_j1587_message_t, telk_j1587_read>},
};

using Batch = std::vector<std::pair<telkmsg::Record, telkmsg::Timestamp>>;

// Takes what the queues hold, at most `limit` records per queue so that one
// busy bus does not starve the others. Called with the wake-up mutex held:
// a record stored after this finds a queue empty is signalled only once
// this thread waits again, so no wake-up is lost.
void take(Batch* batch, size_t limit) {
    batch->clear();
    for (const Queue& q : kQueues) {
        telkmsg::Record r;
        for (size_t n = 0; n < limit && q.read(&r) == TELK_OK; ++n)
            batch->emplace_back(r, telkmsg::now());
    }
}

timespec deadline_after(long ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Appends a record's line, and with --decode its signals' line (or, with
// --json, only the JSON object of a decoded one), to the batch's text.
void format(const Options& o, Decoding* dec, const telkmsg::Record& record, telkmsg::Timestamp stamp,
            std::string* text) {
    if (!o.json) {
        telkmsg::append_line(record, stamp, text);
        *text += '\n';
    }
    if (!o.decode) return;
    sigtext::Frame frame;
    std::string channel;  // only the JSON form names it
    if (!sigtext::frame_of(record, &frame, o.json ? &channel : nullptr)) return;
    const telksig_db* db = record.index() == 1 ? dec->j1939 : dec->can;
    if (!db || !sigtext::decode(db, frame, &dec->scratch)) return;
    if (o.json)
        *text += sigtext::json(dec->scratch, stamp, channel, frame.id);
    else
        sigtext::append_readable(dec->scratch, text);
    *text += '\n';
}

// The receive loop. Returns false when the output cannot be written.
bool dump(const Options& o, Decoding* dec, Wakeup& w, FILE* out) {
    Batch batch;
    std::string text;
    long written = 0;
    timespec idle_deadline = deadline_after(o.idle_ms);
    pthread_mutex_lock(&w.mutex);
    for (;;) {
        take(&batch, 256);
        if (batch.empty()) {
            if (w.stop)
                break;
            int rc = o.idle_ms > 0 ? pthread_cond_timedwait(&w.cond, &w.mutex, &idle_deadline)
                                   : pthread_cond_wait(&w.cond, &w.mutex);
            if (rc == ETIMEDOUT)
                break;
            continue;
        }
        // Write outside the lock: the library's link thread takes it to
        // signal each record and must not wait for the output.
        pthread_mutex_unlock(&w.mutex);
        // The batch's lines go out in one write: the text is built in one
        // buffer that keeps its capacity from batch to batch.
        bool done = false;
        text.clear();
        for (const auto& [record, stamp] : batch) {
            format(o, dec, record, stamp, &text);
            if (o.count > 0 && ++written == o.count) {
                done = true;
                break;
            }
        }
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size())
            return false;
        if (std::fflush(out) == EOF)
            return false;
        if (done)
            return true;
        idle_deadline = deadline_after(o.idle_ms);
        pthread_mutex_lock(&w.mutex);
        if (w.stop)
            break;
    }
    pthread_mutex_unlock(&w.mutex);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed)
        return parsed == 1 ? 0 : 2;

    // DBC mistakes end the program before the device is opened.
    Decoding dec;
    if (o.decode) {
        dec.j1939 = sigtext::load("telkdump", true, o.dbc);
        if (!dec.j1939) return 1;
        if (!o.dbc.empty() && !(dec.can = sigtext::load("telkdump", false, o.dbc))) return 1;
    }

    FILE* out = stdout;
    if (!o.file.empty() && !(out = std::fopen(o.file.c_str(), "w"))) {
        std::fprintf(stderr, "telkdump: %s: %s\n", o.file.c_str(), std::strerror(errno));
        return 1;
    }

    // Block the stop signals before any thread exists, so that the library's
    // link thread inherits the mask and only the signal thread takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, not a kill

    Wakeup w;
    pthread_t signals;
    pthread_create(&signals, nullptr, signal_thread, &w);

    int status = 1;
    int opened = telk_init(&o.device[0]);
    if (opened == TELK_ERR_BUSY)
        std::fprintf(stderr, "telkdump: %s: device in use by another program\n", o.device.c_str());
    else if (check("telk_init", opened)) {
        bool ready = apply_modes(o) && apply_speeds(o);
        for (const Queue& q : kQueues)
            ready = ready && check(q.set_event_name, q.set_event(&w.handle));
        if (ready) {
            std::fprintf(stderr, "telkdump: listening to %s\n", telkmsg::reached(o.device).c_str());
            if (dump(o, &dec, w, out))
                status = 0;
            else
                std::fprintf(stderr, "telkdump: write error: %s\n", std::strerror(errno));
        }
        telk_deinit();
    }

    // Release the signal thread if no signal came.
    pthread_mutex_lock(&w.mutex);
    bool signalled = w.stop;
    pthread_mutex_unlock(&w.mutex);
    if (!signalled)
        pthread_kill(signals, SIGTERM);
    pthread_join(signals, nullptr);

    if (std::fclose(out) == EOF && status == 0) {
        std::fprintf(stderr, "telkdump: write error: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
