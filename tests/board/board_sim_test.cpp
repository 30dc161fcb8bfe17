// SPDX-License-Identifier: MIT
// The simulated board itself: one board for every process that opens its
// file, and an EEPROM that keeps its content across opening and power-on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "../tools/child_process.h"
#include "board_fixture.h"

namespace {

using BoardSimTest = BoardFixture;

TEST_F(BoardSimTest, ProcessesShareOneBoard)
{
    // The child opens the file for itself instead of using the board object it inherits, as an
    // unrelated process would have to.
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<moraboard::Board> other = moraboard::Board::open(dir + "/board");
        // _exit ends the child at once: returning from the test would run TearDown in the child
        // too and delete the file the parent still uses.
        if (!other)
            _exit(1);
        other->set_input_levels(0x05);
        other->out(moraboard::kGpioPortA03, 0x42, 1);
        other->set_eeprom(3, {0x99});
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(board->in(moraboard::kGpioPortA02, 1) & 0x0F, 0x05u);
    EXPECT_EQ(board->gpio_latch(moraboard::kGpioPortA03), 0x42);
    EXPECT_EQ(board->eeprom()[3], 0x99);
    // Of the child's three changes only out is a port access, so the log holds one write; the
    // setters leave no entry.
    ASSERT_EQ(board->writes().size(), 1u);
    EXPECT_EQ(board->writes()[0].port, moraboard::kGpioPortA03);
}

TEST_F(BoardSimTest, EepromOutlivesReopenAndPowerOn)
{
    board->set_eeprom(0, {1, 2, 3});
    board->set_gpio_latch(moraboard::kGpioPortA03, 0xFF);
    board->set_fault(moraboard::Fault::hang);
    // Detached first, because the assignment below destroys the board that is attached.
    moraboard::attach(nullptr);
    board = moraboard::Board::open(dir + "/board");
    ASSERT_NE(board, nullptr);
    board->power_on();
    const std::vector<uint8_t> cells = board->eeprom();
    // Cell 3 was not written and reads 0xFF, the value of a blank cell.
    EXPECT_EQ(std::vector<uint8_t>(cells.begin(), cells.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
    EXPECT_EQ(board->gpio_latch(moraboard::kGpioPortA03), 0);
    EXPECT_EQ(board->transactions_started(), 0u);
}

std::string contents(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An empty file, or a board file of an earlier layout, becomes a new board;
// anything else at the path is somebody's and is refused, untouched, by
// the library and by the mora-board tool alike.
TEST_F(BoardSimTest, OnlyEmptyFilesAndBoardFilesBecomeBoards)
{
    const std::string earlier_layout("MRBM\0\0\0\0old board", 17);
    struct Case {
        const char* what;
        std::string text;
        bool becomes_board;
    };
    for (const Case& c : {Case{"empty file", "", true}, Case{"board of an earlier layout", earlier_layout, true},
                          Case{"text file", "sixteen bytes!!\n", false}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/other";
        std::ofstream(path, std::ios::binary) << c.text;
        std::unique_ptr<moraboard::Board> b = moraboard::Board::open(path);
        if (c.becomes_board) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->eeprom()[0], 0xFF);
            EXPECT_EQ(b->pci_config(0x40), 0x01);
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(errno, EEXIST);
            ChildProcess tool("mora-board", {path, "power-on"});
            EXPECT_EQ(tool.wait_exit(10000), 1);
            EXPECT_NE(tool.err_text().find("not a board file"), std::string::npos) << tool.err_text();
            EXPECT_EQ(contents(path), c.text) << "overwritten";
        }
        b.reset();
        unlink(path.c_str());
    }
    const std::string subdir = dir + "/folder";
    ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
    EXPECT_EQ(moraboard::Board::open(subdir), nullptr);
    rmdir(subdir.c_str());
}

// The mora-board tool works on the same board file as the tests.
TEST_F(BoardSimTest, ToolSetsAndShowsTheBoard)
{
    const std::string file = dir + "/board";
    ChildProcess set("mora-board", {file, "inputs", "0x9"});
    EXPECT_EQ(set.wait_exit(10000), 0) << set.err_text();
    EXPECT_EQ(board->gpio_pins(moraboard::kGpioPortA02) & 0x0F, 0x09);

    ChildProcess fault("mora-board", {file, "fault", "bus-error", "3"});
    EXPECT_EQ(fault.wait_exit(10000), 0) << fault.err_text();
    EXPECT_EQ(board->fault().kind, moraboard::Fault::bus_error);
    EXPECT_EQ(board->fault().after, 3u);

    board->set_eeprom(0x20, {'h', 'i'});
    ChildProcess dump("mora-board", {file, "eeprom"});
    EXPECT_EQ(dump.wait_exit(10000), 0);
    // 256 cells at 16 per line make 16 lines, and one line precedes them: address 0x00 is at index
    // 1, 0x10 at 2 and 0x20 at 3.
    ASSERT_EQ(dump.out_lines().size(), 17u);
    EXPECT_EQ(dump.out_lines()[3], "20: 68 69 ff ff ff ff ff ff ff ff ff ff ff ff ff ff    hi..............");

    // Both an unknown fault name and a value that is no number must end with status 2.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{file, "fault", "melt"}, std::vector<std::string>{file, "inputs", "x"}}) {
        ChildProcess wrong("mora-board", bad);
        EXPECT_EQ(wrong.wait_exit(10000), 2) << bad[1];
    }
}

}  // namespace
