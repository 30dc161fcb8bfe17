// SPDX-License-Identifier: MIT
// telkdump and telksend run as child processes against a simulated
// controller in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "candump.h"
#include "child_process.h"
#include "telk.h"
#include "telk_sim.h"
#include "telkmsg.h"

using telkmsg::Record;
using telksim::Bytes;
using telksim::CanFrame;

namespace {

// The output rate the line at path is set to, as any opener of it sees it;
// 0 when it cannot be read.
speed_t line_speed(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    termios tio;
    const speed_t speed = tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : 0;
    close(fd);
    return speed;
}

// A file name of its own for each test, removed at the end in any case.
struct TempFile {
    std::string path;
    explicit TempFile(const char* what) {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, the counter the objects
        // within one of them.
        path = "/tmp/telk-tools-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
    }
    // The result is ignored, so a file that was never created does no harm.
    ~TempFile() { unlink(path.c_str()); }
};

// A file that can't be opened gives an empty list, which lets a caller poll for a log before it
// exists. A last line without its newline counts as a line too.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

CanFrame can_frame(uint8_t ch, uint32_t id, bool ext, bool remote, Bytes data) {
    CanFrame f;
    f.channel = ch;
    f.id = id;
    f.extended = ext;
    f.remote = remote;
    f.data = std::move(data);
    return f;
}

// The record the library should deliver for a bus frame, used as the expected side of comparisons.
// f.data has to fit into m.data; the frames built here carry at most 8 bytes.
telk_can_message_t can_record(const CanFrame& f) {
    telk_can_message_t m{};
    m.channel = f.channel;
    m.id = f.id;
    m.extended = f.extended;
    m.remote = f.remote;
    m.length = static_cast<int8_t>(f.data.size());
    for (size_t i = 0; i < f.data.size(); ++i)
        m.data[i] = f.data[i];
    return m;
}

// A line that doesn't parse is reported but still adds an empty record, so the number of records
// stays the number of lines. The time stamps are dropped, as they differ from run to run.
std::vector<Record> parse_all(const std::vector<std::string>& lines) {
    std::vector<Record> records;
    for (const std::string& line : lines) {
        Record r;
        telkmsg::Timestamp t;
        EXPECT_TRUE(telkmsg::parse_line(line, &r, &t)) << line;
        records.push_back(r);
    }
    return records;
}

// Each expected record appears among the dumped ones (each used once).
void expect_same_set(std::vector<Record> got, const std::vector<Record>& want) {
    // Not fatal, so that the loop below still names the records that are missing.
    EXPECT_EQ(got.size(), want.size());
    for (const Record& w : want) {
        auto it = std::find_if(got.begin(), got.end(), [&](const Record& g) { return telkmsg::same(g, w); });
        if (it == got.end()) {
            ADD_FAILURE() << "missing: " << telkmsg::format_line(w, {});
            continue;
        }
        // Taking the match out makes duplicates count: two equal wanted records need two dumped
        // ones. `got` is a copy, so the caller's list stays whole. Order is not compared.
        got.erase(it);
    }
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sim.start(), 0); }
    // Tests that call telk_init leave the session open for this place to close, which also covers
    // a test that ended early at a failed assertion. It is closed while the simulated device still
    // exists.
    void TearDown() override {
        if (telk_api_mode == 0)
            telk_deinit();
        sim.stop();
    }

    telksim::Controller sim;
};

// telkdump sets the modes it is given and prints each protocol's records in
// its own line format; it stops by itself after -n records.
TEST_F(Tools, DumpPrintsEveryProtocol) {
    // The 7 is the sum of what is sent below: three CAN frames and one record each of J1939, OBD2,
    // J1708 and J1587. If one got lost, telkdump would go on waiting and wait_exit would return
    // -1.
    ChildProcess dump("telkdump", {sim.path(), "-m", "can,j1939", "-j", "j1587", "-n", "7", "-v"});
    // The modes are set by the time this appears, so they can be checked, and frames sent from
    // here on are not missed.
    ASSERT_TRUE(dump.wait_stderr("listening", 5000)) << dump.err_text();
    EXPECT_EQ(sim.channel_state(0).mode_byte, 1);
    EXPECT_EQ(sim.channel_state(1).mode_byte, 3);
    EXPECT_EQ(sim.mode_bytes()[2], 1);

    std::vector<CanFrame> frames = {can_frame(0, 0x123, false, false, {0x11, 0x22}),
                                    can_frame(0, 0x18DB33F1, true, false, {0x02, 0x01, 0x0C}),
                                    can_frame(0, 0x7DF, false, true, {})};
    for (const CanFrame& f : frames)
        sim.bus_frame(f);
    // Ten bytes are more than one CAN frame holds, yet they must come out as a single record of
    // length 10.
    sim.send_j1939(1, 0xFEF1, 0xFF, 0x00, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    sim.send_obd2(1, 0xDA, 0xF1, 0x10, 6, {0x41, 0x0C, 0x1A, 0xF8});
    sim.send_j1708(0, {0x80, 0x54, 0x00});
    sim.send_j1587(0, 0x10E, {0x55});
    ASSERT_EQ(dump.wait_exit(5000), 0) << dump.err_text();

    // Fields not assigned below are expected to be zero and rely on the {}: here the source
    // address 0x00, in the J1708 record the third byte, which its length of 3 includes.
    telk_j1939_message_t j{};
    j.channel = 1;
    j.pgn = 0xFEF1;
    j.destination = 0xFF;
    j.priority = 6;
    j.length = 10;
    for (int i = 0; i < 10; ++i)
        j.data[i] = static_cast<uint8_t>(i + 1);
    telk_obd2_message_t o{};
    o.channel = 1;
    o.format = 0xDA;
    o.target = 0xF1;
    o.source = 0x10;
    o.priority = 6;
    o.length = 4;
    o.data[0] = 0x41, o.data[1] = 0x0C, o.data[2] = 0x1A, o.data[3] = 0xF8;
    telk_j1708_message_t m{};
    m.length = 3;
    m.data[0] = 0x80, m.data[1] = 0x54;
    telk_j1587_message_t p{};
    p.pid = 0x10E;
    p.length = 1;
    p.data[0] = 0x55;
    std::vector<Record> want = {can_record(frames[0]), can_record(frames[1]), can_record(frames[2]), j, o, m, p};
    expect_same_set(parse_all(dump.out_lines()), want);
}

// A log written by telkdump -f, stopped with SIGINT, is a candump log: the
// simulated controller replays it and the library receives the same frames.
TEST_F(Tools, LogFileReplaysToTheSameFrames) {
    // Declared before the child, so it is destroyed after it: the file is removed once the writer
    // is gone.
    TempFile file("dump.log");
    const std::string& log = file.path;
    ChildProcess dump("telkdump", {sim.path(), "-f", log, "-b", "500k,250k", "-l", "-v"});
    ASSERT_TRUE(dump.wait_stderr("listening", 5000)) << dump.err_text();
    // The list after -b goes by channel: 500k gives channel 0 code 2 and 250k gives channel 1 code
    // 3, while -l applies to both.
    EXPECT_EQ(sim.channel_state(0).speed_code, 2);
    EXPECT_EQ(sim.channel_state(1).speed_code, 3);
    EXPECT_EQ(sim.channel_state(0).bus_mode, 1);
    EXPECT_EQ(sim.channel_state(1).bus_mode, 1);

    std::vector<CanFrame> frames;
    // The remainders mix the properties: channels alternate, lengths run from 0 to 8, every third
    // id is extended, and i % 17 == 5 makes a remote frame without data. Frame 10 is a standard
    // one on channel 0 with id 0x10A and the byte 70; frame 39 is both extended and remote.
    for (uint32_t i = 0; i < 200; ++i) {
        uint8_t n = static_cast<uint8_t>(i % 9);
        Bytes data;
        for (uint8_t k = 0; k < n; ++k)
            data.push_back(static_cast<uint8_t>(i * 7 + k));
        bool ext = i % 3 == 0;
        frames.push_back(can_frame(static_cast<uint8_t>(i % 2), ext ? 0x18DA0000 + i : 0x100 + i, ext,
                                   i % 17 == 5, i % 17 == 5 ? Bytes{} : data));
    }
    for (const CanFrame& f : frames)
        sim.bus_frame(f);
    // Waits up to about five seconds for the log to fill, as an interrupt sent too soon could cut
    // off frames still on their way. The last line may be half written at this point, so the log
    // is read again after the exit.
    for (int i = 0; i < 500 && read_lines(log).size() < frames.size(); ++i)
        usleep(10000);
    dump.signal(SIGINT);
    ASSERT_EQ(dump.wait_exit(3000), 0) << dump.err_text();
    std::vector<std::string> lines = read_lines(log);
    ASSERT_EQ(lines.size(), frames.size());
    for (const std::string& line : lines) {
        candump::Entry e;
        EXPECT_TRUE(candump::parse_line(line, &e)) << line;
    }

    // telk_init takes a pointer to writable characters, hence the copy. It can open the device
    // only now that telkdump has ended, since a device serves one program at a time.
    std::string path = sim.path();
    ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    ASSERT_EQ(sim.replay_candump(log, false), static_cast<long>(frames.size()));
    std::vector<telk_can_message_t> got;
    telk_can_message_t m;
    // The inner loop empties what has arrived, the outer one gives the rest up to three seconds
    // more.
    for (int i = 0; i < 300 && got.size() < frames.size(); ++i) {
        while (telk_can_read(&m) == TELK_OK)
            got.push_back(m);
        usleep(10000);
    }
    ASSERT_EQ(got.size(), frames.size());
    // Compared by index, so the order must have survived the log and the replay as well as the
    // contents.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(telkmsg::same(got[i], can_record(frames[i]))) << "frame " << i;
}

// A recording of a real car, put on the simulated bus, comes out of
// telkdump frame for frame, in order. The frames go out in slices, each once
// the previous one has been printed: a pseudo-terminal carries frames far
// faster than any bus, and the library's receive queue would overflow if
// the reader were held up for a moment.
TEST_F(Tools, DumpsARealRecordingCompletely) {
    std::string source = std::string(TELK_DATA_DIR) + "/can/kona-ev-bcan.candump.log";
    if (access(source.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no recordings at " << TELK_DATA_DIR;
    std::vector<candump::Entry> want;
    for (const std::string& line : read_lines(source)) {
        candump::Entry e;
        // Lines that are no frames are left out here, so the count given to -n below matches what
        // is really sent.
        if (candump::parse_line(line, &e))
            want.push_back(e);
    }
    // Guards against a cut-off recording, with which the test would pass without putting any load
    // on the reader.
    ASSERT_GT(want.size(), 10000u);
    ChildProcess dump("telkdump", {sim.path(), "-n", std::to_string(want.size()), "-v"});
    ASSERT_TRUE(dump.wait_stderr("listening", 5000)) << dump.err_text();
    // The outer loop has no step of its own: the inner one moves `sent` on by up to 500 and stops
    // at the end of the recording.
    for (size_t sent = 0; sent < want.size();) {
        for (size_t end = std::min(want.size(), sent + 500); sent < end; ++sent) {
            const candump::Entry& e = want[sent];
            // The comparison yields the channel number: 1 for can1, 0 for any other name. A remote
            // frame can state a length without carrying bytes, so its data range is made empty.
            sim.bus_frame(can_frame(e.ifname == "can1", e.frame.id, e.frame.extended, e.frame.remote,
                                    Bytes(e.frame.data, e.frame.data + (e.frame.remote ? 0 : e.frame.length))));
        }
        // `sent` is now the total so far, which fits wait_stdout_lines: it counts from the start
        // of the output.
        ASSERT_TRUE(dump.wait_stdout_lines(sent, 10000)) << "printed fewer than " << sent;
    }
    ASSERT_EQ(dump.wait_exit(5000), 0) << dump.err_text();

    std::vector<std::string> lines = dump.out_lines();
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        candump::Entry e;
        ASSERT_TRUE(candump::parse_line(lines[i], &e)) << lines[i];
        // Fatal checks, because one lost frame would shift all the later ones and report thousands
        // of differences.
        ASSERT_EQ(e.ifname, want[i].ifname) << "line " << i;
        ASSERT_TRUE(candump::same(e.frame, want[i].frame)) << "line " << i << ": " << lines[i];
    }
}

// Each notation reaches the controller as the request of its protocol.
TEST_F(Tools, SendDeliversEachNotation) {
    struct Case {
        const char* notation;
        uint8_t type;
        Bytes payload;
    };
    // A payload opens with the type and the channel. For 123#1122 the id follows in four bytes,
    // high byte first, 00 00 01 23, then the data. An extended id has its top bit set, so 18DB33F1
    // travels as 98 DB 33 F1. The order of the notation is not that of the wire: in the J1939 case
    // 00:FF goes out as FF 00.
    const Case cases[] = {
        {"123#1122", 0x14, {0x14, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22}},
        {"can1:18DB33F1#02.01.0C", 0x14, {0x14, 0x01, 0x98, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x0C}},
        {"7DF#R", 0x5F, {0x5F, 0x00, 0x01, 0x00, 0x00, 0x07, 0xDF}},
        {"can1:j1939:FEF1:00:FF:6#FFFF00", 0x05, {0x05, 0x01, 0x00, 0xFE, 0xF1, 0xFF, 0x00, 0x06, 0xFF, 0xFF, 0x00}},
        {"obd2:DB:33:F1:6#010C", 0x2A, {0x2A, 0x00, 0x33, 0xF1, 0x06, 0xDB, 0x01, 0x0C}},
        {"j1708:80:8#5400", 0x08, {0x08, 0x00, 0x00, 0x80, 0x08, 0x54, 0x00}},
        {"j1587:1FE:8#55", 0x10, {0x10, 0x00, 0x01, 0xFE, 0x08, 0x55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notation);
        // Each case needs an empty record: with the frames of the case before still there, the
        // second CAN case would find two written frames instead of one.
        sim.clear_host_frames();
        ChildProcess send("telksend", {sim.path(), c.notation});
        // Once the program has exited its frame is sent, so the short wait below only has to cover
        // the simulator's reading of it.
        EXPECT_EQ(send.wait_exit(5000), 0) << send.err_text();
        Bytes payload;
        ASSERT_TRUE(sim.wait_host_frame(c.type, &payload, 1000));
        EXPECT_EQ(payload, c.payload);
        // CAN frames also as the controller put them on its bus.
        if (c.type == 0x14 || c.type == 0x5F) {
            std::vector<CanFrame> written = sim.written_can_frames();
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0].remote, c.type == 0x5F);
            // Six bytes come before the data, type, channel and the four of the id: 123#1122 has a
            // payload of 8 and so 2 data bytes.
            EXPECT_EQ(written[0].data.size(), c.type == 0x5F ? 0u : payload.size() - 6);
        }
    }
}

// Library failures name the status and what it means.
TEST_F(Tools, SendAndDumpReportFailures) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string port_open =
        "telk_init fail. error code=0x03000001 (TELK_ERR_PORT_OPEN: the device could not be opened";
    const Case cases[] = {
        {"telksend", {sim.path(), "123#11223"}, 2, "bad frame"},
        {"telksend", {sim.path()}, 2, "Usage:"},
        {"telksend", {"/nonexistent/tty", "123#11"}, 1, port_open.c_str()},
        {"telksend", {sim.path(), "j1939:F004:00:FF:9#11"}, 1,
         "telk_j1939_write fail. error code=0x00000002 (TELK_ERR_OUT_OF_RANGE: a value lies outside its range"},
        {"telksend", {"-c", "2", sim.path(), "123#11"}, 2, "bad channel"},
        {"telkdump", {"/nonexistent/tty"}, 1, port_open.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess tool(c.program, c.args);
        EXPECT_EQ(tool.wait_exit(5000), c.status);
        EXPECT_NE(tool.err_text().find(c.message), std::string::npos) << tool.err_text();
    }
    EXPECT_TRUE(sim.written_can_frames().empty());
}

// A device belongs to one program at a time: a second one is told at once,
// exits with an error, sends nothing and leaves the line at the owner's
// rate; the lock of an owner that dies goes with it.
TEST_F(Tools, ADeviceInUseIsRefusedUntilItsOwnerIsGone) {
    const std::string in_use = "device in use by another program";
    {
        ChildProcess dump("telkdump", {sim.path()});
        // Once it listens, telkdump has sent all it sends unasked.
        ASSERT_TRUE(dump.wait_stderr("telkdump: listening to ", 10000)) << dump.err_text();
        sim.clear_host_frames();
        ASSERT_EQ(line_speed(sim.path()), speed_t(B921600)) << "the owner's session rate";
        ChildProcess send("telksend", {sim.path(), "123#11"});
        EXPECT_EQ(send.wait_exit(5000), 1);
        EXPECT_NE(send.err_text().find(in_use), std::string::npos) << send.err_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(sim.host_frames().empty()) << "the refused program sent nothing";
        EXPECT_EQ(line_speed(sim.path()), speed_t(B921600)) << "the refused program changed the owner's rate";
        dump.signal(SIGKILL);
        dump.wait_exit(5000);
    }
    ChildProcess send("telksend", {sim.path(), "123#11"});
    EXPECT_EQ(send.wait_exit(5000), 0) << send.err_text();
    EXPECT_EQ(sim.written_can_frames().size(), 1u);

    std::string path = sim.path();
    ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    ChildProcess dump("telkdump", {sim.path(), "-n", "1"});
    EXPECT_EQ(dump.wait_exit(5000), 1);
    EXPECT_NE(dump.err_text().find(in_use), std::string::npos) << dump.err_text();
}

}  // namespace
