// SPDX-License-Identifier: MIT
// The simulated board itself: one board for every process that opens its
// file, and an EEPROM that keeps its content across opening and power-on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

TEST_F(BoardSimTest, FileOfAnotherLayoutIsRecreated)
{
    const std::string path = dir + "/other";
    std::ofstream(path) << "not a board";
    std::unique_ptr<moraboard::Board> b = moraboard::Board::open(path);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->eeprom()[0], 0xFF);
    EXPECT_EQ(b->pci_config(0x40), 0x01);
    b.reset();
    // TearDown unlinks only the file named board, and its rmdir would fail on a directory that
    // still holds this one.
    unlink(path.c_str());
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
