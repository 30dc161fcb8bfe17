// SPDX-License-Identifier: MIT
// telksig: vehicle signals offline, on the signals library.
//
//   telksig decode [-j] [--j1939] [--dbc FILE]... LOG|-
//   telksig show [--j1939] [DBC]...
//   telksig encode [--j1939] [--dbc FILE]... [DBC] MESSAGE NAME=VALUE...
//
// decode reads a candump log (or telkdump's lines) and prints each frame a
// message matches, followed by its signals (sigtext.h), or with -j one JSON
// object per frame. show lists messages and signals, encode prints the
// frame of a message in cansend notation for telksend. Exit status: 0 done,
// 1 mistakes in a DBC file (as the library reports them) or a failure,
// 2 bad command line.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "candump.h"
#include "sigtext.h"
#include "telkmsg.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that error text never mixes with decoded output.
void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: telksig decode [-j] [--j1939] [--dbc FILE]... LOG|-\n"
                 "       telksig show [--j1939] [DBC]...\n"
                 "       telksig encode [--j1939] [--dbc FILE]... [DBC] MESSAGE NAME=VALUE...\n"
                 "Decode, list and encode vehicle signals with DBC files and the kit's J1939\n"
                 "catalogue.\n"
                 "\n"
                 "  decode       print each frame of a candump log (- for standard input) that a\n"
                 "               message matches, followed by its signals\n"
                 "  show         list the messages and signals (layout, scaling, unit)\n"
                 "  encode       print the frame of MESSAGE with the given signal values as\n"
                 "               ID#DATA (signals not given: 0, in J1939 groups not available)\n"
                 "  -j, --json   decode: one JSON object per frame\n"
                 "  --j1939      use the kit's J1939 catalogue (share/telematics-kit/j1939.dbc\n"
                 "               of the installation, or $TELKSIG_J1939_DBC)\n"
                 "  --dbc FILE   use FILE (repeatable; a later file's message replaces an\n"
                 "               earlier one's)\n"
                 "  -h, --help   this text\n"
                 "\n"
                 "Exit status: 0 done, 1 mistakes in a DBC file or a failure, 2 bad command line.\n");
}

// One set of options serves all three commands. json is read by decode alone; show and encode
// accept -j and ignore it.
struct Options {
    bool json = false;
    bool j1939 = false;
    // Kept in command line order, which matters because a later file's message replaces an earlier
    // one's.
    std::vector<std::string> dbc;
    // What is left after the options: the log for decode, DBC files for show, and the optional
    // DBC, the message and the assignments for encode.
    std::vector<std::string> args;
};

// Prints each frame of the log a message matches.
int decode(const Options& o) {
    if (o.args.size() != 1) {
        usage(stderr);
        return 2;
    }
    if (!o.j1939 && o.dbc.empty()) {
        std::fprintf(stderr, "telksig: decode needs --j1939 or --dbc FILE\n");
        return 2;
    }
    telksig_db* db = sigtext::load("telksig", o.j1939, o.dbc);
    if (!db) return 1;
    std::ifstream file;
    // in points at standard input or at file. file is declared outside the if so that it outlives
    // the block that opens it.
    std::istream* in = &std::cin;
    if (o.args[0] != "-") {
        file.open(o.args[0]);
        if (!file) {
            std::fprintf(stderr, "telksig: %s: %s\n", o.args[0].c_str(), std::strerror(errno));
            // The database is released by hand, so each return after a successful load has to free
            // it first.
            telksig_db_free(db);
            return 1;
        }
        in = &file;
    }
    std::string line;
    // d and out are declared outside the loop and refilled for each frame; the parse results
    // inside it start fresh with each line.
    sigtext::Decoded d;
    std::string out;
    while (std::getline(*in, line)) {
        sigtext::Frame f;
        std::string channel;
        candump::Timestamp t;
        uint32_t id = 0;
        candump::Entry e;
        telkmsg::Record r;
        // candump lines keep their interface's name; telkdump's J1939 lines
        // name the channel.
        if (candump::parse_line(line, &e)) {
            // A remote frame requests data and carries none, so there are no signals to decode.
            if (e.frame.remote) continue;
            f = {e.frame.id, e.frame.extended, e.frame.length, e.frame.data};
            channel = e.ifname;
            t = e.time;
        } else if (!telkmsg::parse_line(line, &r, &t) || !sigtext::frame_of(r, &f, &channel)) {
            continue;
        }
        id = f.id;
        if (!sigtext::decode(db, f, &d)) continue;
        // The text form repeats the log line as it was read and puts the signals below it; the
        // JSON object stands alone and so gets the time, channel and id passed in.
        out = o.json ? sigtext::json(d, t, channel, id) : line + "\n" + sigtext::readable(d);
        out += '\n';
        // A failed write ends the loop early instead of reading the rest of the log; the check
        // after the loop then reports it through ferror.
        if (std::fputs(out.c_str(), stdout) == EOF) break;
    }
    telksig_db_free(db);
    // Output is buffered, so a full disk may show up only at this flush. ferror also catches an
    // error left by an earlier write.
    if (std::fflush(stdout) == EOF || std::ferror(stdout)) {
        std::fprintf(stderr, "telksig: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// The order of the names has to match the library's numbering of kinds. The mask keeps the index
// within the four entries: 2 gives "float", while 5 would wrap to 1, "signed".
const char* kind_name(int kind) {
    static const char* names[] = {"unsigned", "signed", "float", "double"};
    return names[kind & 3];
}

int show(const Options& o) {
    std::vector<std::string> files = o.dbc;
    // Operands go after the --dbc files, so on a clash the message from the operand's file wins.
    files.insert(files.end(), o.args.begin(), o.args.end());
    if (!o.j1939 && files.empty()) {
        usage(stderr);
        return 2;
    }
    telksig_db* db = sigtext::load("telksig", o.j1939, files);
    if (!db) return 1;
    for (size_t i = 0; i < telksig_db_message_count(db); ++i) {
        const telksig_message* m = telksig_db_message(db, i);
        std::printf("%s %s %u bytes", telksig_message_name(m),
                    sigtext::id_text(telksig_message_id(m), telksig_message_extended(m)).c_str(),
                    telksig_message_length(m));
        if (telksig_message_is_j1939(m)) std::printf(", J1939 PGN %u", telksig_message_pgn(m));
        std::printf("\n");
        for (size_t k = 0; k < telksig_message_signal_count(m); ++k) {
            const telksig_signal* s = telksig_message_signal(m, k);
            telksig_layout l;
            telksig_signal_layout(s, &l);
            std::printf("  %s: start %u length %u %s %s factor %s offset %s", telksig_signal_name(s), l.start, l.length,
                        l.byte_order == TELKSIG_LITTLE_ENDIAN ? "little-endian" : "big-endian", kind_name(l.kind),
                        sigtext::shortest(l.factor).c_str(), sigtext::shortest(l.offset).c_str());
            // Minimum and maximum both 0 count as no range given; 0 and 250 print as [0, 250].
            if (l.minimum != 0 || l.maximum != 0)
                std::printf(" [%s, %s]", sigtext::shortest(l.minimum).c_str(), sigtext::shortest(l.maximum).c_str());
            if (*telksig_signal_unit(s)) std::printf(" %s", telksig_signal_unit(s));
            if (l.multiplexor) std::printf(", multiplexor");
            // The pointer is null for a signal that doesn't depend on a multiplexor, and then
            // nothing is added.
            if (const telksig_signal* p = telksig_signal_multiplexor(s))
                std::printf(", sent for some values of %s", telksig_signal_name(p));
            for (const char* a : {"SPN", "VSS"}) {
                // An attribute that is absent, empty or "0" is left out of the line.
                const char* v = telksig_signal_attribute(s, a);
                if (v && *v && std::strcmp(v, "0") != 0) std::printf(", %s %s", a, v);
            }
            std::printf("\n");
            for (size_t j = 0; j < telksig_signal_description_count(s); ++j) {
                int64_t raw = 0;
                const char* text = telksig_signal_description(s, j, &raw);
                // int64_t is long on some platforms and long long on others; the cast makes it fit
                // %lld on both.
                std::printf("    %lld: %s\n", static_cast<long long>(raw), text);
            }
        }
    }
    telksig_db_free(db);
    return std::fflush(stdout) == EOF ? 1 : 0;
}

int encode(const Options& o) {
    // [DBC] MESSAGE NAME=VALUE...: the names before the first assignment.
    size_t plain = 0;
    while (plain < o.args.size() && o.args[plain].find('=') == std::string::npos) ++plain;
    // With "a.dbc Msg X=1" plain is 2, with "Msg X=1" it is 1. A message without assignments is
    // accepted too.
    if (plain < 1 || plain > 2) {
        usage(stderr);
        return 2;
    }
    std::vector<std::string> files = o.dbc;
    if (plain == 2) files.push_back(o.args[0]);
    if (!o.j1939 && files.empty()) {
        usage(stderr);
        return 2;
    }
    telksig_db* db = sigtext::load("telksig", o.j1939, files);
    if (!db) return 1;
    // Takes everything from the first assignment on, so a later word without '=' also lands here
    // and is left to sigtext::encode.
    std::vector<std::string> assignments(o.args.begin() + static_cast<long>(plain), o.args.end());
    std::vector<uint8_t> data;
    const telksig_message* m = nullptr;
    std::string error;
    // The message is the last plain name, so plain - 1 finds it with or without a DBC file in
    // front. m is used only on success and before the database is freed.
    bool ok = sigtext::encode(db, o.args[plain - 1], assignments, &data, &m, &error);
    if (ok)
        std::printf("%s\n", sigtext::frame_text(telksig_message_id(m), telksig_message_extended(m), data).c_str());
    else
        std::fprintf(stderr, "telksig: %s\n", error.c_str());
    telksig_db_free(db);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    Options o;
    // J and d are missing from the short option string, so --j1939 and --dbc have only their long
    // forms. The empty last entry ends the table for getopt_long.
    static const option long_options[] = {{"json", no_argument, nullptr, 'j'},
                                          {"j1939", no_argument, nullptr, 'J'},
                                          {"dbc", required_argument, nullptr, 'd'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {}};
    // Parsing starts behind the command word in argv[1], which would otherwise be taken for an
    // operand.
    optind = 2;
    int opt;
    while ((opt = getopt_long(argc, argv, "jh", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'j': o.json = true; break;
        case 'J': o.j1939 = true; break;
        case 'd': o.dbc.push_back(optarg); break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // optind now stands at the first operand; a lone "-" counts as one, which is how decode gets
    // standard input.
    o.args.assign(argv + optind, argv + argc);
    if (command == "decode") return decode(o);
    if (command == "show") return show(o);
    if (command == "encode") return encode(o);
    // Reached only after the options have parsed, so a bad option is reported before an unknown
    // command.
    std::fprintf(stderr, "telksig: unknown command '%s'\n", command.c_str());
    usage(stderr);
    return 2;
}
