// SPDX-License-Identifier: MIT
// The port primitives of the direct hardware backend: the I/O privilege level
// and byte and dword port accesses. The shipped library implements them with
// the processor's port instructions (port_io_linux.cpp); the test build of the
// library links a simulated board's implementation instead.
#ifndef MORA_PORT_IO_H
#define MORA_PORT_IO_H

#include <cstdint>

namespace portio {

// Sets the calling thread's I/O privilege level (the processor keeps one per
// thread: other threads of the process keep theirs); 0, or -1 with errno set
// (EPERM without the right to do port I/O).
int iopl(int level);

uint8_t inb(uint16_t port);
uint32_t inl(uint16_t port);
void outb(uint8_t value, uint16_t port);
void outl(uint32_t value, uint16_t port);

}  // namespace portio

#endif
