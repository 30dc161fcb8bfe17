// SPDX-License-Identifier: MIT
// The SMBus host driver against the simulated host controller and EEPROM:
// byte-data and block transactions, the host configuration bit of I2C block
// writes, faults, the kill sequence, and refusal without I/O privilege.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "board_fixture.h"
#include "ioport_commander.h"
#include "ioport_impl.h"

namespace {

constexpr uint8_t kWrite = 0xA8, kRead = 0xA9;
constexpr uint8_t kHostConfig = 0x40;

class SmbusTest : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        ASSERT_EQ(backend.init(), MORA_OK);
    }
    uint8_t status() { return board->smbus_register(0); }

    MORAIOPortCommander backend;
};

std::vector<uint8_t> pattern(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + 7 * i);
    return v;
}

TEST_F(SmbusTest, ByteDataWriteThenRead)
{
    ASSERT_EQ(backend.smbus_write_byte(kWrite, 0x10, 0x5A), MORA_OK);
    EXPECT_EQ(board->eeprom()[0x10], 0x5A);
    // The EEPROM is busy programming for a few milliseconds after a write.
    usleep(20000);
    uint8_t v = 0;
    ASSERT_EQ(backend.smbus_read_byte(kRead, 0x10, &v), MORA_OK);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(status(), 0) << "completion flag left set";
}

TEST_F(SmbusTest, I2cBlockReadMovesTheAskedCount)
{
    const std::vector<uint8_t> data = pattern(16, 0x31);
    board->set_eeprom(0x20, data);
    for (uint8_t count : {uint8_t(1), uint8_t(2), uint8_t(16)}) {
        uint8_t block[1 + 32] = {count};
        ASSERT_EQ(backend.smbus_i2c_read_block(kRead, 0x20, block), MORA_OK) << int(count);
        EXPECT_EQ(block[0], count);
        EXPECT_EQ(std::vector<uint8_t>(block + 1, block + 1 + count),
                  std::vector<uint8_t>(data.begin(), data.begin() + count));
        EXPECT_EQ(status(), 0);
    }
}

// The host configuration bit makes the block write an I2C one, without a
// count byte on the bus; it is restored after a good and a failed transfer.
TEST_F(SmbusTest, I2cBlockWriteSetsThenRestoresHostConfiguration)
{
    board->set_pci_config(kHostConfig, 0x11);
    const std::vector<uint8_t> data = pattern(5, 0x40);
    uint8_t block[1 + 32] = {5};
    std::copy(data.begin(), data.end(), block + 1);
    ASSERT_EQ(backend.smbus_i2C_write_block(kWrite, 0x30, block), MORA_OK);
    const std::vector<uint8_t> cells = board->eeprom();
    EXPECT_EQ(std::vector<uint8_t>(cells.begin() + 0x30, cells.begin() + 0x35), data);
    EXPECT_EQ(board->pci_config(kHostConfig), 0x11);

    usleep(20000);
    board->set_fault(moraboard::Fault::device_error);
    EXPECT_EQ(backend.smbus_i2C_write_block(kWrite, 0x30, block), MORA_ERR_BUS_ERROR);
    EXPECT_EQ(board->pci_config(kHostConfig), 0x11);
}

TEST_F(SmbusTest, BlockCountIsClampedToOneToThirtyTwo)
{
    uint8_t block[1 + 32] = {0, 0xAB};
    ASSERT_EQ(backend.smbus_i2C_write_block(kWrite, 0x00, block), MORA_OK);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(board->eeprom()[0], 0xAB);
    EXPECT_EQ(board->eeprom()[1], 0xFF);
}

// An SMBus block read takes its count from the device; a count of 0 or above
// 32 is refused after the device has been let finish.
TEST_F(SmbusTest, SmbusBlockReadCount)
{
    struct Case {
        uint8_t device_count;
        int rc;
    } cases[] = {{3, MORA_OK}, {0, MORA_ERR_BUS_ERROR}, {40, MORA_ERR_BUS_ERROR}};
    for (const Case& c : cases) {
        board->set_eeprom(0x50, {c.device_count, 0x0A, 0x0B, 0x0C});
        backend.impl->smbus_write_byte(4, kRead);
        backend.impl->smbus_write_byte(3, 0x50);
        uint8_t block[1 + 32] = {};
        EXPECT_EQ(backend.impl->smbus_block_transaction(0x14, true, block), c.rc) << int(c.device_count);
        EXPECT_EQ(status() & 0x01, 0) << "host left busy";
        if (c.rc == MORA_OK) {
            EXPECT_EQ(block[0], 3);
            EXPECT_EQ(std::vector<uint8_t>(block + 1, block + 4), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
        }
    }
}

TEST_F(SmbusTest, FaultsAnswerTheirCodesAndLeaveNoFlags)
{
    struct Case {
        moraboard::Fault fault;
        int rc;
    } cases[] = {
        {moraboard::Fault::device_error, MORA_ERR_BUS_ERROR},
        {moraboard::Fault::bus_error, MORA_ERR_BUS_ERROR},
        {moraboard::Fault::busy, MORA_ERR_BUSY},
    };
    for (const Case& c : cases) {
        board->set_fault(c.fault);
        uint8_t v;
        EXPECT_EQ(backend.smbus_read_byte(kRead, 0, &v), c.rc) << int(c.fault);
        EXPECT_EQ(backend.smbus_write_byte(kWrite, 0, 1), c.rc) << int(c.fault);
        EXPECT_EQ(board->eeprom()[0], 0xFF);
        board->set_fault(moraboard::Fault::none);
        EXPECT_EQ(status(), 0) << int(c.fault);
    }
    // A busy host never saw a start.
    board->set_fault(moraboard::Fault::busy);
    uint8_t v;
    backend.smbus_read_byte(kRead, 0, &v);
    EXPECT_EQ(board->transactions_started(), 0u);
}

// About 20 s of polling and the 2 s kill pause.
TEST_F(SmbusTest, NeverCompletingTransactionIsKilled)
{
    board->set_fault(moraboard::Fault::hang);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.smbus_write_byte(kWrite, 0x05, 0x77), MORA_ERR_TIMEOUT);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(20));
    EXPECT_EQ(board->smbus_register(2) & 0x02, 0) << "kill bit left set";
    EXPECT_EQ(status(), 0) << "host left busy or flagged";
    // The host works again afterwards.
    board->set_fault(moraboard::Fault::none);
    EXPECT_EQ(backend.smbus_write_byte(kWrite, 0x05, 0x77), MORA_OK);
}

using SmbusUnprivileged = BoardFixture;

TEST_F(SmbusUnprivileged, NoPortIsTouched)
{
    board->set_iopl_refused(true);
    MORAIOPortCommander backend;
    EXPECT_EQ(backend.init(), MORA_ERR_OPEN_FAILED);
    uint8_t v;
    uint8_t block[1 + 32] = {4};
    EXPECT_EQ(backend.smbus_read_byte(kRead, 0, &v), MORA_ERR_API_MODE);
    EXPECT_EQ(backend.smbus_write_byte(kWrite, 0, 0), MORA_ERR_API_MODE);
    EXPECT_EQ(backend.smbus_i2c_read_block(kRead, 0, block), MORA_ERR_API_MODE);
    EXPECT_EQ(backend.smbus_i2C_write_block(kWrite, 0, block), MORA_ERR_API_MODE);
    EXPECT_TRUE(board->accesses().empty());
}

}  // namespace
