// SPDX-License-Identifier: MIT
// The port primitives on the simulated board, linked into the test build of
// the platform library in place of the processor's port instructions.
//
// Raising the I/O privilege succeeds unless the board refuses it; a port
// access without the privilege ends the process, as the processor's
// protection fault would. The level belongs to the calling thread, as on
// the processor; every thread starts without it here (the processor also
// hands it to threads created after it was raised, which code must not
// count on, since it cannot know where its threads come from). A program
// started with MORA_BOARD naming a board file acts on that board when no
// board was attached in-process.
#include "port_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"

namespace {

// The calling thread's I/O privilege level.
thread_local int t_level = 0;

moraboard::Board* board()
{
    moraboard::Board* b = moraboard::attached();
    if (b != nullptr)
        return b;
    // Opened once, by whichever thread comes first, and kept for the life
    // of the process, like the hardware. A path that names no board file
    // leaves the process without a board: the I/O privilege is refused.
    static moraboard::Board* const from_environment = [] {
        const char* path = std::getenv("MORA_BOARD");
        if (path == nullptr || *path == '\0')
            return static_cast<moraboard::Board*>(nullptr);
        moraboard::Board* opened = moraboard::Board::open(path).release();
        if (opened == nullptr)
            std::fprintf(stderr, "simulated board: MORA_BOARD=%s: %s\n", path,
                         errno == EEXIST ? "not a board file; left as it is" : std::strerror(errno));
        return opened;
    }();
    return from_environment;
}

moraboard::Board& privileged_board(uint16_t port)
{
    moraboard::Board* b = board();
    if (b == nullptr || t_level < 3) {
        std::fprintf(stderr, "simulated board: port 0x%04x accessed without I/O privilege\n", port);
        std::abort();
    }
    return *b;
}

}  // namespace

int moraboard::thread_io_level()
{
    return t_level;
}

namespace portio {

int iopl(int level)
{
    moraboard::Board* b = board();
    if (level < 0 || level > 3) {
        errno = EINVAL;
        return -1;
    }
    if (level > t_level && (b == nullptr || b->iopl_refused())) {
        errno = EPERM;
        return -1;
    }
    t_level = level;
    return 0;
}

uint8_t inb(uint16_t port)
{
    return uint8_t(privileged_board(port).in(port, 1));
}

uint32_t inl(uint16_t port)
{
    return privileged_board(port).in(port, 4);
}

void outb(uint8_t value, uint16_t port)
{
    privileged_board(port).out(port, value, 1);
}

void outl(uint32_t value, uint16_t port)
{
    privileged_board(port).out(port, value, 4);
}

}  // namespace portio
