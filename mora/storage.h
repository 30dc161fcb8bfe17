// The 256-byte user EEPROM on the SMBus, reached through the direct hardware
// backend. The caller holds the process-wide I/O lock and has checked the
// pointers and that the offset is inside the EEPROM.
#ifndef MORA_STORAGE_H
#define MORA_STORAGE_H

class MORAIOPortCommander;

namespace storage {

constexpr unsigned kSize = 256;
// Largest transfer of one read or write call.
constexpr unsigned kMaxTransfer = 16;

// Reads up to kMaxTransfer bytes in one I2C block read; a length reaching
// past the end is cut at the end first. done receives the bytes read.
int read(MORAIOPortCommander& backend, unsigned offset, unsigned char* data, unsigned length,
         unsigned* done);
// Writes byte by byte with the EEPROM's write pause after each; done counts
// the bytes written, also when a later one fails.
int write(MORAIOPortCommander& backend, unsigned offset, const unsigned char* data, unsigned length,
          unsigned* done);
int read_byte(MORAIOPortCommander& backend, unsigned offset, unsigned char* value);
int write_byte(MORAIOPortCommander& backend, unsigned offset, unsigned char value);

}  // namespace storage

#endif
