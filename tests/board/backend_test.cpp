// SPDX-License-Identifier: MIT
// The direct-I/O functions of the library on the simulated board: set-up
// writes, digital inputs and outputs, the voice-input selector, the board
// and processor temperatures, the refusal without I/O privilege, and the
// DMI serial number.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "session_fixture.h"

namespace {

using moraboard::kGpioPortA02;
using moraboard::kGpioPortA03;

using Writes = std::vector<std::pair<uint16_t, uint32_t>>;

Writes writes_of(const std::vector<moraboard::Access>& log)
{
    Writes w;
    for (const moraboard::Access& a : log)
        if (a.write)
            w.emplace_back(a.port, a.value);
    return w;
}

// Looks at the log rather than at the latch: a write that puts back the same value leaves the
// latch unchanged but still counts here.
bool writes_port(const std::vector<moraboard::Access>& log, uint16_t port)
{
    for (const moraboard::Access& a : log)
        if (a.write && a.port == port)
            return true;
    return false;
}

using BackendTest = BoardSession;

TEST_F(BackendTest, WithoutIoPrivilegeHardwareCallsAnswerApiMode)
{
    board->set_iopl_refused(true);
    char level = 0, count = 0, celsius = 0;
    unsigned int size = 0, done = 0;
    unsigned char data[4];
    // The refusal has to hold on repeated calls: a failed set-up in the first call must not be
    // taken for a finished one by the next.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &level), MORA_ERR_API_MODE) << "call " << call;
    EXPECT_EQ(mora_dio_write_output(MORA_DIO_PIN_0, 1), MORA_ERR_API_MODE);
    EXPECT_EQ(mora_sensor_read_system_temperature1(&celsius), MORA_ERR_API_MODE);
    EXPECT_EQ(mora_storage_read(0, data, 4, &done), MORA_ERR_API_MODE);
    EXPECT_EQ(mora_dio_get_input_number(&count), MORA_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(mora_dio_get_output_number(&count), MORA_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(mora_storage_get_size(&size), MORA_OK);
    EXPECT_EQ(size, 256u);
    EXPECT_TRUE(board->accesses().empty());
}

// The I/O privilege level belongs to each thread: threads other than the
// one that set the backend up (here a thread that has ended since) raise
// their own on their first port access, for every family of functions;
// closing the session lowers the closing thread's level.
TEST_F(BackendTest, EveryThreadDoesPortIoWithItsOwnPrivilege)
{
    auto on_new_thread = [](auto body) {
        std::thread t(body);
        t.join();
    };
    char level = 0;
    on_new_thread([&] { EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &level), MORA_OK); });
    auto every_family = [] {
        char c = 0;
        unsigned char byte = 0;
        mora_peripheral_voice_input voice;
        EXPECT_EQ(mora_dio_write_output(MORA_DIO_PIN_1, 1), MORA_OK);
        EXPECT_EQ(mora_dio_read_output(MORA_DIO_PIN_1, &c), MORA_OK);
        EXPECT_EQ(c, 1);
        EXPECT_EQ(mora_sensor_read_system_temperature1(&c), MORA_OK);
        EXPECT_EQ(mora_peripheral_get_voice_input(&voice), MORA_OK);
        EXPECT_EQ(mora_storage_write_byte(3, 0x5A), MORA_OK);
        EXPECT_EQ(mora_storage_read_byte(3, &byte), MORA_OK);
        EXPECT_EQ(byte, 0x5A);
        EXPECT_EQ(moraboard::thread_io_level(), 3);
    };
    on_new_thread(every_family);
    every_family();  // the test's own thread, which has not done port I/O yet
    close_session();
    EXPECT_EQ(moraboard::thread_io_level(), 0);
}

// The pin set-up at the first call, with the registers' power-on values and
// with register 0x83 lacking the output bits.
TEST_F(BackendTest, FirstCallSetsUpTheSuperIOPinsThenFindsTheSmbusController)
{
    struct Case {
        uint8_t reg83;
        Writes pin_setup;
        uint8_t final83;
    };
    // Writing 0x87 twice to index port 0x4E opens the configuration registers; index 0x07 with
    // data 0x06 then selects device 6, the first argument of set_superio_register below.
    const Writes unlock = {{0x4E, 0x87}, {0x4E, 0x87}, {0x4E, 0x07}, {0x4F, 0x06}};
    // An index is written once for the read and again before the data, so a changed register shows
    // three writes and an unchanged one a single write. Register 0x80 is set to 0x1B, then to 0x1B
    // | 0x80 = 0x9B. Register 0x83 starts at 0x9B and ends at 0x9B & 0x7F = 0x1B, or starts at
    // 0x00, gets 0x1B and keeps it.
    const Case cases[] = {
        {0x9B,
         {{0x4E, 0x80}, {0x4E, 0x80}, {0x4F, 0x1B},   // 0x80 lacks 0x1B: set
          {0x4E, 0x83},                               // 0x83 has 0x1B: left
          {0x4E, 0x80}, {0x4E, 0x80}, {0x4F, 0x9B},   // 0x80 |= 0x80
          {0x4E, 0x83}, {0x4E, 0x83}, {0x4F, 0x1B},   // 0x83 &= 0x7F
          {0x4E, 0x88}, {0x4E, 0x88}, {0x4F, 0x10},   // 0x88 |= 0x10
          {0x4E, 0x8B}, {0x4E, 0x8B}, {0x4F, 0x00},   // 0x8B &= 0xEF
          {0x4E, 0xAA}},
         0x1B},
        {0x00,
         {{0x4E, 0x80}, {0x4E, 0x80}, {0x4F, 0x1B},
          {0x4E, 0x83}, {0x4E, 0x83}, {0x4F, 0x1B},
          {0x4E, 0x80}, {0x4E, 0x80}, {0x4F, 0x9B},
          {0x4E, 0x83}, {0x4E, 0x83}, {0x4F, 0x1B},
          {0x4E, 0x88}, {0x4E, 0x88}, {0x4F, 0x10},
          {0x4E, 0x8B}, {0x4E, 0x8B}, {0x4F, 0x00},
          {0x4E, 0xAA}},
         0x1B},
    };
    for (const Case& c : cases) {
        // The pin set-up belongs to the first hardware call of a session, so each case needs a new
        // one. The preset of 0x83 comes after power_on, which would otherwise put back the
        // power-on value.
        restart_session();
        board->power_on();
        board->set_superio_register(6, 0x83, c.reg83);
        char level;
        ASSERT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, &level), MORA_OK);
        Writes expected = unlock;
        expected.insert(expected.end(), c.pin_setup.begin(), c.pin_setup.end());
        // 0x8000FB20 is the PCI configuration address of bus 0, device 31, function 3, register
        // 0x20: bit 31 enables the access, and 0xFB holds device and function.
        expected.push_back({0xCF8, 0x8000FB20});  // the SMBus controller's I/O base register
        const Writes got = writes_of(board->accesses());
        // The log may go on with later writes, so only its start is compared. This check keeps the
        // end iterator below inside the vector.
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(Writes(got.begin(), got.begin() + expected.size()), expected) << "0x83 = " << int(c.reg83);
        EXPECT_EQ(board->superio_register(6, 0x80), 0x9B);
        EXPECT_EQ(board->superio_register(6, 0x83), c.final83);
        EXPECT_FALSE(board->superio_unlocked());
    }
}

TEST_F(BackendTest, SmbusBaseIsTheIoBaseRegisterWithBitZeroInverted)
{
    // The low byte comes first: 0x81 and 0xE0 give 0xE081, and inverting bit 0 gives 0xE080. Both
    // must be in place before the first storage call, since the base is looked up during set-up.
    board->set_pci_config(0x20, 0x81);
    board->set_pci_config(0x21, 0xE0);  // base 0xE080
    board->set_eeprom(7, {0x3C});
    unsigned char v = 0;
    ASSERT_EQ(mora_storage_read_byte(7, &v), MORA_OK);
    EXPECT_EQ(v, 0x3C);
}

TEST_F(BackendTest, DigitalInputs)
{
    // 0x0A is binary 1010, with input 0 in the lowest bit, so inputs 1 and 3 read 1.
    board->set_input_levels(0x0A);
    const char expected[4] = {0, 1, 0, 1};
    for (int pin = 0; pin < 4; ++pin) {
        // 9 is no valid level, so a call that returned MORA_OK without storing a result would fail
        // the comparison.
        char level = 9;
        ASSERT_EQ(mora_dio_read_input(mora_dio_pin_id(pin), &level), MORA_OK);
        EXPECT_EQ(level, expected[pin]) << "input " << pin;
    }
    char level;
    EXPECT_EQ(mora_dio_read_input(mora_dio_pin_id(4), &level), MORA_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mora_dio_read_input(MORA_DIO_PIN_0, nullptr), MORA_ERR_INVALID_PARAMETER);
}

// Outputs 2 and 3 sit on bits 3 and 4; bit 2 and the voice line keep their
// levels.
TEST_F(BackendTest, DigitalOutputsDriveTheirBits)
{
    const uint8_t bits[4] = {0x01, 0x02, 0x08, 0x10};
    char level;
    ASSERT_EQ(mora_dio_read_output(MORA_DIO_PIN_0, &level), MORA_OK);  // sets the backend up
    // Preset after the set-up call so that nothing done there can change it. 0x84 is the voice
    // line, bit 7, plus bit 2; output 2 must give 0x84 | 0x08 = 0x8C and then 0x84 again.
    board->set_gpio_latch(kGpioPortA03, 0x84);
    for (int pin = 0; pin < 4; ++pin) {
        ASSERT_EQ(mora_dio_write_output(mora_dio_pin_id(pin), 1), MORA_OK);
        EXPECT_EQ(board->gpio_latch(kGpioPortA03), 0x84 | bits[pin]) << "output " << pin;
        // The latch alone would not show that a line is still configured as an input, so the pin
        // level is checked too.
        EXPECT_EQ(board->gpio_pins(kGpioPortA03) & bits[pin], bits[pin]) << "pin not enabled at set-up";
        ASSERT_EQ(mora_dio_read_output(mora_dio_pin_id(pin), &level), MORA_OK);
        EXPECT_EQ(level, 1);
        ASSERT_EQ(mora_dio_write_output(mora_dio_pin_id(pin), 0), MORA_OK);
        EXPECT_EQ(board->gpio_latch(kGpioPortA03), 0x84);
        ASSERT_EQ(mora_dio_read_output(mora_dio_pin_id(pin), &level), MORA_OK);
        EXPECT_EQ(level, 0);
    }
    EXPECT_EQ(mora_dio_read_output(mora_dio_pin_id(5), &level), MORA_ERR_OUT_OF_RANGE);
}

// A pin or level out of range is refused and the port is not written.
TEST_F(BackendTest, OutputOutOfRangeIsRefusedAndLeavesThePort)
{
    char level;
    ASSERT_EQ(mora_dio_read_output(MORA_DIO_PIN_0, &level), MORA_OK);
    board->set_gpio_latch(kGpioPortA03, 0x5A);
    // The first two pairs have a bad pin with a valid level, the last two a valid pin with a bad
    // level, so each check is exercised by itself.
    const std::pair<int, char> bad[] = {{5, 1}, {4, 0}, {0, 2}, {3, -1}};
    for (const auto& b : bad) {
        board->clear_accesses();
        EXPECT_EQ(mora_dio_write_output(mora_dio_pin_id(b.first), b.second), MORA_ERR_OUT_OF_RANGE)
            << "pin " << b.first << " level " << int(b.second);
        EXPECT_FALSE(writes_port(board->accesses(), kGpioPortA03));
    }
    EXPECT_EQ(board->gpio_latch(kGpioPortA03), 0x5A);
}

TEST_F(BackendTest, VoiceInputSelectsItsTwoLines)
{
    struct Case {
        mora_peripheral_voice_input input;
        bool line_a, line_b;
    } cases[] = {
        {MORA_PERIPHERAL_VOICE_INPUT_0, true, false},
        {MORA_PERIPHERAL_VOICE_INPUT_1, false, true},
        {MORA_PERIPHERAL_VOICE_INPUT_2, false, false},
    };
    mora_peripheral_voice_input got;
    ASSERT_EQ(mora_peripheral_get_voice_input(&got), MORA_OK);
    // The preset bits must survive each selection. Input 1, for example, sets only line B and must
    // leave A03 at 0x09 and A02 at 0x20 | 0x10 = 0x30.
    board->set_gpio_latch(kGpioPortA03, 0x09);
    board->set_gpio_latch(kGpioPortA02, 0x20);
    for (const Case& c : cases) {
        ASSERT_EQ(mora_peripheral_set_voice_input(c.input), MORA_OK);
        EXPECT_EQ(board->gpio_latch(kGpioPortA03), 0x09 | (c.line_a ? 0x80 : 0)) << c.input;
        EXPECT_EQ(board->gpio_latch(kGpioPortA02), 0x20 | (c.line_b ? 0x10 : 0)) << c.input;
        EXPECT_EQ(board->gpio_pins(kGpioPortA02) & 0x10, c.line_b ? 0x10 : 0) << "line B pin not enabled";
        ASSERT_EQ(mora_peripheral_get_voice_input(&got), MORA_OK);
        EXPECT_EQ(got, c.input);
    }
    // Line A set reads as input 0 whatever line B is.
    board->set_gpio_latch(kGpioPortA03, 0x80);
    board->set_gpio_latch(kGpioPortA02, 0x10);
    ASSERT_EQ(mora_peripheral_get_voice_input(&got), MORA_OK);
    EXPECT_EQ(got, MORA_PERIPHERAL_VOICE_INPUT_0);
    EXPECT_EQ(mora_peripheral_set_voice_input(mora_peripheral_voice_input(3)), MORA_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mora_peripheral_get_voice_input(nullptr), MORA_ERR_INVALID_PARAMETER);
}

TEST_F(BackendTest, BoardTemperatureIsSigned)
{
    // The register byte is two's complement: 0xF6 is 246 - 256 = -10, and 0x80 is the lowest
    // value, -128.
    const std::pair<uint8_t, int> cases[] = {{0xF6, -10}, {0x2D, 45}, {0x80, -128}};
    for (const auto& c : cases) {
        board->set_monitor_register(0x72, c.first);
        char celsius = 0;
        ASSERT_EQ(mora_sensor_read_system_temperature1(&celsius), MORA_OK);
        EXPECT_EQ(celsius, c.second) << int(c.first);
    }
    EXPECT_EQ(mora_sensor_read_system_temperature1(nullptr), MORA_ERR_INVALID_PARAMETER);
}

// The readout counts degrees below 110. Without the MSR device, or when it
// cannot give the register, only the processor temperature is unavailable.
TEST_F(BackendTest, ProcessorTemperatureFromTheThermalStatusRegister)
{
    enum class Msr { readout_2a, readout_00, missing, short_file };
    struct Case {
        Msr msr;
        int rc;
        int celsius;
    } cases[] = {
        {Msr::readout_2a, MORA_OK, 68},
        {Msr::readout_00, MORA_OK, 110},
        {Msr::missing, MORA_ERR_NO_DATA, 0},
        {Msr::short_file, MORA_ERR_NO_DATA, 0},
    };
    // A board reading that must come back in each case that runs, including those where the
    // processor temperature fails.
    board->set_monitor_register(0x72, 33);
    for (const Case& c : cases) {
        if (!files->has_msr() && c.msr != Msr::missing)
            continue;  // no /dev/cpu on this machine to show a register file in
        close_session();
        switch (c.msr) {
        // 0x2A is 42, and 110 - 42 = 68. The next value has bit 23 set and bits 22:16 clear: a
        // mask of eight bits instead of seven would read 128 there, not 0.
        case Msr::readout_2a: files->set_msr(0x882A1234u); break;  // bits 22:16 = 0x2A, others set around
        case Msr::readout_00: files->set_msr(0xFF801234u); break;
        case Msr::missing: files->remove_msr(); break;
        case Msr::short_file: files->truncate_msr(); break;
        }
        open_session();
        char celsius = 0;
        EXPECT_EQ(mora_sensor_read_cpu_temperature(&celsius), c.rc) << int(c.msr);
        if (c.rc == MORA_OK) {
            EXPECT_EQ(celsius, c.celsius) << int(c.msr);
        }
        ASSERT_EQ(mora_sensor_read_system_temperature1(&celsius), MORA_OK);
        EXPECT_EQ(celsius, 33);
    }
}

TEST_F(BackendTest, SerialNumberFromDmi)
{
    char serial[512];
    // The newline of the file is part of the result; the function does not trim it.
    files->set_serial("QX-0042-77\n");
    ASSERT_EQ(get_wmi_bios_serial_number(serial), 0);
    EXPECT_STREQ(serial, "QX-0042-77\n");
    files->set_serial("");
    // An empty file counts as a failure, like a missing one or a null buffer.
    EXPECT_EQ(get_wmi_bios_serial_number(serial), -1);
    files->remove_serial();
    EXPECT_EQ(get_wmi_bios_serial_number(serial), -1);
    EXPECT_EQ(get_wmi_bios_serial_number(nullptr), -1);
    // No session is needed.
    close_session();
    // 600 characters do not fit the 512-byte buffer: 511 are kept and the last byte holds the
    // terminator.
    files->set_serial(std::string(600, 'S'));
    ASSERT_EQ(get_wmi_bios_serial_number(serial), 0);
    EXPECT_EQ(std::string(serial), std::string(511, 'S'));
}

}  // namespace
