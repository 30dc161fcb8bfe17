// SPDX-License-Identifier: MIT
// Test fixture: a simulated board in a board file of its own, attached as
// the board the library's port primitives act on.
#ifndef TESTS_BOARD_FIXTURE_H
#define TESTS_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "board.h"

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/mora-board-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        board = moraboard::Board::open(dir + "/board");
        ASSERT_NE(board, nullptr);
        moraboard::attach(board.get());
    }
    void TearDown() override {
        moraboard::attach(nullptr);
        board.reset();
        unlink((dir + "/board").c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    std::unique_ptr<moraboard::Board> board;
};

#endif
