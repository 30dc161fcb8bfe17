// SPDX-License-Identifier: MIT
// The shared library's name, run path and exported symbols.
#include <gtest/gtest.h>

#include "command_output.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Inspects the built shared library from outside, running readelf and nm on its file and checking
// the text they print. Error output is merged in, so a failing tool shows up in the result.
const std::string kLibrary = std::string(TELK_BIN_DIR) + "/../lib/libgps.so.4";

TEST(GpsExports, SonameAndRunPath) {
    const std::string dynamic = command_output("readelf -d '" + kLibrary + "' 2>&1");
    EXPECT_NE(dynamic.find("Library soname: [libgps.so.4]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("$ORIGIN"), std::string::npos) << dynamic;
}

TEST(GpsExports, OnlyTheInterface) {
    const std::set<std::string> interface = {
        "gps_init", "gps_deinit", "gps_get_version", "gps_get_fix_status", "gps_get_location",
        "gps_get_satellite_in_view", "gps_get_satellites", "gps_get_satellite_list", "gps_get_antenna_status",
        "gps_get_utc_time", "gps_set_nmea_callback", "gps_clear_nmea_callback",
    };
    const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::istringstream listing(command_output("nm -D --defined-only '" + kLibrary + "' 2>&1"));
    std::set<std::string> exported;
    std::string address, type, name;
    // Each defined symbol is an address, type and name; undefined ones have no address and would
    // shift the triples, hence --defined-only above.
    while (listing >> address >> type >> name)
        if (!linker.count(name))
            exported.insert(name);
    EXPECT_EQ(exported, interface);
}

}  // namespace
