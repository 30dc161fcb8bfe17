// SPDX-License-Identifier: MIT
// The decoder in-process: what reaches the receiver state from a byte
// stream, and what does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder.h"
#include "nmea_text.h"

namespace {

// Feeds byte streams to a gps::Decoder and checks its two outputs: the sentences handed to a hook,
// and the fix, position, time, antenna and satellites read through state(). The sentence tests
// gather hook calls in a vector, while the state tests read the decoder after the last byte. Table
// cases each start from a fresh decoder, so only the sentences within one string can affect each
// other, and there their order matters.
struct Collect {
    std::vector<std::string> sentences;
    static void hook(void* self, const char* s) { static_cast<Collect*>(self)->sentences.push_back(s); }
};

// The decoder is given a pointer to c, so c is declared first and outlives it.
std::vector<std::string> good_sentences(const std::string& bytes) {
    Collect c;
    gps::Decoder d(&Collect::hook, &c);
    d.feed(bytes.data(), bytes.size());
    return c.sentences;
}

TEST(SentenceReader, KeepsOnlyWholeSentencesWhoseChecksumHolds) {
    const std::string good = nmea("GPGSA,A,3,20,16,09,,,,,,,,,,1.64,0.98,1.31");
    std::string flipped = good;
    // Index 10 is the comma after the 3; it becomes '-', while the checksum digits stay as
    // computed for the comma.
    flipped[10] ^= 0x01;
    const std::string bare = "$GPGSA,A,3,20,16,09,,,,,,,,,,1.64,0.98,1.31\r\n";  // no checksum
    std::string with_nul = good;
    // Overwrites the 0 of satellite 20. feed() gets an explicit size, so the NUL does not end the
    // stream and the good sentence after it must still pass.
    with_nul[12] = '\0';
    const std::string overlong = nmea("GPTXT," + std::string(GPS_SENTENCE_MAX, 'A'));
    // The limit counts from '$' through the checksum digits, without the line end: 1 + 6 +
    // (GPS_SENTENCE_MAX - 10) + 3 = GPS_SENTENCE_MAX. The overlong one above exceeds it by 10.
    const std::string longest = nmea("GPTXT," + std::string(GPS_SENTENCE_MAX - 10, 'A'));
    // Passed sentences end in CR LF even when the input had only a line feed, but their checksum
    // digits keep the case they came in.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"one sentence", good, {good}},
        {"line feed only", good.substr(0, good.size() - 2) + "\n", {good}},
        {"lower-case checksum digits", "$GPTXT,01,01,02,ANTSTATUS=OK*3b\r\n", {"$GPTXT,01,01,02,ANTSTATUS=OK*3b\r\n"}},
        {"checksum fails", flipped, {}},
        {"no checksum", bare, {}},
        {"NUL inside", with_nul + good, {good}},
        {"garbage around", "\x01\xff" "garbage*12\r\n" + good + "junk", {good}},
        {"first of two merged sentences is cut", good.substr(0, 20) + good, {good}},
        {"truncated at the end", good.substr(0, good.size() - 6), {}},
        {"longer than allowed", overlong + good, {good}},
        {"longest allowed", longest, {longest}},
        {"bytes with the top bit set", "$GPGSA,A,3\xe9*00\r\n" + good, {good}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(good_sentences(c.bytes), c.expected) << c.what;
}

TEST(SentenceReader, SentenceSplitAcrossReads) {
    const std::string good = nmea("GPZDA,202640.000,13,04,2015,,");
    Collect c;
    gps::Decoder d(&Collect::hook, &c);
    // One byte per call, so the reader has to carry a partial sentence from one feed() to the
    // next.
    for (char byte : good)
        d.feed(&byte, 1);
    EXPECT_EQ(c.sentences, std::vector<std::string>{good});
}

gps::Decoder decode(const std::string& bytes) {
    gps::Decoder d;
    d.feed(bytes.data(), bytes.size());
    return d;
}

TEST(ReceiverState, PositionFixAndTime) {
    // GGA brings the altitude and a time of day but no date; the date comes from RMC, where 130415
    // is 13 April 2015.
    gps::Decoder d = decode(nmea("GPGGA,202640.000,4404.1306,N,12118.8515,W,2,10,0.98,1127.7,M,-19.6,M,0000,0000") +
                            nmea("GPRMC,202640.000,A,4404.1306,N,12118.8515,W,0.03,225.97,130415,,,D"));
    EXPECT_EQ(d.state().fix(), GPS_FIX_3D);
    gps_location_t where;
    ASSERT_TRUE(d.state().location(&where));
    // Coordinates arrive as degrees and minutes run together: 4404.1306 is 44 degrees 4.1306
    // minutes, about 44.06884. West and south are negative.
    EXPECT_NEAR(where.latitude, 44.0 + 4.1306 / 60, 1e-12);
    EXPECT_NEAR(where.longitude, -(121.0 + 18.8515 / 60), 1e-12);
    EXPECT_DOUBLE_EQ(where.altitude, 1127.7);
    gps_utc_time_t t;
    ASSERT_TRUE(d.state().utc_time(&t));
    EXPECT_EQ(t.year, 2015);
    EXPECT_EQ(t.month, 4);
    EXPECT_EQ(t.day, 13);
    EXPECT_EQ(t.hour, 20);
    EXPECT_EQ(t.minute, 26);
    EXPECT_EQ(t.second, 40);

    // Losing the fix keeps the last position; ZDA sets the time alone.
    std::string lost = nmea("GPGGA,202641.000,,,,,0,0,,,M,,M,,") + nmea("GPZDA,000001.00,01,01,2016,,");
    // Goes to the same decoder, since the point is what survives from the first epoch.
    d.feed(lost.data(), lost.size());
    EXPECT_EQ(d.state().fix(), GPS_FIX_NONE);
    EXPECT_TRUE(d.state().location(&where));
    ASSERT_TRUE(d.state().utc_time(&t));
    EXPECT_EQ(t.year, 2016);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 1);
}

// RMC, GLL and GNS here show that a valid position without altitude gives 2D and one with altitude
// 3D. GSA overrides that: its 2 turns the 3D of the preceding GGA into 2D. For GNS one system
// letter other than N is enough. The ignored GLL sentences have good checksums and are refused for
// their fields: 9108.9993 means 91 degrees, 4868.9993 means 68.9993 minutes.
TEST(ReceiverState, FixDimensionAndOtherPositionSentences) {
    struct Case {
        const char* what;
        std::string bytes;
        int fix;
    } cases[] = {
        {"RMC alone", nmea("GNRMC,081411.000,A,5541.1955,N,03737.2872,E,0.60,301.29,260514,,,A"), GPS_FIX_2D},
        {"RMC void", nmea("GNRMC,081420.000,V,,,,,0.00,340.16,260514,,,N"), GPS_FIX_NONE},
        {"GSA states 2D", nmea("GPGGA,120000,4404.1306,N,12118.8515,W,1,5,1,10.0,M,,M,,") +
                              nmea("GNGSA,A,2,02,08,,,,,,,,,,,1.6,1.3,0.9,1"), GPS_FIX_2D},
        {"GSA alone", nmea("GNGSA,A,3,03,19,27,13,,,,,,,,,2.75,2.56,1.00"), GPS_FIX_3D},
        {"GSA without fix", nmea("GPGSA,A,1,,,,,,,,,,,,,,,"), GPS_FIX_NONE},
        {"GLL valid", nmea("GPGLL,4808.9993,N,01135.0798,E,000345.03,A,A"), GPS_FIX_2D},
        {"GNS with one system fixed",
         nmea("GNGNS,043539.00,4333.190206,N,00127.618380,E,NAAAN,14,1.3,250.8,50.0,,,V"), GPS_FIX_3D},
        {"GNS without fix", nmea("GNGNS,043539.00,,,,,NNNNN,00,,,,,,V"), GPS_FIX_NONE},
        {"GGA manual input is no fix", nmea("GPGGA,120000,4404.1306,N,12118.8515,W,7,5,1,10.0,M,,M,,"), GPS_FIX_NONE},
        {"latitude out of range is ignored", nmea("GPGLL,9108.9993,N,01135.0798,E,000345.03,A,A"), GPS_FIX_NONE},
        {"minutes out of range are ignored", nmea("GPGLL,4868.9993,N,01135.0798,E,000345.03,A,A"), GPS_FIX_NONE},
        {"bad hemisphere is ignored", nmea("GPGLL,4808.9993,X,01135.0798,E,000345.03,A,A"), GPS_FIX_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes).state().fix(), c.fix) << c.what;
}

// The two report styles number or name the same states; in PGTOP 1 is short, 2 open and 3 OK. An
// unlisted code such as 9 leaves the earlier status in place, and text without ANTSTATUS sets
// none.
TEST(ReceiverState, AntennaReports) {
    struct Case {
        std::string bytes;
        int status;
    } cases[] = {
        {nmea("GPTXT,01,01,02,ANTSTATUS=OK"), GPS_ANTENNA_OK},
        {nmea("GPTXT,01,01,02,ANTSTATUS=OPEN"), GPS_ANTENNA_OPEN},
        {nmea("GNTXT,01,01,02,ANTSTATUS=SHORT"), GPS_ANTENNA_SHORT},
        {nmea("PGTOP,11,1"), GPS_ANTENNA_SHORT},
        {nmea("PGTOP,11,2"), GPS_ANTENNA_OPEN},
        {nmea("PGTOP,11,3"), GPS_ANTENNA_OK},
        {nmea("PGTOP,11,3") + nmea("PGTOP,11,9"), GPS_ANTENNA_OK},
        {nmea("GPTXT,01,01,02,firmware 1.00 ready"), GPS_ANTENNA_UNKNOWN},
        {"", GPS_ANTENNA_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes).state().antenna(), c.status) << c.bytes;
}

int count_of_system(const gps::Satellites& s, int system) {
    int n = 0;
    for (size_t i = 0; i < s.count(); ++i)
        n += s.list()[i].system == system;
    return n;
}

TEST(Satellites, GroupsOfEveryConstellation) {
    gps::Decoder d = decode(
        nmea("GPGSV,2,1,05,02,51,278,26,07,00,274,18,08,77,310,32,10,52,060,50,1") +
        nmea("GPGSV,2,2,05,46,,,30,1") +                               // an SBAS satellite, no position
        nmea("GPGSV,1,1,02,02,51,278,40,08,77,310,,6") +             // same satellites, second signal
        nmea("GLGSV,1,1,02,66,40,075,48,82,56,327,,1") +
        nmea("BDGSV,1,1,01,08,09,030,39,4") + nmea("GBGSV,1,1,01,11,40,081,42,1") +
        nmea("GAGSV,1,1,01,33,53,047,47,7") + nmea("GQGSV,1,1,01,02,60,272,33,1") +
        nmea("PQGSV,1,1,01,09,16,119,,0,4") +                           // system given in the sentence
        nmea("GNGSV,1,1,01,70,10,100,20"));                             // GLONASS by number
    const gps::Satellites& s = d.state().satellites();
    // 4 GPS + 1 SBAS + 3 GLONASS + 3 BeiDou + 1 Galileo + 1 QZSS. The second GPS signal group adds
    // nothing, and number 02 counts for both GPS and QZSS because satellites are told apart by
    // system as well as number.
    EXPECT_EQ(s.count(), 13u);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_GPS), 4);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_SBAS), 1);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_GLONASS), 3);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_BEIDOU), 3);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_GALILEO), 1);
    EXPECT_EQ(count_of_system(s, GPS_SYSTEM_QZSS), 1);
    const gps_satellite_t& first = s.list()[0];
    EXPECT_EQ(first.prn, 2);
    EXPECT_EQ(first.elevation, 51);
    EXPECT_EQ(first.azimuth, 278);
    EXPECT_EQ(first.snr, 40) << "strongest of its two signals";
    const gps_satellite_t& sbas = s.list()[4];
    EXPECT_EQ(sbas.prn, 46);
    // An empty field must read as absent, not as 0, which is a real elevation.
    EXPECT_EQ(sbas.elevation, GPS_VALUE_NONE);
    EXPECT_EQ(sbas.snr, 30);
}

// One epoch reported under two talkers (GP and GN, say) counts each
// satellite once.
TEST(Satellites, SameSatellitesUnderTwoTalkers) {
    gps::Decoder d = decode(nmea("GPGSV,1,1,03,02,51,278,26,07,00,274,18,70,10,100,20") +
                            nmea("GNGSV,1,1,03,02,51,278,31,07,00,274,,70,10,100,22"));
    // The later group refreshes satellites already listed: 26 rises to 31, while the empty signal
    // field of satellite 07 leaves its 18 standing. Number 70 is GLONASS under either talker.
    const gps::Satellites& s = d.state().satellites();
    ASSERT_EQ(s.count(), 3u);
    EXPECT_EQ(s.list()[0].snr, 31);
    EXPECT_EQ(s.list()[1].snr, 18);
    EXPECT_EQ(s.list()[2].system, GPS_SYSTEM_GLONASS);
}

// A group counts only once its last part arrives in sequence from the same talker; until then
// nothing of it shows. Part 1 holds four satellites and part 2 the fifth. A block with an empty
// number loses just that block, giving 4, but an unreadable field discards the whole group.
TEST(Satellites, IncompleteOrDisorderedGroupsDoNotCount) {
    const std::string part1 = nmea("GPGSV,2,1,05,02,51,278,26,07,00,274,18,08,77,310,32,10,52,060,50");
    const std::string part2 = nmea("GPGSV,2,2,05,16,24,180,");
    struct Case {
        const char* what;
        std::string bytes;
        size_t count;
    } cases[] = {
        {"complete", part1 + part2, 5},
        {"second part missing", part1, 0},
        {"first part missing", part2, 0},
        {"out of order", part2 + part1, 0},
        {"another talker between", part1 + nmea("GLGSV,1,1,01,66,40,075,48") + part2, 1},
        {"malformed block", part1 + nmea("GPGSV,2,2,05,16,xx,180,"), 0},
        {"block without a number", part1 + nmea("GPGSV,2,2,05,,56,279,"), 4},
        {"malformed with good checksum", part1 + nmea("GPGSV,2,2,12,2,40,16,00,090,"), 0},
        {"an empty report clears", part1 + part2 + nmea("GPGSV,1,1,00"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes).state().satellites().count(), c.count) << c.what;
}

TEST(Satellites, ConstellationNoLongerReportedLeavesTheList) {
    std::string bytes = nmea("GLGSV,1,1,01,66,40,075,48") + nmea("GPGSV,1,1,01,02,51,278,26");
    // GLONASS is reported once, before the first timed sentence, and GPS in each of the
    // kStaleEpochs + 2 rounds. The time advances a second per round so that each GGA begins a new
    // epoch.
    for (int s = 0; s <= static_cast<int>(gps::Satellites::kStaleEpochs) + 1; ++s) {
        char time[16];
        std::snprintf(time, sizeof time, "1200%02d.00", s);
        bytes += nmea(std::string("GPGGA,") + time + ",,,,,0,0,,,M,,M,,") + nmea("GPGSV,1,1,01,02,51,278,26");
    }
    gps::Decoder d = decode(bytes);
    // Must stop the test on failure, as the next line indexes the list.
    ASSERT_EQ(d.state().satellites().count(), 1u);
    EXPECT_EQ(d.state().satellites().list()[0].system, GPS_SYSTEM_GPS);
}

}  // namespace
