// SPDX-License-Identifier: MIT
// Port primitives of the shipped library: the x86 port instructions, usable
// once the process has raised its I/O privilege level.
#include "port_io.h"

#include <sys/io.h>

namespace portio {

int iopl(int level)
{
    return ::iopl(level);
}

uint8_t inb(uint16_t port)
{
    return ::inb(port);
}

uint32_t inl(uint16_t port)
{
    return ::inl(port);
}

void outb(uint8_t value, uint16_t port)
{
    ::outb(value, port);
}

void outl(uint32_t value, uint16_t port)
{
    ::outl(value, port);
}

}  // namespace portio
