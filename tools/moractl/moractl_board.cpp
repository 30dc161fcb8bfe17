// SPDX-License-Identifier: MIT
// moractl's subcommands for the board functions the library serves by
// direct port I/O: digital inputs and outputs, the voice-input selector, the
// board and processor temperatures and the user EEPROM. They need the right
// to do port I/O (root on the box); without it they say so.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "moractl.h"

using moracli::Context;
using moracli::kExitFailed;
using moracli::kExitOk;

namespace moractl {

namespace {

// The size of the user EEPROM in bytes. The last valid offset is therefore 255, and the read and
// write commands check their ranges against this size before they open the ports.
constexpr unsigned kEepromSize = 256;
constexpr unsigned kChunk = 16;  // bytes the library moves per storage call

// The backend answers MORA_ERR_API_MODE when the process may not do port
// I/O; that is worth a plain explanation rather than the status name.
bool port_call(Context& ctx, const char* function, int rc, const char* what)
{
    // This status never reaches ctx.call, so ctx.failed has to be set here by hand. cmd_dio and
    // cmd_temp test that flag to stop after a failure.
    if (rc == MORA_ERR_API_MODE) {
        std::fprintf(ctx.err_file(), "%s: %s: no permission for port I/O (%s); run as root\n", ctx.program(), what,
                     function);
        ctx.failed = true;
        return false;
    }
    return ctx.call(function, rc, what);
}
// The function's name is turned into text for permits and for the messages. The library call is an
// argument of port_call, so it runs only once permits has agreed. Otherwise the expression is
// false and the output arguments keep the values the caller gave them.
#define PORT_CALL(ctx, what, fn, ...) ((ctx).permits(#fn) && port_call(ctx, #fn, fn(__VA_ARGS__), what))

// Decimal, or hexadecimal with 0x.
bool parse_offset(const std::string& text, unsigned long max, unsigned long* out)
{
    // strtoul would skip leading blanks and take a sign, wrapping a negative number round to a
    // large one, so the word must begin with a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x10 gives 16, while a leading 0 means octal, so 010
    // gives 8.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // The whole word must be used up, so 12x is refused. A number too big for the type comes back
    // as ULONG_MAX, which is above the limits passed in here.
    if (*end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

// Pairs of hexadecimal digits, optionally with 0x in front.
bool parse_hex_bytes(std::string text, std::vector<unsigned char>* out)
{
    // The text is passed by value, so the prefix can be cut off without touching the caller's
    // word.
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)
        text.erase(0, 2);
    // A lone 0x is empty by now and is refused. The even length also guarantees that text[i + 1]
    // exists in the loop below.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    // Bytes are gathered locally, so the caller's vector stays as it was when a later digit turns
    // out bad.
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked first because stoul throws on a pair with no number in it and
        // would accept a blank or a sign in front of a digit.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    *out = bytes;
    return true;
}

// Joins the bytes without separators, two digits each, so 0x0a and 0xff become 0aff.
// parse_hex_bytes accepts the result again unless it is empty.
std::string hex(const std::vector<unsigned char>& bytes)
{
    std::string h;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        h += two;
    }
    return h;
}

// The fixed ASCII range from space to tilde keeps control characters and bytes from 0x7F up out of
// the terminal, whatever the locale.
char printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7F ? char(c) : '.';
}

// xxd's layout: offset, eight groups of two bytes, the text.
void print_xxd(Context& ctx, unsigned offset, const std::vector<unsigned char>& bytes)
{
    for (size_t row = 0; row < bytes.size(); row += 16) {
        std::string line;
        char cell[16];
        // Rows are labelled from the requested offset, not from a multiple of 16: 20 bytes from
        // offset 5 give rows 00000005 and 00000015.
        std::snprintf(cell, sizeof cell, "%08zx:", offset + row);
        line = cell;
        std::string text;
        for (size_t i = 0; i < 16; ++i) {
            if (i % 2 == 0)
                line += ' ';
            if (row + i < bytes.size()) {
                std::snprintf(cell, sizeof cell, "%02x", bytes[row + i]);
                line += cell;
                text += printable(bytes[row + i]);
            } else {
                // Two blanks stand in for each missing byte of a short last row, so its text
                // column lines up with the rows above.
                line += "  ";
            }
        }
        std::fprintf(ctx.out_file(), "%s  %s\n", line.c_str(), text.c_str());
    }
}

// i2cdump's layout: the whole device, 16 bytes a row under a column header.
void print_table(Context& ctx, const std::vector<unsigned char>& bytes)
{
    // There is no padding for a short row here: the byte count must be a multiple of 16, or the
    // inner loop reads past the end. The dump meets this by passing all 256 bytes.
    std::fprintf(ctx.out_file(), "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
    for (size_t row = 0; row < bytes.size(); row += 16) {
        std::fprintf(ctx.out_file(), "%02zx: ", row);
        std::string text;
        for (size_t i = 0; i < 16; ++i) {
            std::fprintf(ctx.out_file(), "%02x ", bytes[row + i]);
            text += printable(bytes[row + i]);
        }
        std::fprintf(ctx.out_file(), "   %s\n", text.c_str());
    }
}

// Reads `length` bytes from `offset` in the library's chunks.
bool read_eeprom(Context& ctx, unsigned offset, unsigned length, std::vector<unsigned char>* bytes)
{
    // The buffer gets its full size first, since the library writes straight into it at
    // bytes->data() + at.
    bytes->assign(length, 0);
    for (unsigned at = 0; at < length;) {
        unsigned done = 0;
        // The last chunk is cut to what remains: 40 bytes are asked for as 16, 16 and 8 when each
        // call moves its full chunk.
        const unsigned n = length - at < kChunk ? length - at : kChunk;
        if (!PORT_CALL(ctx, "reading the EEPROM", mora_storage_read, offset + at, bytes->data() + at, n, &done))
            return false;
        at += done;
    }
    return true;
}

// JSON takes precedence over the table flag. The table carries no offset, so it suits only a read
// that starts at 0.
void show_eeprom(Context& ctx, unsigned offset, const std::vector<unsigned char>& bytes, bool table)
{
    if (ctx.json()) {
        ctx.out.number("offset", offset);
        ctx.out.text("data", hex(bytes));
    } else if (table) {
        print_table(ctx, bytes);
    } else {
        print_xxd(ctx, offset, bytes);
    }
}

// The counts include the action word, so 2 means an offset alone, which reads a single byte, and 3
// adds a length.
int eeprom_read(Context& ctx)
{
    unsigned long offset, length = 1;
    if (ctx.count() < 2 || ctx.count() > 3 || !parse_offset(ctx.word(1), kEepromSize - 1, &offset))
        return ctx.usage_error("read needs an OFFSET from 0 to 255 and an optional LENGTH");
    // The offset is at most 255 by now, so the subtraction can't wrap and leaves at least 1. From
    // offset 250 the longest read is 6 bytes.
    if (ctx.count() == 3 && (!parse_offset(ctx.word(2), kEepromSize, &length) || length == 0 ||
                             length > kEepromSize - offset))
        return ctx.usage_error("LENGTH must be 1 to " + std::to_string(kEepromSize - offset));
    if (!ctx.open_port_io())
        return kExitFailed;
    std::vector<unsigned char> bytes;
    if (read_eeprom(ctx, unsigned(offset), unsigned(length), &bytes))
        show_eeprom(ctx, unsigned(offset), bytes, false);
    return kExitOk;
}

// Writes in chunks like read_eeprom, but keeps a running count so that a write that breaks off can
// still say how far it came.
int eeprom_write(Context& ctx)
{
    unsigned long offset;
    std::vector<unsigned char> bytes;
    if (ctx.count() != 3 || !parse_offset(ctx.word(1), kEepromSize - 1, &offset) ||
        !parse_hex_bytes(ctx.word(2), &bytes))
        return ctx.usage_error("write needs an OFFSET from 0 to 255 and the bytes as hexadecimal digits");
    // Refusing the whole write here, before the ports are opened, avoids storing only its first
    // part. Three bytes at offset 254 fail because only 2 fit.
    if (bytes.size() > kEepromSize - offset)
        return ctx.usage_error("the bytes reach past the end of the EEPROM (" + std::to_string(kEepromSize) +
                               " bytes)");
    if (!ctx.open_port_io())
        return kExitFailed;
    unsigned written = 0;
    while (written < bytes.size()) {
        unsigned done = 0;
        const unsigned n = unsigned(bytes.size()) - written < kChunk ? unsigned(bytes.size()) - written : kChunk;
        const bool ok = PORT_CALL(ctx, "writing the EEPROM", mora_storage_write, unsigned(offset) + written,
                                  bytes.data() + written, n, &done);
        // The count is added before the result is tested, so bytes the library reports as moved by
        // a failing call are included.
        written += done;
        if (!ok)
            break;
    }
    ctx.out.number("written", written);
    return kExitOk;
}

}  // namespace

// Reading is the default action and shows all the pins. Writing drives one output and doesn't read
// it back.
int cmd_dio(Context& ctx)
{
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "read") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open_port_io())
            return kExitFailed;
        // The counts start at 0, so one that can't be read leaves its loop with nothing to do.
        char inputs = 0, outputs = 0, level = 0;
        PORT_CALL(ctx, "counting the digital inputs", mora_dio_get_input_number, &inputs);
        PORT_CALL(ctx, "counting the digital outputs", mora_dio_get_output_number, &outputs);
        // The first failure ends both loops, so one fault isn't reported again for each remaining
        // pin.
        for (int pin = 0; pin < inputs && !ctx.failed; ++pin)
            if (PORT_CALL(ctx, "reading a digital input", mora_dio_read_input, mora_dio_pin_id(pin), &level))
                ctx.out.number("input" + std::to_string(pin), level);
        for (int pin = 0; pin < outputs && !ctx.failed; ++pin)
            if (PORT_CALL(ctx, "reading a digital output", mora_dio_read_output, mora_dio_pin_id(pin), &level))
                ctx.out.number("output" + std::to_string(pin), level);
        return kExitOk;
    }
    if (action == "write") {
        unsigned long pin, level;
        if (ctx.count() != 3 || !moracli::parse_unsigned(ctx.word(1), 0, 3, &pin) ||
            !moracli::parse_unsigned(ctx.word(2), 0, 1, &level))
            return ctx.usage_error("write needs an output PIN from 0 to 3 and a level 0 or 1");
        if (ctx.open_port_io())
            PORT_CALL(ctx, "driving a digital output", mora_dio_write_output, mora_dio_pin_id(pin), char(level));
        return kExitOk;
    }
    return ctx.usage_error("unknown action '" + action + "'");
}

int cmd_voice(Context& ctx)
{
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "get") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        mora_peripheral_voice_input input;
        // The selector has no initial value, so it is shown only when both the opening and the
        // reading succeeded.
        if (ctx.open_port_io() &&
            PORT_CALL(ctx, "reading the voice-input selector", mora_peripheral_get_voice_input, &input))
            ctx.out.number("voice_input", input);
        return kExitOk;
    }
    if (action == "set") {
        unsigned long n;
        // The range check comes before the cast to the library's enumeration, so only 0, 1 or 2
        // can reach it.
        if (ctx.count() != 2 || !moracli::parse_unsigned(ctx.word(1), 0, 2, &n))
            return ctx.usage_error("set needs a voice input from 0 to 2");
        if (ctx.open_port_io())
            PORT_CALL(ctx, "selecting the voice input", mora_peripheral_set_voice_input,
                      static_cast<mora_peripheral_voice_input>(n));
        return kExitOk;
    }
    return ctx.usage_error("unknown action '" + action + "'");
}

int cmd_temp(Context& ctx)
{
    if (ctx.count() != 0)
        return ctx.usage_error("no arguments expected");
    if (!ctx.open_port_io())
        return kExitFailed;
    char celsius = 0;
    if (PORT_CALL(ctx, "reading the board temperature", mora_sensor_read_system_temperature1, &celsius))
        ctx.out.number("board", celsius);
    // After a failed board reading the processor isn't tried.
    if (ctx.failed)
        return kExitOk;
    // Called directly rather than through PORT_CALL, so that missing data can be told apart before
    // port_call would report it as an error. Other statuses still go to port_call.
    const int rc = mora_sensor_read_cpu_temperature(&celsius);
    if (rc == MORA_ERR_NO_DATA) {
        // The processor's register device is missing (the msr module not loaded).
        std::fprintf(ctx.err_file(), "%s temp: processor temperature unavailable: no readable /dev/cpu/0/msr\n",
                     ctx.program());
        ctx.out.unsupported("cpu");
    } else if (port_call(ctx, "mora_sensor_read_cpu_temperature", rc, "reading the processor temperature")) {
        ctx.out.number("cpu", celsius);
    }
    return kExitOk;
}

// Dumping is the default action. eeprom_read and eeprom_write check their own arguments, so only
// the dump does so here.
int cmd_eeprom(Context& ctx)
{
    const std::string& action = ctx.word(0);
    if (action == "read")
        return eeprom_read(ctx);
    if (action == "write")
        return eeprom_write(ctx);
    if (action.empty() || action == "dump") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open_port_io())
            return kExitFailed;
        std::vector<unsigned char> bytes;
        // Asking for the full size gives print_table its 16 complete rows.
        if (read_eeprom(ctx, 0, kEepromSize, &bytes))
            show_eeprom(ctx, 0, bytes, true);
        return kExitOk;
    }
    return ctx.usage_error("unknown action '" + action + "'");
}

}  // namespace moractl
