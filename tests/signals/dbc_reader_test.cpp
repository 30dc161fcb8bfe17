// SPDX-License-Identifier: MIT
// Reading DBC files: real files of two public collections, the untidy
// forms real files take, and located mistakes in default and strict mode.
#include <algorithm>

#include "db_fixture.h"

namespace {


// Loads DBC text from files and from strings built in place, then checks what the database holds
// and what the reader complained about. Diagnostics are compared as text of the form
// name:line:column: message, so the layout of the strings matters. The default mode keeps what it
// can and still returns OK, while strict mode turns a mistake into a refusal of the whole text.
TEST(DbcReader, EveryCollectedFileLoadsWithoutMistakes) {
    auto files = collected_dbc_files();
    if (files.empty()) GTEST_SKIP() << "no DBC files under " << TELK_DATA_DIR;
    for (const auto& path : files) {
        Db db;
        EXPECT_EQ(telksig_db_load(db.db, path.c_str(), TELKSIG_LOAD_STRICT), TELKSIG_OK) << path;
        EXPECT_EQ(db.diagnostics(), std::vector<std::string>{}) << path;
        // Files with cp1252 in their path must load without complaint too, but are not required to
        // contain a message.
        if (path.find("cp1252") == std::string::npos) {
            EXPECT_GT(telksig_db_message_count(db.db), 0u) << path;
        }
    }
}

const char kHeader[] = "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_\n\nBS_:\n\nBU_: A B\n\n";

TEST(DbcReader, UntidyTextLoads) {
    // CRLF lines, tabs and no spaces, a Windows-1252 unit and comment, an
    // attribute and a section of kinds the reader does not know.
    std::string dbc = std::string(kHeader) +
                      "BO_ 100 Msg:8 A\r\n"
                      "\tSG_ Temp:0|8@1+(0.5,-40)[-40|87.5] \"\xB0" "C\" B,A\r\n"
                      " SG_  Count :  15|4@0- ( 1 , 0 ) [ -8 | 7 ] \"\"  B\r\n"
                      "BA_DEF_ BO_ \"Whatever\" HEX 0 255;\r\n"
                      "BA_ \"Whatever\" BO_ 100 7;\r\n"
                      "SOMETHING_NEW_ 100 \"x\";\r\n"
                      "CM_ SG_ 100 Temp \"Au\xDF" "entemperatur\r\nzweite Zeile\";\r\n";
    Db db;
    // Passing in strict mode shows that the unknown attribute type and the unknown section are not
    // counted as mistakes.
    ASSERT_EQ(db.text(dbc, TELKSIG_LOAD_STRICT), TELKSIG_OK) << testing::PrintToString(db.diagnostics());
    const telksig_message* m = db.message("Msg");
    ASSERT_NE(m, nullptr);
    const telksig_signal* t = telksig_message_signal_by_name(m, "Temp");
    ASSERT_NE(t, nullptr);
    // Strings come out as UTF-8: the Windows-1252 byte B0 becomes C2 B0. In the comment below DF
    // becomes C3 9F, and the CRLF inside the quotes becomes a single line feed.
    EXPECT_STREQ(telksig_signal_unit(t), "\xC2\xB0" "C");
    EXPECT_STREQ(telksig_signal_comment(t), "Au\xC3\x9F" "entemperatur\nzweite Zeile");
    EXPECT_STREQ(telksig_message_attribute(m, "Whatever"), "7");
    Decoded d = decode(db.db, 100, false, {0x64, 0xF0});
    ASSERT_EQ(d.status, TELKSIG_OK);
    // Byte 0x64 is 100, and 100 * 0.5 - 40 = 10.
    EXPECT_DOUBLE_EQ(d.get("Temp")->value, 10.0);
    // Big-endian start bit 15 is the top bit of the second byte, so the field is the upper half of
    // 0xF0. The four bits 1111 are -1 when signed.
    EXPECT_DOUBLE_EQ(d.get("Count")->value, -1.0);
}

TEST(DbcReader, MistakesAreLocatedAndLeaveOutOnlyWhatTheySpoil) {
    std::string dbc = std::string(kHeader) +             // lines 1-10
                      "BO_ 1 Good: 8 A\n"                // 11
                      " SG_ Fine : 0|8@1+ (1,0) [0|0] \"\" B\n"
                      " SG_ Broken : 8|8@2+ (1,0) [0|0] \"\" B\n"   // 13: byte order 2
                      " SG_ TooFar : 60|8@1+ (1,0) [0|0] \"\" B\n"  // 14: past 8 bytes
                      "BO_ x Bad: 8 A\n"                 // 15
                      " SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" B\n"
                      "BO_ 3 Muxed: 8 A\n"               // 17
                      " SG_ Orphan m1 : 0|8@1+ (1,0) [0|0] \"\" B\n"   // 18: no multiplexor
                      "BO_ 4 Loop: 8 A\n"                                  // 19
                      " SG_ P m1M : 0|8@1+ (1,0) [0|0] \"\" B\n"
                      " SG_ Q m1M : 8|8@1+ (1,0) [0|0] \"\" B\n"
                      " SG_ R m1 : 16|8@1+ (1,0) [0|0] \"\" B\n"          // 22: depends on the loop
                      "SG_MUL_VAL_ 4 P Q 1-1;\nSG_MUL_VAL_ 4 Q P 1-1;\nSG_MUL_VAL_ 4 R Q 1-1;\n"
                      "VAL_ 1 Fine 1e300 \"huge\" ;\n";              // 26: beyond 64 bits
    Db db;
    // Despite the mistakes the default mode returns OK, so a caller has to read the diagnostics to
    // learn of them.
    ASSERT_EQ(db.text(dbc), TELKSIG_OK);
    auto diags = db.diagnostics();
    // Compares only the start of a diagnostic, so wording after the given prefix may change.
    auto has = [&](const std::string& prefix) {
        return std::any_of(diags.begin(), diags.end(), [&](const std::string& d) { return d.rfind(prefix, 0) == 0; });
    };
    // Column 19 is the digit 2 after the @. The same line gives a second diagnostic at column 2,
    // the SG_ keyword, naming the signal that is lost.
    EXPECT_TRUE(has("test.dbc:13:19: byte order must be 0 or 1")) << testing::PrintToString(diags);
    EXPECT_TRUE(has("test.dbc:13:2: signal Broken of message Good left out"));
    EXPECT_TRUE(has("test.dbc:14:2: signal TooFar does not fit in the 8 bytes of message Good"));
    EXPECT_TRUE(has("test.dbc:15:5: expected an unsigned integer"));
    EXPECT_TRUE(has("test.dbc:18:2: signal Orphan of message Muxed has no multiplexor"));
    ASSERT_NE(db.message("Good"), nullptr);
    EXPECT_EQ(telksig_message_signal_count(db.message("Good")), 1u);
    EXPECT_EQ(db.message("Bad"), nullptr);
    // The message itself is sound and stays, only without its signal.
    EXPECT_EQ(telksig_message_signal_count(db.message("Muxed")), 0u);
    // P is selected by Q and Q by P, so neither can ever be decoded first. R is not in the circle
    // but hangs on Q and goes with it.
    EXPECT_TRUE(has("test.dbc:20:2: signal P of message Loop: its multiplexors depend on each other: left out"));
    EXPECT_TRUE(has("test.dbc:21:2: signal Q of message Loop: left out with its multiplexor P"));
    EXPECT_TRUE(has("test.dbc:22:2: signal R of message Loop: left out with its multiplexor Q"));
    EXPECT_EQ(telksig_message_signal_count(db.message("Loop")), 0u);
    EXPECT_TRUE(has("test.dbc:26:13: a described value beyond 64 bits")) << testing::PrintToString(diags);

    // Strict: the same text is refused and what was loaded before stays.
    Db strict;
    ASSERT_EQ(strict.text(std::string(kHeader) + "BO_ 7 Kept: 1 A\n SG_ K : 0|8@1+ (1,0) [0|0] \"\" B\n",
                          TELKSIG_LOAD_STRICT),
              TELKSIG_OK);
    EXPECT_EQ(strict.text(dbc, TELKSIG_LOAD_STRICT), TELKSIG_ERR_MISTAKES);
    // Not even the sound message Good was added: a strict load takes the whole text or nothing.
    EXPECT_EQ(telksig_db_message_count(strict.db), 1u);
    EXPECT_NE(strict.message("Kept"), nullptr);
    EXPECT_GE(strict.diagnostics().size(), 5u);
}

TEST(DbcReader, FileErrorsAndLaterFilesReplacingMessages) {
    Db db;
    // Cleared first so that the ENOENT below can only come from the load.
    errno = 0;
    EXPECT_EQ(telksig_db_load(db.db, "/nonexistent/x.dbc", 0), TELKSIG_ERR_FILE);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(db.diagnostics().size(), 1u);
    EXPECT_EQ(db.diagnostics()[0], "/nonexistent/x.dbc: No such file or directory");
    ASSERT_EQ(db.text(std::string(kHeader) + "BO_ 5 First: 1 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" B\n"), TELKSIG_OK);
    ASSERT_EQ(db.text(std::string(kHeader) + "BO_ 5 Second: 2 A\n SG_ T : 0|16@1+ (2,0) [0|0] \"\" B\n"), TELKSIG_OK);
    EXPECT_EQ(telksig_db_message_count(db.db), 1u);
    // The later message with identifier 5 replaces the earlier one completely, in the lookup by
    // name as well.
    EXPECT_EQ(db.message("First"), nullptr);
    Decoded d = decode(db.db, 5, false, {1, 1});
    ASSERT_EQ(d.status, TELKSIG_OK);
    EXPECT_STREQ(telksig_message_name(d.message), "Second");
    // Bytes 01 01 are 257, times the factor 2 of the second definition.
    EXPECT_DOUBLE_EQ(d.get("T")->value, 514.0);
}

}  // namespace
