// SPDX-License-Identifier: MIT
// The I/O lock across processes: while one process holds it, another
// process's direct-I/O calls answer their time-out codes after the lock
// wait; once the holder is gone they work again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "session_fixture.h"

namespace {

class IoLockTest : public BoardNamespace {
protected:
    void TearDown() override {
        stop_holder();
        if (mora_api_mode == 0)
            mora_deinit();
        BoardNamespace::TearDown();
    }

    // Starts a process that opens the library first and writes an EEPROM
    // byte that never completes, so it holds the I/O lock for the 20 s of
    // the SMBus time-out; returns once that write is under way.
    void start_holder() {
        board->set_fault(moraboard::Fault::hang);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            mora_init();
            mora_storage_write_byte(0, 0x55);
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (board->transactions_started() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(board->transactions_started(), 0u) << "the holding process never started its write";
    }
    // A holder that dies leaves the lock free.
    void stop_holder() {
        if (holder <= 0)
            return;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        holder = -1;
    }

    pid_t holder = -1;
};

TEST_F(IoLockTest, OtherProcessGetsEachFunctionsTimeOutAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start_holder());
    // The holder owns the library's session; this process keeps only the
    // direct-I/O functions.
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    ASSERT_EQ(mora_api_mode, 0);

    char c = 0;
    unsigned char byte = 0, data[4] = {};
    unsigned int done = 0;
    mora_peripheral_voice_input voice;
    struct Case {
        const char* function;
        std::function<int()> call;
        int answer;
    } cases[] = {
        {"dio_read_input", [&] { return mora_dio_read_input(MORA_DIO_PIN_0, &c); }, MORA_ERR_TIMEOUT},
        {"dio_read_output", [&] { return mora_dio_read_output(MORA_DIO_PIN_0, &c); }, MORA_ERR_TIMEOUT},
        {"dio_write_output", [&] { return mora_dio_write_output(MORA_DIO_PIN_0, 1); }, MORA_ERR_BUSY},
        {"peripheral_get_voice_input", [&] { return mora_peripheral_get_voice_input(&voice); }, MORA_ERR_TIMEOUT},
        {"peripheral_set_voice_input", [&] { return mora_peripheral_set_voice_input(MORA_PERIPHERAL_VOICE_INPUT_1); },
         MORA_ERR_BUSY},
        {"sensor_read_system_temperature1", [&] { return mora_sensor_read_system_temperature1(&c); },
         MORA_ERR_TIMEOUT},
        {"sensor_read_cpu_temperature", [&] { return mora_sensor_read_cpu_temperature(&c); }, MORA_ERR_TIMEOUT},
        {"storage_read", [&] { return mora_storage_read(0, data, 4, &done); }, MORA_ERR_TIMEOUT},
        {"storage_write", [&] { return mora_storage_write(0, data, 4, &done); }, MORA_ERR_TIMEOUT},
        {"storage_read_byte", [&] { return mora_storage_read_byte(0, &byte); }, MORA_ERR_TIMEOUT},
        {"storage_write_byte", [&] { return mora_storage_write_byte(0, 1); }, MORA_ERR_TIMEOUT},
        {"dio_get_input_number", [&] { return mora_dio_get_input_number(&c); }, MORA_OK},
    };
    board->clear_accesses();
    for (const Case& k : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(k.call(), k.answer) << k.function;
        if (k.answer != MORA_OK) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120)) << k.function;
        }
    }
    EXPECT_EQ(c, 4) << "input count";
    // No pin or temperature port was touched without the lock (the log is
    // the board's, so it also holds the holder's SMBus polling).
    for (const moraboard::Access& a : board->accesses())
        EXPECT_TRUE(a.port != moraboard::kGpioPortA02 && a.port != moraboard::kGpioPortA03 &&
                    a.port != moraboard::kMonitorIndex && a.port != moraboard::kMonitorData)
            << std::hex << a.port;

    stop_holder();
    EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &c), MORA_OK);
}

// Threads whose first calls all wait out the busy lock together set the
// backend up once: one pin set-up on the board, not one per thread.
TEST_F(IoLockTest, ThreadsWaitingTogetherSetTheBackendUpOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_holder());
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    board->clear_accesses();
    std::vector<std::thread> callers;
    std::vector<int> answers(6, -1);
    for (size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&answers, i] {
            char level;
            answers[i] = mora_dio_read_input(MORA_DIO_PIN_0, &level);
        });
    for (std::thread& t : callers)
        t.join();
    for (int rc : answers)
        EXPECT_EQ(rc, MORA_ERR_TIMEOUT);
    int setups = 0;
    for (const moraboard::Access& a : board->writes())
        setups += a.port == moraboard::kSuperIOIndex && a.value == 0xAA;
    EXPECT_EQ(setups, 1);
}

}  // namespace
