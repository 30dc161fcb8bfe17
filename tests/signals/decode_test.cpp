// SPDX-License-Identifier: MIT
// Decoding and encoding: bit layouts computed by hand, multiplexing, the
// encoder's refusals, a round trip of random values through every message
// of the collected files, a real recording, and several threads at once.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "candump.h"
#include "db_fixture.h"

namespace {

// Pins the decoder to hand-worked layouts, then uses it to check the encoder by reading back what
// was encoded. Small databases are built from text on top of this header; the tests on collected
// files and recordings read below TELK_DATA_DIR and skip when these are absent. In the random
// round trip, random_value() proposes a setting from a signal's layout, the encoder's error index
// shows which settings to drop, and bits_of() finds those that share bits. What remains is
// encoded, decoded and compared within one step of the signal.
const char kHeader[] = "VERSION \"\"\nNS_ :\nBS_:\nBU_: A\n";

// One signal in a message of `length` bytes.
std::string one_signal(unsigned length, const std::string& sg, const std::string& extra = "") {
    // 2147483905 is 0x80000101: bit 31 marks an extended identifier in a DBC, so frames for this
    // message are sent as 0x101 with the extended flag. The caller's sg carries its own colon, and
    // extra follows the signal because it refers to it.
    return std::string(kHeader) + "BO_ 2147483905 M: " + std::to_string(length) + " A\n SG_ S " + sg +
           " \"\" A\n" + extra;
}

TEST(Decode, BitLayoutsComputedByHand) {
    struct Case {
        // With order 1 the start bit is the lowest bit of the value, with order 0 the highest.
        // 4|8@1+ on A0 0B takes A as the low half and B as the high half: 0xBA. 3|12@0+ on F5 67
        // starts in the lower half of the first byte: 0x567.
        const char* layout;          // start|length@order sign
        const char* valtype;         // SIG_VALTYPE_ or ""
        std::vector<uint8_t> data;
        // Signed fields are sign-extended to 64 bits, so a 12-bit -1 is reported as all ones.
        // Floating-point fields report their bit pattern: 1.5 gives 0x3FC00000.
        uint64_t raw;                // exact raw bits as reported
        double value;                // factor 1, offset 0
    } cases[] = {
        {"0|8@1+", "", {0x12}, 0x12, 0x12},
        {"4|8@1+", "", {0xA0, 0x0B}, 0xBA, 0xBA},                       // Intel across a byte boundary
        {"7|16@0+", "", {0x12, 0x34}, 0x1234, 0x1234},                   // Motorola, whole bytes
        {"3|12@0+", "", {0xF5, 0x67}, 0x567, 0x567},                     // Motorola from mid-byte
        {"11|16@0+", "", {0x00, 0x0A, 0xBC, 0xD0}, 0xABCD, 0xABCD},      // Motorola over three bytes
        {"12|16@1+", "", {0x00, 0xD0, 0xBC, 0x0A}, 0xABCD, 0xABCD},      // Intel over three bytes
        {"0|12@1-", "", {0xFF, 0x0F}, ~uint64_t{0}, -1},                 // signed 12-bit -1
        {"0|12@1-", "", {0x00, 0x08}, static_cast<uint64_t>(-2048), -2048},
        {"0|1@1-", "", {0x01}, ~uint64_t{0}, -1},                        // signed 1-bit
        {"0|1@1+", "", {0x01}, 1, 1},
        {"7|7@0-", "", {0xFE}, static_cast<uint64_t>(-1), -1},           // Motorola signed 7 bits: 1111111 -> -1
        {"7|7@0-", "", {0x7F}, 63, 63},                                 // 0111111, bit 0 not in the field
        {"0|64@1-", "", {0, 0, 0, 0, 0, 0, 0, 0x80}, uint64_t{1} << 63, -9223372036854775808.0},
        {"0|64@1+", "", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ~uint64_t{0}, 18446744073709551615.0},
        {"7|64@0+", "", {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708, 72623859790382856.0},
        // 64 bits from mid-byte reach a ninth byte (CAN FD).
        {"4|64@1+", "", {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x0F, 0, 0, 0}, 0xFFEDCBA987654321,
         static_cast<double>(0xFFEDCBA987654321)},
        {"3|64@0+", "", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0, 0, 0}, 0x123456789ABCDEF1,
         static_cast<double>(0x123456789ABCDEF1)},
        {"0|32@1-", "SIG_VALTYPE_ 2147483905 S : 1;\n", {0x00, 0x00, 0xC0, 0x3F}, 0x3FC00000, 1.5},
        {"7|32@0-", "SIG_VALTYPE_ 2147483905 S : 1;\n", {0xC0, 0x20, 0x00, 0x00}, 0xC0200000, -2.5},
        {"0|64@1-", "SIG_VALTYPE_ 2147483905 S : 2;\n", {0, 0, 0, 0, 0, 0, 0x02, 0xC0}, 0xC002000000000000, -2.25},
    };
    for (const Case& c : cases) {
        // The message is declared as long as the data, so the rows with twelve bytes test a CAN FD
        // length.
        unsigned length = static_cast<unsigned>(c.data.size());
        Db db;
        ASSERT_EQ(db.text(one_signal(length, std::string(": ") + c.layout + " (1,0) [0|0]", c.valtype),
                          TELKSIG_LOAD_STRICT),
                  TELKSIG_OK)
            << c.layout << testing::PrintToString(db.diagnostics());
        Decoded d = decode(db.db, 0x101, true, c.data);
        ASSERT_EQ(d.status, TELKSIG_OK) << c.layout;
        ASSERT_EQ(d.values.size(), 1u) << c.layout;
        EXPECT_EQ(d.values[0].raw, c.raw) << c.layout;
        EXPECT_DOUBLE_EQ(d.values[0].value, c.value) << c.layout;
        // The encoder puts the same bits back (integers beyond what a
        // double holds exactly aside).
        if (std::strstr(c.valtype, "SIG_VALTYPE_") == nullptr && std::fabs(c.value) > 9007199254740992.0) continue;
        telksig_setting s{"S", c.value};
        // Filled with 0xAA so that bits of the field the encoder failed to write would show up in
        // the comparison.
        std::vector<uint8_t> out(length, 0xAA);
        size_t n = 0;
        ASSERT_EQ(telksig_encode(d.message, &s, 1, out.data(), out.size(), &n, nullptr), TELKSIG_OK) << c.layout;
        Decoded again = decode(db.db, 0x101, true, out);
        ASSERT_EQ(again.values.size(), 1u);
        // Comparing raw bits is stricter than comparing the scaled values.
        EXPECT_EQ(again.values[0].raw, c.raw) << c.layout;
    }
}

TEST(Decode, ScalingDescriptionsAndShortFrames) {
    Db db;
    ASSERT_EQ(db.text(std::string(kHeader) +
                          "BO_ 300 Gear: 4 A\n"
                          " SG_ Position : 0|3@1+ (1,0) [0|7] \"\" A\n"
                          " SG_ Torque : 16|16@1- (0.1,-5) [-3281.8|3271.7] \"Nm\" A\n"
                          "VAL_ 300 Position 0 \"P\" 1 \"R\" 2 \"N\" 3 \"D\" ;\n",
                      TELKSIG_LOAD_STRICT),
              TELKSIG_OK);
    Decoded d = decode(db.db, 300, false, {0x03, 0x00, 0x0C, 0xFE});
    ASSERT_EQ(d.status, TELKSIG_OK);
    EXPECT_STREQ(d.get("Position")->description, "D");
    // Bytes 0C FE are 0xFE0C, or -500 signed; -500 * 0.1 - 5 = -55.
    EXPECT_NEAR(d.get("Torque")->value, -50.0 - 5, 1e-9);
    EXPECT_STREQ(d.get("Torque")->unit, "Nm");
    // A signal without a value table has a null description, not an empty one.
    EXPECT_EQ(d.get("Torque")->description, nullptr);
    // Two bytes: the torque is not in the frame and not reported.
    d = decode(db.db, 300, false, {0x01, 0x00});
    ASSERT_EQ(d.values.size(), 1u);
    EXPECT_STREQ(d.values[0].description, "R");
    // Unknown identifier, wrong kind of identifier, too small an array.
    EXPECT_EQ(decode(db.db, 301, false, {0}).status, TELKSIG_ERR_NO_MESSAGE);
    // The number 300 exists, but as a standard identifier; the same number in an extended frame is
    // a different one.
    EXPECT_EQ(decode(db.db, 300, true, {0}).status, TELKSIG_ERR_NO_MESSAGE);
    telksig_value one[1];
    // Set to a wrong value on purpose, so that the check below shows the call wrote it.
    size_t n = 9;
    uint8_t data[4] = {};
    EXPECT_EQ(telksig_decode(db.db, 300, 0, data, 4, nullptr, one, 1, &n), TELKSIG_ERR_CAPACITY);
    // The frame holds two signals and the array one, and n reports one. So n cannot be used to
    // size a second attempt, unlike the count in the DM1 list.
    EXPECT_EQ(n, 1u);
    // 64 bytes is the most a CAN FD frame carries. The length has to be refused before any byte is
    // read, because data has only four.
    EXPECT_EQ(telksig_decode(db.db, 300, 0, data, 65, nullptr, one, 1, &n), TELKSIG_ERR_INVALID_PARAMETER);
}

std::string data_file(const std::string& rel) { return std::string(TELK_DATA_DIR) + "/" + rel; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Keeps the decoder's order, so comparing with a list also pins down the order of the signals.
std::vector<std::string> names(const Decoded& d) {
    std::vector<std::string> out;
    for (const auto& v : d.values) out.push_back(v.name);
    return out;
}

TEST(Decode, OnlyTheSelectedMultiplexedSignals) {
    std::string plain = data_file("dbc/cantools/multiplex_2.dbc");
    std::string cascaded = data_file("dbc/cantools/issue_184_extended_mux_cascaded.dbc");
    if (!exists(plain) || !exists(cascaded)) GTEST_SKIP() << "no DBC files under " << TELK_DATA_DIR;
    Db db;
    ASSERT_EQ(telksig_db_load(db.db, plain.c_str(), TELKSIG_LOAD_STRICT), TELKSIG_OK);
    ASSERT_EQ(telksig_db_load(db.db, cascaded.c_str(), TELKSIG_LOAD_STRICT), TELKSIG_OK);
    using V = std::vector<std::string>;
    struct Case {
        const char* message;
        std::vector<uint8_t> data;
        // In decoder order, where the selector comes after the signals it selects. 0x30 has zero
        // in its low four bits and so selects S1; 0x05 selects a value no signal is sent for,
        // which leaves S0 alone.
        V expected;
    } cases[] = {
        // Normal: S0 (bits 0-3) = 1 selects S2; = 0 selects S1.
        {"Normal", {0x01, 0x22, 0, 0, 0, 0, 0, 0}, V{"S2", "S0"}},
        {"Normal", {0x30, 0, 0, 0, 0, 0, 0, 0}, V{"S1", "S0"}},
        {"Normal", {0x05, 0, 0, 0, 0, 0, 0, 0}, V{"S0"}},
        // Cascaded: MUX_A = 2 selects muxed_A_2_MUX_B, whose 0 and 1 select muxed_B_0 and _1.
        {"ext_MUX_cascaded", {0x02, 0x01, 0x33, 0x44, 0, 0, 0, 0}, V{"muxed_B_1", "muxed_A_2_MUX_B", "MUX_A"}},
        {"ext_MUX_cascaded", {0x02, 0x00, 0x33, 0x44, 0, 0, 0, 0}, V{"muxed_B_0", "muxed_A_2_MUX_B", "MUX_A"}},
        {"ext_MUX_cascaded", {0x01, 0x07, 0x33, 0x44, 0, 0, 0, 0}, V{"muxed_A_1", "MUX_A"}},
    };
    for (const Case& c : cases) {
        const telksig_message* m = db.message(c.message);
        ASSERT_NE(m, nullptr) << c.message;
        Decoded d = decode(db.db, telksig_message_id(m), telksig_message_extended(m), c.data);
        ASSERT_EQ(d.status, TELKSIG_OK);
        EXPECT_EQ(names(d), c.expected) << c.message << " " << testing::PrintToString(c.data);
    }
}

TEST(Encode, RoundsAndRefuses) {
    Db db;
    ASSERT_EQ(db.text(std::string(kHeader) +
                          "BO_ 400 Box: 3 A\n"
                          " SG_ Mode M : 0|2@1+ (1,0) [0|3] \"\" A\n"
                          " SG_ Level m1 : 8|8@1+ (0.5,0) [0|100] \"%\" A\n"
                          " SG_ Volts m2 : 8|16@1+ (0.01,0) [0|0] \"V\" A\n",
                      TELKSIG_LOAD_STRICT),
              TELKSIG_OK);
    const telksig_message* m = db.message("Box");
    uint8_t out[8];
    // 99 is no valid index here, so finding it afterwards means the encoder left failed untouched.
    size_t n = 0, failed = 99;
    telksig_setting ok[] = {{"Mode", 1}, {"Level", 42.3}};  // 84.6 steps: rounds to 85
    ASSERT_EQ(telksig_encode(m, ok, 2, out, sizeof out, &n, &failed), TELKSIG_OK);
    EXPECT_EQ(n, 3u);
    // The third byte is covered by no signal that was set and must come out as zero, although out
    // was never initialised.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x01, 85, 0x00}));
    struct Case {
        std::vector<telksig_setting> settings;
        int code;
        // Index of the setting that caused the refusal, or 99 on success. Level 100.2 is 200.4
        // steps and rounds to 200, exactly the maximum; 101 is 202 steps and is refused. Volts
        // 655.36 is 65536 steps, one more than 16 bits hold.
        size_t failed;
    } cases[] = {
        {{{"Mode", 1}, {"Level", 100.2}}, TELKSIG_OK, 99},      // within half a step of the maximum
        {{{"Mode", 1}, {"Level", 101}}, TELKSIG_ERR_RANGE, 1},  // beyond the maximum
        {{{"Mode", 2}, {"Volts", 655.36}}, TELKSIG_ERR_RANGE, 1},  // beyond 16 bits
        {{{"Mode", 2}, {"Volts", -0.01}}, TELKSIG_ERR_RANGE, 1},
        {{{"Mode", 2}, {"Volts", NAN}}, TELKSIG_ERR_RANGE, 1},
        {{{"Mode", 2}, {"Level", 5}}, TELKSIG_ERR_MULTIPLEX, 1},  // Level is sent with Mode 1
        {{{"Level", 5}}, TELKSIG_ERR_MULTIPLEX, 0},              // and needs Mode set
        {{{"Mode", 1}, {"Nope", 5}}, TELKSIG_ERR_NO_SIGNAL, 1},
    };
    for (const Case& c : cases) {
        failed = 99;
        EXPECT_EQ(telksig_encode(m, c.settings.data(), c.settings.size(), out, sizeof out, &n, &failed), c.code)
            << c.settings.back().name << "=" << c.settings.back().value;
        EXPECT_EQ(failed, c.failed) << c.settings.back().name;
    }
    // The message is three bytes long and the buffer two. The null also shows that the index of
    // the failing setting is optional.
    EXPECT_EQ(telksig_encode(m, ok, 2, out, 2, &n, nullptr), TELKSIG_ERR_CAPACITY);
}

std::vector<std::string> dbc_files() {
    std::vector<std::string> out;
    for (const char* sub : {"cantools", "opendbc"}) {
        std::string dir = data_file(std::string("dbc/") + sub);
        DIR* d = opendir(dir.c_str());
        // A missing directory is passed over, so an empty result means that no files were found
        // and the caller can skip.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".dbc") out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir() gives no fixed order. The round trip draws from one seeded generator across the
    // files, so without sorting the values a message gets could differ between machines.
    std::sort(out.begin(), out.end());
    return out;
}

// The bits a signal covers, walked one by one in the DBC's numbering:
// little-endian upwards, big-endian from the start bit down to bit 0 of
// its byte and on from bit 7 of the next.
std::set<unsigned> bits_of(const telksig_layout& l) {
    std::set<unsigned> out;
    unsigned b = l.start;
    // For start 3 and length 12 in big-endian order this visits 3, 2, 1, 0, then 0 + 15 = 15 down
    // to 8.
    for (unsigned i = 0; i < l.length; ++i) {
        out.insert(b);
        if (l.byte_order == TELKSIG_LITTLE_ENDIAN)
            ++b;
        else
            b = b % 8 == 0 ? b + 15 : b - 1;
    }
    return out;
}

// A random physical value the signal can carry: within its range where it
// gives one, and within what its bits hold.
double random_value(const telksig_layout& l, std::mt19937_64& rng) {
    if (l.kind == TELKSIG_FLOAT || l.kind == TELKSIG_DOUBLE) {
        double lo = l.minimum, hi = l.maximum;
        // A range of [0|0] is how a DBC says that none is given.
        if (lo == 0 && hi == 0) lo = -1e6, hi = 1e6;
        // Keeps the values well inside what a 32-bit float holds and the width of the interval
        // finite, which the distribution requires.
        lo = std::max(lo, -1e30), hi = std::min(hi, 1e30);
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    }
    // The span of the raw field: for 8 bits -128 to 127 signed, or 0 to 255 unsigned.
    double raw_lo = l.kind == TELKSIG_SIGNED ? -std::ldexp(1.0, l.length - 1) : 0;
    double raw_hi = l.kind == TELKSIG_SIGNED ? std::ldexp(1.0, l.length - 1) - 1 : std::ldexp(1.0, l.length) - 1;
    double a = raw_lo * l.factor + l.offset, b = raw_hi * l.factor + l.offset;
    // A negative factor turns the ends around, so they are sorted before use.
    double lo = std::min(a, b), hi = std::max(a, b);
    if (!(l.minimum == 0 && l.maximum == 0) && l.minimum <= l.maximum) {
        lo = std::max(lo, l.minimum);
        hi = std::min(hi, l.maximum);
    }
    // The declared range and what the bits can hold do not meet. NAN tells the caller to leave the
    // signal out.
    if (lo > hi) return NAN;
    // Whole steps only for long fields, where doubles lose the last bits.
    double v = std::uniform_real_distribution<double>(lo, hi)(rng);
    if (l.length > 52) v = std::nearbyint((v - l.offset) / l.factor) * l.factor + l.offset;
    // Snapping to whole steps can move the value just past an end, so it is limited again.
    return std::min(std::max(v, lo), hi);
}

TEST(Encode, RandomValuesSurviveEveryMessageOfTheCollectedFiles) {
    auto files = dbc_files();
    if (files.empty()) GTEST_SKIP() << "no DBC files under " << TELK_DATA_DIR;
    // A fixed seed, so that a failure can be repeated.
    std::mt19937_64 rng(20270102);
    size_t messages = 0;
    for (const auto& path : files) {
        Db db;
        ASSERT_EQ(telksig_db_load(db.db, path.c_str(), 0), TELKSIG_OK);
        for (size_t i = 0; i < telksig_db_message_count(db.db); ++i) {
            const telksig_message* m = telksig_db_message(db.db, i);
            for (int round = 0; round < 20; ++round) {
                // Multiplexors first, each to a value some signal is sent
                // for; then every signal that choice selects.
                std::vector<telksig_setting> settings;
                auto chosen = [&](const telksig_signal* s) {
                    for (const auto& st : settings)
                        if (st.name == telksig_signal_name(s)) return true;
                    return false;
                };
                std::vector<const telksig_signal*> pending;
                for (size_t k = 0; k < telksig_message_signal_count(m); ++k)
                    pending.push_back(telksig_message_signal(m, k));
                // A signal can be listed before its multiplexor, so passes over the list repeat
                // until one adds nothing. A pass that continues the loop has added at least one
                // setting and chosen signals are skipped, so it ends.
                for (bool progress = true; progress;) {
                    progress = false;
                    for (const telksig_signal* s : pending) {
                        if (chosen(s)) continue;
                        const telksig_signal* parent = telksig_signal_multiplexor(s);
                        if (parent && !chosen(parent)) continue;
                        telksig_layout l;
                        telksig_signal_layout(s, &l);
                        double v = random_value(l, rng);
                        // The signal stays unset, and signals that depend on it are then never set
                        // either.
                        if (std::isnan(v)) continue;
                        // Multiplexer values are mostly small: try those
                        // most of the time, so that many branches are met.
                        if (l.multiplexor && rng() % 4 != 0) {
                            double small = static_cast<double>(rng() % 8) * l.factor + l.offset;
                            // Without this check a small value outside the declared range would
                            // make the encoder refuse with a range error, which this test does not
                            // accept.
                            if ((l.minimum == 0 && l.maximum == 0) || (small >= l.minimum && small <= l.maximum))
                                v = small;
                        }
                        settings.push_back({telksig_signal_name(s), v});
                        progress = true;
                    }
                }
                // Drop the signals whose multiplexor value does not select them.
                std::vector<uint8_t> data(64);
                size_t n = 0, failed = 0;
                // The encoder names one offending setting per call, so it is removed and the rest
                // tried again. Removing a multiplexor can make its dependents fail on the next
                // attempt, and they go the same way. The list shrinks each time, and any refusal
                // other than a multiplexing one fails the test.
                for (;;) {
                    int rc = telksig_encode(m, settings.data(), settings.size(), data.data(), data.size(), &n,
                                            &failed);
                    if (rc == TELKSIG_OK) break;
                    ASSERT_EQ(rc, TELKSIG_ERR_MULTIPLEX) << path << " " << telksig_message_name(m) << " "
                                                         << settings[failed].name << "=" << settings[failed].value;
                    settings.erase(settings.begin() + static_cast<long>(failed));
                }
                // Signals sharing bits without a multiplexor (alternative
                // readings of one field) cannot all be set: keep the first.
                std::set<unsigned> taken;
                // Runs after the unselected signals are gone: branches of one multiplexor often
                // use the same bits, and doing this earlier would drop signals that are never sent
                // together.
                for (size_t k = 0; k < settings.size();) {
                    telksig_layout l;
                    telksig_signal_layout(telksig_message_signal_by_name(m, settings[k].name), &l);
                    std::set<unsigned> bits = bits_of(l);
                    bool overlaps = std::any_of(bits.begin(), bits.end(), [&](unsigned b) { return taken.count(b); });
                    if (overlaps) {
                        // k stays where it is, since the next setting has moved into this
                        // position.
                        settings.erase(settings.begin() + static_cast<long>(k));
                        continue;
                    }
                    taken.insert(bits.begin(), bits.end());
                    ++k;
                }
                // Encoded again because the buffer still holds the signals just dropped for
                // overlapping.
                ASSERT_EQ(telksig_encode(m, settings.data(), settings.size(), data.data(), data.size(), &n, &failed),
                          TELKSIG_OK);
                Decoded d;
                d.values.resize(600);
                size_t count = 0;
                // Decodes with the message itself instead of looking up an identifier, using the n
                // bytes the encoder reported.
                ASSERT_EQ(telksig_decode_message(m, data.data(), n, d.values.data(), d.values.size(), &count),
                          TELKSIG_OK);
                d.values.resize(count);
                for (const auto& st : settings) {
                    const telksig_value* v = d.get(st.name);
                    ASSERT_NE(v, nullptr) << path << " " << telksig_message_name(m) << " " << st.name;
                    if (v->status != TELKSIG_VALUE_OK) continue;  // a J1939 reserved value
                    telksig_layout l;
                    telksig_signal_layout(v->signal, &l);
                    // The comparison relies on both floating-point kinds coming after the integer
                    // kinds in the enumeration. Integers are allowed one step, floats a relative
                    // error of 1e-6, because a 32-bit float keeps about seven digits.
                    double step = l.kind >= TELKSIG_FLOAT ? std::fabs(st.value) * 1e-6 : std::fabs(l.factor);
                    EXPECT_LE(std::fabs(v->value - st.value), step * 1.0001 + 1e-9)
                        << path << " " << telksig_message_name(m) << " " << st.name;
                }
            }
            ++messages;
        }
    }
    // Guards against a collection that is there but loads almost nothing, in which case the loops
    // above would pass without testing much.
    EXPECT_GT(messages, 600u);
}

TEST(Decode, KonaRecordingGivesValuesWithinTheirRanges) {
    std::string log = data_file("can/kona-ev-bcan.candump.log");
    std::string dbc = data_file("dbc/opendbc/hyundai_can.dbc");
    if (!exists(log) || !exists(dbc)) GTEST_SKIP() << "no recordings under " << TELK_DATA_DIR;
    Db db;
    ASSERT_EQ(telksig_db_load(db.db, dbc.c_str(), 0), TELKSIG_OK);
    std::ifstream in(log);
    std::string line;
    size_t frames = 0, known = 0, values = 0;
    std::map<std::string, size_t> outside;
    while (std::getline(in, line)) {
        candump::Entry e;
        if (!candump::parse_line(line, &e)) continue;
        ++frames;
        Decoded d = decode(db.db, e.frame.id, e.frame.extended,
                           std::vector<uint8_t>(e.frame.data, e.frame.data + e.frame.length));
        // The DBC need not describe every identifier on the bus, so unknown frames are counted but
        // are no failure.
        if (d.status == TELKSIG_ERR_NO_MESSAGE) continue;
        ASSERT_EQ(d.status, TELKSIG_OK);
        ++known;
        for (const auto& v : d.values) {
            telksig_layout l;
            telksig_signal_layout(v.signal, &l);
            ++values;
            if (l.minimum == 0 && l.maximum == 0) continue;
            // One step of tolerance, so that a limit rounded in the file does not count as a
            // violation.
            double slack = std::fabs(l.factor);
            if (v.value < l.minimum - slack || v.value > l.maximum + slack)
                ++outside[std::string(telksig_message_name(d.message)) + "." + v.name];
        }
    }
    // These lower limits keep the test from passing on an empty log or on a database that matches
    // hardly any frame.
    EXPECT_GT(frames, 10000u);
    EXPECT_GT(known, 1000u);
    EXPECT_GT(values, known);
    // The one exception is the car's: it sends raw 0x00 and 0xC0 in a
    // signal the file gives [-15|15] (raw 23 to 103).
    ASSERT_EQ(outside.size(), 1u) << testing::PrintToString(outside);
    EXPECT_EQ(outside.begin()->first, "TCU12.SPK_RTD_TCU");
}

TEST(Decode, SeveralThreadsOnOneDatabase) {
    Db db;
    ASSERT_EQ(db.text(std::string(kHeader) + "BO_ 500 Speed: 2 A\n SG_ V : 0|16@1+ (0.01,0) [0|655.35] \"\" A\n"),
              TELKSIG_OK);
    std::vector<std::thread> threads;
    // The workers count mismatches here and the main thread does the one check after they finish.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // i * 7 + t reaches 139996 and wraps at 65536, so the threads pass through the
                // 16-bit range with different values at any one i. The value and count are local
                // to each iteration; the database is the only thing the decoder shares.
                uint16_t raw = static_cast<uint16_t>(i * 7 + t);
                uint8_t data[2] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
                telksig_value v;
                size_t n = 0;
                if (telksig_decode(db.db, 500, 0, data, 2, nullptr, &v, 1, &n) != TELKSIG_OK || n != 1 ||
                    v.raw != raw)
                    ++wrong;
            }
        });
    // Joining first makes the count final and keeps db alive until no thread reads it.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
