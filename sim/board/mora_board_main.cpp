// SPDX-License-Identifier: MIT
// mora-board: creates and inspects a simulated board file, sets the levels
// on its inputs and its temperatures, injects SMBus faults.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"

namespace {

const char kUsage[] =
    "usage: mora-board FILE [COMMAND [ARGS]]\n"
    "\n"
    "Simulated board in FILE (created when missing or empty; any other file\n"
    "that is not a board file is refused), shared by every process\n"
    "that opens it; the test build of the platform library and of its tools\n"
    "use it when MORA_BOARD names the file.\n"
    "\n"
    "  show                      registers, pins and fault (the default)\n"
    "  power-on                  every register to its power-on value; the\n"
    "                            EEPROM keeps its content\n"
    "  inputs BITS               levels of digital inputs 0-3 (bits 0-3)\n"
    "  monitor REG VALUE         hardware monitor register (0x72, 0x74: the\n"
    "                            board temperatures, signed degrees)\n"
    "  fault KIND [AFTER]        SMBus fault after AFTER good transactions:\n"
    "                            none, device-error, bus-error, hang, busy\n"
    "  iopl allow|refuse         whether port I/O privilege is granted\n"
    "  eeprom                    hex dump of the EEPROM\n"
    "  log                       port accesses since the last 'log clear'\n"
    "  log clear\n";

// Base 0 lets strtol take 0x72 as well as 114, and a leading 0 means octal, so 010 is 8. Negative
// values down to -128 are accepted for signed temperatures and stored in two's complement: -5
// becomes 0xFB. On failure *out is left unset, so callers must test the result before using it.
bool parse_byte(const char* s, uint8_t* out)
{
    char* end;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject good input.
    errno = 0;
    const long v = std::strtol(s, &end, 0);
    // end == s catches text without digits, including an empty argument; *end catches trailing
    // characters, as in 12x.
    if (errno || end == s || *end || v < -128 || v > 255)
        return false;
    *out = uint8_t(v);
    return true;
}

struct FaultName {
    const char* name;
    moraboard::Fault kind;
};
// Read both ways: set_fault turns a word into a kind, show turns the kind back into its word. A
// kind without an entry here could not be set by name, and show would print no fault line for it.
const FaultName kFaults[] = {
    {"none", moraboard::Fault::none},       {"device-error", moraboard::Fault::device_error},
    {"bus-error", moraboard::Fault::bus_error}, {"hang", moraboard::Fault::hang},
    {"busy", moraboard::Fault::busy},
};

void show(moraboard::Board& b)
{
    std::printf("gpio 0xa02: latch %02x pins %02x\n", b.gpio_latch(moraboard::kGpioPortA02),
                b.gpio_pins(moraboard::kGpioPortA02));
    std::printf("gpio 0xa03: latch %02x pins %02x\n", b.gpio_latch(moraboard::kGpioPortA03),
                b.gpio_pins(moraboard::kGpioPortA03));
    // Register 88 enables the pins of port 0xa02 and 80 those of 0xa03, which explains a latch
    // that differs from its pins above.
    std::printf("superio device 6: 80=%02x 83=%02x 88=%02x 8b=%02x%s\n", b.superio_register(6, 0x80),
                b.superio_register(6, 0x83), b.superio_register(6, 0x88), b.superio_register(6, 0x8B),
                b.superio_unlocked() ? " (unlocked)" : "");
    // High byte first, so the two bytes read as one 16-bit I/O base; its lowest bit marks an I/O
    // range and is not part of the address.
    std::printf("pci 00:1f.3: 20=%02x%02x 40=%02x\n", b.pci_config(0x21), b.pci_config(0x20),
                b.pci_config(0x40));
    // This line is left open; the fault line below starts with the newline that ends it.
    std::printf("smbus:");
    // Offset 1 is skipped because the simulated host controller has no register there.
    for (uint8_t r = 0; r < 8; ++r)
        if (r != 1)
            std::printf(" %u=%02x", r, b.smbus_register(r));
    const moraboard::FaultSettings f = b.fault();
    for (const FaultName& n : kFaults)
        if (n.kind == f.kind)
            std::printf("\nfault: %s after %u\n", n.name, f.after);
    // Read the count against the number in the fault line: device-error, bus-error and hang strike
    // once the count, including the starting transaction, exceeds it. With 2 after 2, the next
    // transaction is hit.
    std::printf("transactions: %u\niopl: %s\n", f.started, b.iopl_refused() ? "refused" : "allowed");
}

// Like i2cdump: 16 bytes a line with the printable characters beside them.
void dump(const std::vector<uint8_t>& bytes)
{
    std::printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
    // The size must be a multiple of 16, as the 256-byte EEPROM's is, since both inner loops index
    // a full row without checking the end.
    for (size_t row = 0; row < bytes.size(); row += 16) {
        std::printf("%02zx: ", row);
        for (size_t i = 0; i < 16; ++i)
            std::printf("%02x ", bytes[row + i]);
        std::printf("   ");
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t c = bytes[row + i];
            std::putchar(c >= 0x20 && c < 0x7F ? c : '.');
        }
        std::putchar('\n');
    }
}

// A four-byte access prints as l with eight hex digits, any other as b with two: writing 0x87 to
// port 0x4E gives "outb 004e 87".
void print_log(moraboard::Board& b)
{
    for (const moraboard::Access& a : b.accesses())
        std::printf("%s%c %04x %0*x\n", a.write ? "out" : "in ", a.width == 4 ? 'l' : 'b', a.port,
                    a.width * 2, a.value);
}

bool set_fault(moraboard::Board& b, const char* name, const char* after_text)
{
    char* end;
    const unsigned long after = std::strtoul(after_text, &end, 10);
    // The digit test refuses an empty text, and also a sign or leading space, which strtoul would
    // accept; -1 would otherwise wrap to a huge count.
    if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(after_text[0])))
        return false;
    for (const FaultName& f : kFaults)
        if (std::strcmp(name, f.name) == 0) {
            b.set_fault(f.kind, uint32_t(after));
            return true;
        }
    return false;
}

// 0 done, 2 bad command line.
int run(moraboard::Board& b, const std::vector<std::string>& w)
{
    const std::string cmd = w.empty() ? "show" : w[0];
    const size_t n = w.size();
    uint8_t x, y;
    // Each condition checks the word count and parses its arguments, so a wrong count or bad value
    // falls through to the final return 2. The && order matters: w[1] and w[2] are read after n is
    // known, and x and y are used after parsing succeeded. The fault branch has an empty body
    // because set_fault acts within its condition.
    if (cmd == "show" && n <= 1)
        show(b);
    else if (cmd == "power-on" && n == 1)
        b.power_on();
    else if (cmd == "inputs" && n == 2 && parse_byte(w[1].c_str(), &x))
        b.set_input_levels(x);
    else if (cmd == "monitor" && n == 3 && parse_byte(w[1].c_str(), &x) && parse_byte(w[2].c_str(), &y))
        b.set_monitor_register(x, y);
    else if (cmd == "fault" && (n == 2 || n == 3) && set_fault(b, w[1].c_str(), n == 3 ? w[2].c_str() : "0"))
        ;
    else if (cmd == "iopl" && n == 2 && (w[1] == "allow" || w[1] == "refuse"))
        b.set_iopl_refused(w[1] == "refuse");
    else if (cmd == "eeprom" && n == 1)
        dump(b.eeprom());
    else if (cmd == "log" && n == 1)
        print_log(b);
    else if (cmd == "log" && n == 2 && w[1] == "clear")
        b.clear_accesses();
    else
        return 2;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The argc test comes first so that argv[1] exists when compared, and help is answered before
    // a board file could be created.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::unique_ptr<moraboard::Board> board = moraboard::Board::open(argv[1]);
    if (!board) {
        // errno still holds the reason open failed, so it is read before any other call can change
        // it.
        if (errno == EEXIST)
            std::fprintf(stderr, "mora-board: %s: exists and is not a board file; left as it is\n", argv[1]);
        else
            std::fprintf(stderr, "mora-board: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // With just a file name the range is empty, and run falls back to show.
    const int rc = run(*board, std::vector<std::string>(argv + 2, argv + argc));
    if (rc == 2)
        std::fputs(kUsage, stderr);
    return rc;
}
