// The I/O lock across processes: while one process holds it for a long
// EEPROM write, another process's direct-I/O calls answer their time-out
// codes after the lock wait, and work again once the write is over.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "session_fixture.h"

namespace {

class IoLockTest : public BoardNamespace {
protected:
    void TearDown() override {
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        if (mora_api_mode == 0)
            mora_deinit();
        BoardNamespace::TearDown();
    }
    // 0: the child's write succeeded in full.
    int writer_status() {
        int status = -1;
        const pid_t pid = writer;
        writer = -1;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // Starts a process that opens the library first and writes 16 EEPROM
    // bytes, and waits until its first byte is under way.
    void start_writer() {
        writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            mora_init();
            unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            unsigned int done = 0;
            const int rc = mora_storage_write(0, data, 16, &done);
            mora_deinit();
            _exit(rc == MORA_OK && done == 16 ? 0 : 1);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (board->transactions_started() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(board->transactions_started(), 0u) << "the writing process never started";
    }

    pid_t writer = -1;
};

// A 16-byte write holds the lock for at least 1.6 s (a poll and a pause per
// byte); the other process's calls are made once the first byte is under
// way and cost at most twice the 120 ms lock wait each.
TEST_F(IoLockTest, OtherProcessTimesOutWhileOneWrites)
{
    ASSERT_NO_FATAL_FAILURE(start_writer());

    // The writer owns the library's session; this process keeps only the
    // direct-I/O functions.
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    ASSERT_EQ(mora_api_mode, 0);
    char level = 0, count = 0;
    unsigned char value;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &level), MORA_ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
    EXPECT_EQ(mora_dio_write_output(MORA_DIO_PIN_0, 1), MORA_ERR_BUSY);
    EXPECT_EQ(mora_storage_read_byte(0, &value), MORA_ERR_TIMEOUT);
    EXPECT_EQ(mora_dio_get_input_number(&count), MORA_OK);
    EXPECT_EQ(count, 4);

    EXPECT_EQ(writer_status(), 0);
    EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &level), MORA_OK);
    EXPECT_EQ(mora_storage_read_byte(15, &value), MORA_OK);
    EXPECT_EQ(value, 16);
}

// Threads whose first calls all wait out the busy lock together set the
// backend up once: one pin set-up on the board, not one per thread.
TEST_F(IoLockTest, ThreadsWaitingTogetherSetTheBackendUpOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_writer());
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
    EXPECT_EQ(writer_status(), 0);
}

}  // namespace
