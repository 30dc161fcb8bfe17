// The shared library's name, run path and exported symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kLibrary = std::string(TELK_BIN_DIR) + "/../lib/libgps.so.4";

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(GpsExports, SonameAndRunPath) {
    const std::string dynamic = run("readelf -d '" + kLibrary + "' 2>&1");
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
    std::istringstream listing(run("nm -D --defined-only '" + kLibrary + "' 2>&1"));
    std::set<std::string> exported;
    std::string address, type, name;
    while (listing >> address >> type >> name)
        if (!linker.count(name))
            exported.insert(name);
    EXPECT_EQ(exported, interface);
}

}  // namespace
