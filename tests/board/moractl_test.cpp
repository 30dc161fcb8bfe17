// SPDX-License-Identifier: MIT
// moractl's port-I/O subcommands: the test build of the tool on the
// simulated board, and the shipped tool run without the right to do port
// I/O, which must say so.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/child_process.h"
#include "session_fixture.h"
#include "unprivileged.h"

namespace {

struct ToolRun {
    int status = -1;  // exit status; -1 killed or not ended in time
    std::string out, err;
};

// Runs a program of the build to its end, as nobody when asked (the child
// then refuses to exec unless port I/O is impossible for it).
ToolRun run(const std::string& program, const std::vector<std::string>& args, bool as_nobody = false)
{
    ChildProcess child(program, args, as_nobody ? unprivileged::give_up_port_io : nullptr);
    ToolRun r;
    r.status = child.wait_exit(60000);
    r.out = child.out_text();
    r.err = child.err_text();
    return r;
}

class MoractlTest : public BoardNamespace {
protected:
    void SetUp() override {
        BoardNamespace::SetUp();
        if (!IsSkipped())
            setenv("MORA_BOARD", board->path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MORA_BOARD");
        BoardNamespace::TearDown();
    }
    ToolRun moractl(const std::vector<std::string>& args) { return run("moractl-board", args); }
};

// MORA_BOARD naming a file that is no board file leaves the file alone and
// the program without port I/O.
TEST_F(MoractlTest, ABoardPathThatIsNoBoardFileIsLeftAlone)
{
    const std::string path = board->path() + ".text";
    const std::string text = "sixteen bytes!!\n";
    std::ofstream(path) << text;
    setenv("MORA_BOARD", path.c_str(), 1);
    ToolRun r = moractl({"dio"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("not a board file"), std::string::npos) << r.err;
    std::ifstream f(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), text);
    unlink(path.c_str());
}

TEST_F(MoractlTest, DigitalIoVoiceAndTemperatures)
{
    board->set_input_levels(0x05);
    board->set_monitor_register(0x72, 0xF6);
    files->set_msr(0x002A0000);

    ToolRun r = moractl({"dio", "write", "2", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board->gpio_latch(moraboard::kGpioPortA03) & 0x1B, 0x08);
    r = moractl({"dio"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "input0: 1\ninput1: 0\ninput2: 1\ninput3: 0\n"
              "output0: 0\noutput1: 0\noutput2: 1\noutput3: 0\n");

    ASSERT_EQ(moractl({"voice", "set", "1"}).status, 0);
    r = moractl({"voice"});
    EXPECT_EQ(r.out, "voice_input: 1\n");

    r = moractl({"temp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, files->has_msr() ? "board: -10\ncpu: 68\n" : "board: -10\ncpu: unsupported\n");

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"dio", "write", "4", "1"},
                                                std::vector<std::string>{"dio", "write", "0", "2"},
                                                std::vector<std::string>{"voice", "set", "3"}}) {
        r = moractl(bad);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad.back();
    }
}

TEST_F(MoractlTest, EepromWriteReadAndDump)
{
    ToolRun r = moractl({"eeprom", "write", "0x10", "48656c6c6f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "written: 5\n");
    r = moractl({"eeprom", "read", "0x10", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Laid out as xxd lays out the same bytes.
    EXPECT_EQ(r.out, "00000010: 4865 6c6c 6fff                           Hello.\n");
    r = moractl({"-j", "eeprom", "read", "16", "2"});
    EXPECT_NE(r.out.find("\"data\": \"4865\""), std::string::npos) << r.out;
    r = moractl({"eeprom", "dump"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n10: 48 65 6c 6c 6f ff ff ff ff ff ff ff ff ff ff ff    Hello...........\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(moractl({"eeprom", "write", "250", "00112233445566"}).status, 2) << "past the end";
    EXPECT_EQ(moractl({"eeprom", "write", "0", "abc"}).status, 2);
}

// Both builds of the tool explain a refused port-I/O privilege.
TEST_F(MoractlTest, WithoutPortIoPrivilegeItSaysSo)
{
    board->set_iopl_refused(true);
    ToolRun r = moractl({"dio"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no permission for port I/O"), std::string::npos) << r.err;
    EXPECT_TRUE(board->accesses().empty());

    r = run("moractl", {"temp"}, true);
    EXPECT_EQ(r.status, 1) << "125: could not give up port I/O";
    EXPECT_NE(r.err.find("no permission for port I/O"), std::string::npos) << r.err;
}

}  // namespace
