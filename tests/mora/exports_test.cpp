// SPDX-License-Identifier: MIT
// The shipped library's name, run path and dynamic symbols, against the
// functions its public header declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"

namespace {

// The path climbs out of the binaries' directory into its sibling lib directory, so both must come
// from the same build tree.
const std::string kLibrary = std::string(TELK_BIN_DIR) + "/../lib/libmora.so.4";

std::string run(const std::string& command) { return command_output(command); }

// Defined dynamic symbols: name -> nm type letter.
std::map<std::string, char> dynamic_symbols() {
    std::map<std::string, char> symbols;
    // nm prints undefined symbols without an address, which would shift the three-word reads
    // below; --defined-only keeps each line at address, type, name. A failed nm gives an empty
    // map, and the lookups then fail.
    std::istringstream listing(run("nm -D --defined-only '" + kLibrary + "'"));
    std::string address, type, name;
    while (listing >> address >> type >> name)
        symbols[name] = type[0];
    return symbols;
}

// Function names the header declares in its C block and after it.
void declared(std::vector<std::string>& plain, std::vector<std::string>& cxx) {
    std::ifstream in(std::string(MORA_SOURCE_DIR) + "/include/mora.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // The offset of this closing line splits the header: a declaration before it has C linkage,
    // one after it a C++ name.
    const size_t end_of_c = header.find("}  /* extern \"C\" */");
    // A fatal check needs a void function, hence the two output vectors. It leaves only this
    // helper, and the empty vectors then fail the caller's size checks.
    ASSERT_NE(end_of_c, std::string::npos);
    const std::regex function("MORA_API int (mora_\\w+)\\(");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), function); it != std::sregex_iterator(); ++it)
        (size_t(it->position()) < end_of_c ? plain : cxx).push_back((*it)[1]);
}

TEST(MoraExports, SonameAndRunPath) {
    std::string dynamic = run("readelf -d '" + kLibrary + "' 2>&1");
    EXPECT_NE(dynamic.find("Library soname: [libmora.so.4]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("$ORIGIN/../lib"), std::string::npos) << dynamic;
}

TEST(MoraExports, CFunctionsUnderPlainNamesTheOthersUnderCxxNames) {
    std::vector<std::string> plain, cxx;
    declared(plain, cxx);
    // The counts also guard the loops below, which would pass without checking anything if the
    // pattern matched nothing.
    EXPECT_EQ(cxx.size(), 8u);
    EXPECT_GT(plain.size(), 140u);
    const auto symbols = dynamic_symbols();
    for (const std::string& name : plain) {
        auto it = symbols.find(name);
        EXPECT_TRUE(it != symbols.end() && it->second == 'T') << name << " is not exported as a function";
    }
    for (const std::string& name : cxx) {
        EXPECT_EQ(symbols.count(name), 0u) << name << " has a plain name";
        // A free function's C++ name: _Z, the name's length, the name.
        const std::string prefix = "_Z" + std::to_string(name.size()) + name;
        // lower_bound gives the first name not below the prefix, and names starting with it sort
        // from there on, so one look is enough. A nine-letter mora_init would give _Z9mora_init,
        // with its parameter types after that.
        auto it = symbols.lower_bound(prefix);
        EXPECT_TRUE(it != symbols.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            << name << " is not exported under its C++ name";
    }
}

TEST(MoraExports, SessionGlobalsAndClassMembers) {
    const auto symbols = dynamic_symbols();
    for (const char* data : {"mora", "mora_api_mode", "mora_ioport", "ioport_op"}) {
        auto it = symbols.find(data);
        // nm marks zero-initialised data B and other writable data D; which one applies depends on
        // the starting value.
        EXPECT_TRUE(it != symbols.end() && (it->second == 'B' || it->second == 'D')) << data;
    }
    // One member of each class, under its C++ name.
    for (const char* member : {"_ZN13MORACommander12pm_power_offEv", "_ZN25MORASerialPortATCommander4initEv",
                               "_ZN25MORASerialPortATCommander15translate_errorEcj",
                               "_ZN20MORASerialPortThread12send_commandEPci",
                               "_ZN19MORAIOPortCommander4initEv"})
        EXPECT_EQ(symbols.count(member), 1u) << member;
}

}  // namespace
