// User EEPROM: 256 bytes at SMBus device 0x54, the byte offset sent as the
// command byte.
#include "storage.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "ioport_commander.h"

namespace storage {

namespace {

constexpr uint8_t kWriteAddress = 0xA8;
constexpr uint8_t kReadAddress = 0xA9;
// The EEPROM programs a written byte before it answers again.
constexpr auto kWritePause = std::chrono::milliseconds(50);

// The transfer length once cut at the end of the EEPROM, or 0 when it is
// then empty or longer than one call moves.
unsigned transfer_length(unsigned offset, unsigned length)
{
    if (length > kSize - offset)
        length = kSize - offset;
    return length <= kMaxTransfer ? length : 0;
}

int write_and_pause(MORAIOPortCommander& backend, unsigned offset, unsigned char value)
{
    const int rc = backend.smbus_write_byte(kWriteAddress, uint8_t(offset), value);
    std::this_thread::sleep_for(kWritePause);
    return rc;
}

}  // namespace

int read(MORAIOPortCommander& backend, unsigned offset, unsigned char* data, unsigned length,
         unsigned* done)
{
    length = transfer_length(offset, length);
    if (length == 0)
        return MORA_ERR_OUT_OF_RANGE;
    uint8_t block[1 + kMaxTransfer] = {uint8_t(length)};
    const int rc = backend.smbus_i2c_read_block(kReadAddress, uint8_t(offset), block);
    if (rc != MORA_OK)
        return rc;
    std::memcpy(data, block + 1, block[0]);
    *done = block[0];
    return MORA_OK;
}

int write(MORAIOPortCommander& backend, unsigned offset, const unsigned char* data, unsigned length,
          unsigned* done)
{
    length = transfer_length(offset, length);
    if (length == 0)
        return MORA_ERR_OUT_OF_RANGE;
    *done = 0;
    for (unsigned i = 0; i < length; ++i) {
        const int rc = write_and_pause(backend, offset + i, data[i]);
        if (rc != MORA_OK)
            return rc;
        ++*done;
    }
    return MORA_OK;
}

int read_byte(MORAIOPortCommander& backend, unsigned offset, unsigned char* value)
{
    return backend.smbus_read_byte(kReadAddress, uint8_t(offset), value);
}

int write_byte(MORAIOPortCommander& backend, unsigned offset, unsigned char value)
{
    return write_and_pause(backend, offset, value);
}

}  // namespace storage
