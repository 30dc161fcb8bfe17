// SPDX-License-Identifier: MIT
// The shared library's name and its exported symbols.
#include <gtest/gtest.h>

#include "command_output.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

// TELK_BIN_DIR comes from the build, and the library is looked up relative to it. The commands
// below put the path in single quotes so that spaces in it do no harm.
const std::string kLibrary = std::string(TELK_BIN_DIR) + "/../lib/libtelk.so.4";

TEST(TelkExports, Soname) {
    // command_output() returns no exit status, so standard error is merged in: if readelf fails,
    // its message does not contain the expected text and is printed with the failure.
    std::string dynamic = command_output("readelf -d '" + kLibrary + "' 2>&1");
    EXPECT_NE(dynamic.find("Library soname: [libtelk.so.4]"), std::string::npos) << dynamic;
}

// Compares the exported names with the list in both directions, so a missing function fails as
// surely as a helper that leaks out of the library.
TEST(TelkExports, OnlyTheInterface) {
    const std::set<std::string> interface = {
        "telk", "telk_api_mode",
        "telk_init", "telk_deinit", "telk_get_version", "telk_firmware_get_version",
        "telk_firmware_reset", "telk_firmware_save_default", "telk_firmware_load_default",
        "telk_set_mode", "telk_get_mode", "telk_reset_stat",
        "telk_can_set_speed", "telk_can_set_speed_listen_mode", "telk_can_get_speed",
        "telk_can_get_bus_error_status", "telk_can_set_mask", "telk_can_get_mask",
        "telk_can_remove_mask", "telk_can_reset_mask", "telk_can_read", "telk_can_write",
        "telk_can_set_event", "telk_can_get_stat",
        "telk_j1708_read", "telk_j1708_write", "telk_j1708_set_event", "telk_j1708_add_mask",
        "telk_j1708_get_mask_number", "telk_j1708_get_all_mask", "telk_j1708_remove_mask",
        "telk_j1708_remove_all_mask", "telk_j1708_get_stat",
        "telk_j1587_read", "telk_j1587_write", "telk_j1587_set_event", "telk_j1587_add_mask",
        "telk_j1587_get_mask_number", "telk_j1587_get_all_mask", "telk_j1587_remove_mask",
        "telk_j1587_remove_all_mask",
        "telk_j1939_read", "telk_j1939_write", "telk_j1939_set_event", "telk_j1939_add_mask",
        "telk_j1939_get_mask_number", "telk_j1939_get_all_mask", "telk_j1939_remove_mask",
        "telk_j1939_remove_all_mask", "telk_j1939_set_config", "telk_j1939_get_config",
        "telk_j1939_get_stat",
        "telk_obd2_read", "telk_obd2_write", "telk_obd2_set_event", "telk_obd2_add_mask",
        "telk_obd2_get_mask_number", "telk_obd2_get_all_mask", "telk_obd2_remove_mask",
        "telk_obd2_remove_all_mask", "telk_obd2_get_stat",
        "telk_cradle_set_detach_event", "telk_cradle_set_attach_event", "telk_cradle_get_status",
        // list reads that take the caller's capacity
        "telk_j1939_get_mask_list", "telk_obd2_get_mask_list", "telk_j1708_get_mask_list",
        "telk_j1587_get_mask_list",
    };
    // A set drops duplicates, so a name entered twice shows up here as a short count. The numbers
    // are 66 functions and the 2 variables telk and telk_api_mode.
    ASSERT_EQ(interface.size(), 66u + 2u);
    // Markers some linkers add to every shared object.
    const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end", "__bss_start"};

    // -D reads the dynamic symbol table, which is what other programs link against, and
    // --defined-only leaves out the symbols the library itself imports.
    std::string listing = command_output("nm -D --defined-only '" + kLibrary + "' 2>&1");
    std::set<std::string> exported;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        // A last line without a newline still counts; pos then becomes size + 1 and ends the loop.
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        // "address type name"
        size_t name_at = line.rfind(' ');
        // Skips lines that cannot hold a type and a name, and keeps the index name_at - 1 below
        // within the line.
        if (name_at == std::string::npos || name_at < 2)
            continue;
        // In "0000000000001139 T telk_init" the last space is at 18, so the type is at 17 and the
        // name starts at 19.
        char type = line[name_at - 1];
        std::string name = line.substr(name_at + 1);
        // AddressSanitizer adds an ODR indicator for each exported variable.
        if (linker.count(name) || name.rfind("__odr_asan", 0) == 0)
            continue;
        // Recorded before the type checks, so that a name outside the interface still reaches the
        // final comparison and fails there.
        exported.insert(name);
        if (name == "telk" || name == "telk_api_mode") {
            // B is zero-initialized data and D initialized data; which one a variable gets depends
            // on its starting value, so both are accepted.
            EXPECT_TRUE(type == 'B' || type == 'D') << name << " is data, not " << type;
        } else if (interface.count(name)) {
            // T is a global function in the code section; a weak symbol, shown as W, would fail.
            EXPECT_EQ(type, 'T') << name;
        }
    }
    EXPECT_EQ(exported, interface) << listing;
}

}  // namespace
