// SPDX-License-Identifier: MIT
// Test fixtures: a simulated board with the fixed device paths in place, and
// an open library session on it. The session is "open, controller not
// ready" (nobody answers on /dev/ttyS0), in which the direct-I/O functions
// work.
#ifndef TESTS_BOARD_SESSION_FIXTURE_H
#define TESTS_BOARD_SESSION_FIXTURE_H

#include "board_fixture.h"
#include "fixed_files.h"
#include "mora.h"

// A simulated board with the fixed device paths shown with the test's
// files; no session.
class BoardNamespace : public BoardFixture {
protected:
    void SetUp() override {
        std::string why;
        files = FixedFiles::get(&why);
        if (files == nullptr)
            GTEST_SKIP() << why;
        BoardFixture::SetUp();
        files->set_msr(0);
        files->set_serial("");
    }

    FixedFiles* files = nullptr;
};

class BoardSession : public BoardNamespace {
protected:
    void SetUp() override {
        BoardNamespace::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            open_session();
    }
    void TearDown() override {
        close_session();
        BoardNamespace::TearDown();
    }
    void open_session() {
        mora_init();
        ASSERT_EQ(mora_api_mode, 0);
    }
    void close_session() {
        if (mora_api_mode == 0)
            mora_deinit();
    }
    // Opens a new session, so that the backend is set up afresh on first use.
    void restart_session() {
        close_session();
        open_session();
    }
};

#endif
