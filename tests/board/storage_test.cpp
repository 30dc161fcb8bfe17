// SPDX-License-Identifier: MIT
// The user EEPROM through the mora_storage_* functions on the simulated
// board: content kept across sessions and board restarts, the length rule,
// and failures in the middle of a write.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "session_fixture.h"

namespace {

using StorageTest = BoardSession;

// The step of 13 is odd, so the values repeat only after 256 bytes; a transfer shifted by a few
// cells therefore can't match by chance. The cast wraps modulo 256: with first 0, byte 20 is 260 -
// 256 = 4.
std::vector<unsigned char> pattern(size_t n, unsigned char first)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (unsigned char)(first + 13 * i);
    return v;
}

// Each byte written costs a poll and the write pause: at least 100 ms.
TEST_F(StorageTest, WrittenBytesSurviveASessionAndBoardRestart)
{
    std::vector<unsigned char> data = pattern(16, 0x21);
    unsigned int done = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(mora_storage_write(0x40, data.data(), 16, &done), MORA_OK);
    // 16 bytes at 100 ms each give the 1600 ms. It is only a lower bound, so a slow machine can't
    // fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
    EXPECT_EQ(done, 16u);

    close_session();
    // Detach before the assignment below replaces the old Board, so that the library is not left
    // attached to an object that is gone.
    moraboard::attach(nullptr);
    board = moraboard::Board::open(dir + "/board");
    ASSERT_NE(board, nullptr);
    board->power_on();
    moraboard::attach(board.get());
    open_session();

    std::vector<unsigned char> back(16, 0);
    // Cleared so that the 16 left by the write can't satisfy the check on the read.
    done = 0;
    ASSERT_EQ(mora_storage_read(0x40, back.data(), 16, &done), MORA_OK);
    EXPECT_EQ(done, 16u);
    EXPECT_EQ(back, data);
    unsigned char one = 0;
    // 0x4F is 0x40 + 15, the last byte written: 0x21 + 13 * 15 = 0xE4.
    ASSERT_EQ(mora_storage_read_byte(0x4F, &one), MORA_OK);
    EXPECT_EQ(one, data[15]);
}

TEST_F(StorageTest, ByteReadAndWrite)
{
    ASSERT_EQ(mora_storage_write_byte(0xFF, 0x6E), MORA_OK);
    EXPECT_EQ(board->eeprom()[0xFF], 0x6E);
    unsigned char v = 0;
    ASSERT_EQ(mora_storage_read_byte(0xFF, &v), MORA_OK);
    EXPECT_EQ(v, 0x6E);
    // 0xFF is the last cell, so 256 is the first offset refused.
    EXPECT_EQ(mora_storage_read_byte(256, &v), MORA_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mora_storage_read_byte(0, nullptr), MORA_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mora_storage_write_byte(256, 1), MORA_ERR_OUT_OF_RANGE);
}

// A length reaching past the end is cut there first; then 1 to 16 bytes
// move, anything else is out of range.
TEST_F(StorageTest, LengthIsCutAtTheEndThenChecked)
{
    const std::vector<unsigned char> cells = pattern(256, 0);
    board->set_eeprom(0, std::vector<uint8_t>(cells.begin(), cells.end()));
    // 245 + 17 reaches 262, so the length is cut to 256 - 245 = 11 and passes although 17 alone is
    // too long; at offset 0 nothing is cut and 17 is refused.
    struct Case {
        unsigned int offset, length;
        int rc;
        // Compared only when rc is MORA_OK; a refused read must leave the caller's count at 99
        // instead.
        unsigned int done;
    } cases[] = {
        {250, 16, MORA_OK, 6}, {245, 17, MORA_OK, 11}, {255, 1, MORA_OK, 1}, {0, 16, MORA_OK, 16},
        {0, 17, MORA_ERR_OUT_OF_RANGE, 0}, {0, 0, MORA_ERR_OUT_OF_RANGE, 0},
        {256, 1, MORA_ERR_OUT_OF_RANGE, 0}, {300, 1, MORA_ERR_OUT_OF_RANGE, 0},
    };
    for (const Case& c : cases) {
        // Longer than the 16 bytes a read can move, so buf[c.done] is always a valid element still
        // holding the filler.
        std::vector<unsigned char> buf(32, 0xEE);
        unsigned int done = 99;
        EXPECT_EQ(mora_storage_read(c.offset, buf.data(), c.length, &done), c.rc) << c.offset << "+" << c.length;
        if (c.rc != MORA_OK) {
            EXPECT_EQ(done, 99u);
            continue;
        }
        EXPECT_EQ(done, c.done) << c.offset << "+" << c.length;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.done, cells.begin() + c.offset));
        EXPECT_EQ(buf[c.done], 0xEE) << "read past the cut";
    }
    unsigned int done = 0;
    unsigned char data[16] = {1, 2, 3};
    // Only cells 254 and 255 remain, so two of the three bytes are written.
    EXPECT_EQ(mora_storage_write(254, data, 3, &done), MORA_OK);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(mora_storage_write(0, data, 17, &done), MORA_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mora_storage_write(256, data, 1, &done), MORA_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mora_storage_read(0, nullptr, 1, &done), MORA_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mora_storage_write(0, data, 1, nullptr), MORA_ERR_INVALID_PARAMETER);
}

// done counts the bytes written before the failing one; nothing after it
// reaches the EEPROM.
TEST_F(StorageTest, WriteStopsAtTheFirstFailure)
{
    struct Case {
        moraboard::Fault fault;
        // Bytes that succeed before the fault strikes: with 2, 0x11 and 0x22 land, the third byte
        // fails, and cells 0x82 and 0x83 stay 0xFF.
        uint32_t good_before;
        int rc;
    } cases[] = {
        {moraboard::Fault::device_error, 0, MORA_ERR_BUS_ERROR},
        {moraboard::Fault::bus_error, 2, MORA_ERR_BUS_ERROR},
        {moraboard::Fault::busy, 1, MORA_ERR_BUSY},
    };
    for (const Case& c : cases) {
        // Without this reset, the 0x22 that the bus_error case leaves at 0x81 would fail the busy
        // case, which expects 0xFF there.
        board->set_eeprom(0x80, std::vector<uint8_t>(4, 0xFF));
        board->set_fault(c.fault, c.good_before);
        unsigned char data[4] = {0x11, 0x22, 0x33, 0x44};
        unsigned int done = 99;
        EXPECT_EQ(mora_storage_write(0x80, data, 4, &done), c.rc) << int(c.fault);
        EXPECT_EQ(done, c.good_before) << int(c.fault);
        const std::vector<uint8_t> cells = board->eeprom();
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(cells[0x80 + i], i < c.good_before ? data[i] : 0xFF) << int(c.fault) << " byte " << i;
        board->set_fault(moraboard::Fault::none);
    }
    unsigned char buf[4];
    // Unlike a failed write, which reports its partial count, a failed read leaves done untouched.
    unsigned int done = 99;
    board->set_fault(moraboard::Fault::device_error);
    EXPECT_EQ(mora_storage_read(0x80, buf, 4, &done), MORA_ERR_BUS_ERROR);
    EXPECT_EQ(done, 99u);
}

}  // namespace
