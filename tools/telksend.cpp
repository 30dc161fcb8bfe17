// SPDX-License-Identifier: MIT
// telksend: sends one CAN frame, J1939, OBD-II, J1708 or J1587 message
// through the vehicle-bus controller.
//
//   telksend [-c CH] DEVICE FRAME
//   telksend [-c CH] --encode [--j1939] [--dbc FILE]... DEVICE MESSAGE NAME=VALUE...
//
// FRAME is in the send notation of telkmsg.h (cansend notation for CAN).
// With --encode the frame is the named message of the DBC files (or the
// J1939 catalogue) with the given signal values (sigtext.h): a J1939 group
// goes out as a J1939 message, anything else as a CAN frame.
// Exit status: 0 sent, 1 the library reported an error (printed with its
// code), 2 bad command line.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vector>

#include "settings.h"
#include "sigtext.h"
#include "telk.h"
#include "telkmsg.h"

namespace {

struct Options {
    bool encode = false;
    bool j1939 = false;
    std::vector<std::string> dbc;
    std::string message;
    std::vector<std::string> assignments;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: telksend [-c CH] DEVICE FRAME\n"
                 "       telksend [-c CH] --encode [--j1939] [--dbc FILE]... DEVICE MESSAGE NAME=VALUE...\n"
                 "Send one CAN frame or J1939, OBD-II, J1708 or J1587 message through the\n"
                 "vehicle-bus controller on DEVICE.\n"
                 "\n"
                 "  -c CH       CAN channel (0 or 1) when FRAME has no canN: prefix; default 0\n"
                 "  --encode    send MESSAGE of the DBC files with the given signal values (a\n"
                 "              value description may stand for its value; signals not given:\n"
                 "              0, in J1939 groups not available); J1939 groups go out as J1939\n"
                 "              messages to all (or a PDU1 group's destination), others as CAN\n"
                 "              frames\n"
                 "  --dbc FILE  with --encode: DBC file (repeatable)\n"
                 "  --j1939     with --encode: the J1939 catalogue\n"
                 "  -h, --help  this text\n"
                 "\n"
                 "FRAME:\n"
                 "  [canN:]ID#DATA            CAN data frame, 3-digit 11-bit or 8-digit 29-bit id\n"
                 "  [canN:]ID#R               CAN remote frame\n"
                 "  [canN:]j1939:PGN:SRC:DST:PRIO#DATA  J1939 message\n"
                 "  [canN:]obd2:FMT:TGT:SRC:PRIO#DATA   OBD-II message\n"
                 "  j1708:MID:PRIO#DATA       J1708 message, data after the MID\n"
                 "  j1587:PID:PRIO#DATA       J1587 message\n"
                 "Fields are hexadecimal, PRIO decimal, DATA hex byte pairs (dots allowed).\n"
                 "Examples: 123#1122, can1:18DB33F1#02010C, j1939:FEF1:00:FF:6#FFFF00.\n"
                 "\n"
                 "Exit status: 0 sent, 1 the library reported an error (or, with --encode, a\n"
                 "mistake in a DBC file or a value it refuses), 2 bad command line.\n");
}

int report(const char* function, int rc) {
    if (rc != TELK_OK)
        std::fprintf(stderr, "%s fail. error code=0x%08x (%s)\n", function, static_cast<unsigned>(rc),
                 telkmsg::status_text(rc).c_str());
    return rc;
}

// Sends the record through the write function of its protocol.
int write_record(telkmsg::Record& record) {
    struct Writer {
        const char* name;
        int (*write)(telkmsg::Record&);
    };
    static const Writer writers[] = {
        {"telk_can_write", [](telkmsg::Record& r) { return telk_can_write(&std::get<0>(r)); }},
        {"telk_j1939_write", [](telkmsg::Record& r) { return telk_j1939_write(&std::get<1>(r)); }},
        {"telk_obd2_write", [](telkmsg::Record& r) { return telk_obd2_write(&std::get<2>(r)); }},
        {"telk_j1708_write", [](telkmsg::Record& r) { return telk_j1708_write(&std::get<3>(r)); }},
        {"telk_j1587_write", [](telkmsg::Record& r) { return telk_j1587_write(&std::get<4>(r)); }},
    };
    const Writer& w = writers[record.index()];
    int rc = report(w.name, w.write(record));
    if (rc != TELK_OK || record.index() != 0)
        return rc;
    // A CAN write only queues the frame for the link thread, and closing the
    // session right away could discard it. The link writes its queue in
    // order, so a request answered by the controller means the frame has
    // gone out before it.
    char version[16];
    return report("telk_firmware_get_version", telk_firmware_get_version(version));
}

// The record of an encoded message: a J1939 group's PGN, priority and
// source from the DBC's identifier, or the CAN frame.
bool encoded_record(const Options& o, uint8_t channel, telkmsg::Record* record) {
    telksig_db* db = sigtext::load("telksend", o.j1939, o.dbc);
    if (!db)
        return false;
    std::vector<uint8_t> data;
    const telksig_message* m = nullptr;
    std::string error;
    bool ok = sigtext::encode(db, o.message, o.assignments, &data, &m, &error);
    if (!ok) {
        std::fprintf(stderr, "telksend: %s\n", error.c_str());
    } else if (telksig_message_is_j1939(m)) {
        uint32_t id = telksig_message_id(m);
        telk_j1939_message_t j{};
        j.channel = channel;
        j.pgn = telksig_message_pgn(m);
        j.priority = static_cast<uint8_t>((id >> 26) & 7);
        j.source = static_cast<uint8_t>(id);
        j.destination = ((j.pgn >> 8) & 0xFF) < 240 ? static_cast<uint8_t>(id >> 8) : 0xFF;
        j.length = static_cast<int32_t>(data.size());
        std::copy(data.begin(), data.end(), j.data);
        *record = j;
    } else if (data.size() > 8) {
        std::fprintf(stderr, "telksend: %s has %zu bytes: CAN frames carry at most 8\n", o.message.c_str(),
                     data.size());
        ok = false;
    } else {
        telk_can_message_t c{};
        c.channel = channel;
        c.id = telksig_message_id(m);
        c.extended = static_cast<uint8_t>(telksig_message_extended(m));
        c.length = static_cast<int8_t>(data.size());
        std::copy(data.begin(), data.end(), c.data);
        *record = c;
    }
    telksig_db_free(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int channel = 0;
    int opt;
    Options o;
    enum { kEncode = 256, kDbc, kJ1939 };
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {"encode", no_argument, nullptr, kEncode},
                                          {"dbc", required_argument, nullptr, kDbc},
                                          {"j1939", no_argument, nullptr, kJ1939},
                                          {}};
    while ((opt = getopt_long(argc, argv, "+c:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case kEncode: o.encode = true; break;
        case kDbc: o.dbc.push_back(optarg); break;
        case kJ1939: o.j1939 = true; break;
        case 'c':
            if (std::string(optarg) != "0" && std::string(optarg) != "1") {
                std::fprintf(stderr, "telksend: bad channel '%s'\n", optarg);
                return 2;
            }
            channel = optarg[0] - '0';
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (o.encode ? (argc - optind < 2 || (o.dbc.empty() && !o.j1939)) : (argc - optind != 2 || !o.dbc.empty() || o.j1939)) {
        usage(stderr);
        return 2;
    }
    std::string device = argv[optind];
    telkmsg::Record record;
    std::string error;
    if (o.encode) {
        o.message = argv[optind + 1];
        o.assignments.assign(argv + optind + 2, argv + argc);
        if (!encoded_record(o, static_cast<uint8_t>(channel), &record))
            return 1;
    } else if (!telkmsg::parse_send(argv[optind + 1], static_cast<uint8_t>(channel), &record, &error)) {
        std::fprintf(stderr, "telksend: %s\n", error.c_str());
        return 2;
    }

    int opened = telk_init(&device[0]);
    if (opened == TELK_ERR_BUSY) {
        std::fprintf(stderr, "telksend: %s: device in use by another program\n", device.c_str());
        return 1;
    }
    if (report("telk_init", opened) != TELK_OK)
        return 1;
    int rc = write_record(record);
    telk_deinit();
    if (rc == TELK_OK)
        std::fprintf(stderr, "telksend: sent to %s\n", telkmsg::reached(device).c_str());
    return rc == TELK_OK ? 0 : 1;
}
