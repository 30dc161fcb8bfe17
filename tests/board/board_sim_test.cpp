// The simulated board itself: one board for every process that opens its
// file, and an EEPROM that keeps its content across opening and power-on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "board_fixture.h"

namespace {

using BoardSimTest = BoardFixture;

TEST_F(BoardSimTest, ProcessesShareOneBoard)
{
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<moraboard::Board> other = moraboard::Board::open(dir + "/board");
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
    ASSERT_EQ(board->writes().size(), 1u);
    EXPECT_EQ(board->writes()[0].port, moraboard::kGpioPortA03);
}

TEST_F(BoardSimTest, EepromOutlivesReopenAndPowerOn)
{
    board->set_eeprom(0, {1, 2, 3});
    board->set_gpio_latch(moraboard::kGpioPortA03, 0xFF);
    board->set_fault(moraboard::Fault::hang);
    moraboard::attach(nullptr);
    board = moraboard::Board::open(dir + "/board");
    ASSERT_NE(board, nullptr);
    board->power_on();
    const std::vector<uint8_t> cells = board->eeprom();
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
    unlink(path.c_str());
}

}  // namespace
