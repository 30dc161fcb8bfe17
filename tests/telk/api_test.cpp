// SPDX-License-Identifier: MIT
// The API-mode gate of every telk_* function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "failing_new.h"
#include "sim_session.h"
#include "telk.h"

namespace {

// Room for whatever any function writes.
struct Buffers {
    // The messages start zeroed because the write calls take them as input as well, and must not
    // read indeterminate bytes.
    telk_can_message_t can{};
    telk_j1939_message_t j1939{};
    telk_obd2_message_t obd2{};
    telk_j1708_message_t j1708{};
    telk_j1587_message_t j1587{};
    telk_can_mask_t mask{};
    telk_can_error_status error{};
    telk_j1939_config_t config{};
    telk_can_stat_t can_stat{};
    telk_j1939_stat_t j1939_stat{};
    telk_obd2_stat_t obd2_stat{};
    telk_j1708_stat_t j1708_stat{};
    // m2 starts with a different mode because the third channel takes J1708 or J1587, not the CAN
    // modes.
    telk_mode m0 = TELK_MODE_CAN, m1 = TELK_MODE_CAN, m2 = TELK_MODE_J1708;
    telk_can_speed speed = TELK_CAN_SPEED_250K;
    telk_can_bus_mode bus_mode = TELK_CAN_BUS_MODE_NORMAL;
    unsigned int count = 0;
    // 256 elements, the same number the get_mask_list entries pass as capacity. The get_all_mask
    // entries share these arrays and pass no capacity, so shrinking an array means checking both
    // kinds of call.
    unsigned int words[256] = {};
    unsigned char bytes[256] = {};
    char text[64] = {};
};

// One table row. The name only labels failures, and not_supported matters only with a session
// open: without one, or in the reserved mode, flagged and unflagged functions are expected to
// answer alike.
struct Call {
    const char* name;
    // Hides the differing signatures: the arguments are fixed inside the lambda, and the buffers
    // come from the test at each call.
    std::function<int(Buffers&)> call;
    bool not_supported;  // answers TELK_ERR_NOT_SUPPORTED with a session open
};

// The arguments are pasted into the lambda body, so entries must call the buffers b, the lambda's
// parameter. The cast to void keeps entries that use no buffer, such as telk_firmware_reset, free
// of unused-parameter warnings.
#define CALL(fn, ...) {#fn, [](Buffers& b) { (void)b; return fn(__VA_ARGS__); }, false}
// Same as CALL, but marks the row for the UnsupportedOperations test.
#define UNSUPPORTED(fn, ...) {#fn, [](Buffers& b) { (void)b; return fn(__VA_ARGS__); }, true}

// Every exported function except telk_init, telk_deinit and telk_get_version.
const std::vector<Call>& forwarding_calls() {
    // Built once, on first use, and shared by the tests; the lambdas capture nothing, so no state
    // passes from one test to another through the table.
    static const std::vector<Call> calls = {
        CALL(telk_firmware_get_version, b.text),
        CALL(telk_firmware_reset),
        UNSUPPORTED(telk_firmware_save_default),
        UNSUPPORTED(telk_firmware_load_default),
        CALL(telk_set_mode, TELK_MODE_CAN, TELK_MODE_CAN, TELK_MODE_J1708),
        CALL(telk_get_mode, &b.m0, &b.m1, &b.m2),
        UNSUPPORTED(telk_reset_stat),
        CALL(telk_can_set_speed, 0, TELK_CAN_SPEED_250K),
        CALL(telk_can_set_speed_listen_mode, 0, TELK_CAN_SPEED_250K),
        CALL(telk_can_get_speed, 0, &b.speed, &b.bus_mode),
        CALL(telk_can_get_bus_error_status, 0, &b.error),
        CALL(telk_can_set_mask, 0, &b.mask),
        CALL(telk_can_get_mask, 0, &b.mask),
        CALL(telk_can_remove_mask, 0, 0),
        CALL(telk_can_reset_mask, 0),
        CALL(telk_can_read, &b.can),
        CALL(telk_can_write, &b.can),
        CALL(telk_can_set_event, nullptr),
        UNSUPPORTED(telk_can_get_stat, &b.can_stat),
        CALL(telk_j1708_read, &b.j1708),
        CALL(telk_j1708_write, &b.j1708),
        CALL(telk_j1708_set_event, nullptr),
        CALL(telk_j1708_add_mask, 0x80),
        CALL(telk_j1708_get_mask_number, &b.count),
        CALL(telk_j1708_get_all_mask, b.bytes),
        CALL(telk_j1708_get_mask_list, b.bytes, 256, &b.count),
        CALL(telk_j1708_remove_mask, 0x80),
        CALL(telk_j1708_remove_all_mask),
        UNSUPPORTED(telk_j1708_get_stat, &b.j1708_stat),
        CALL(telk_j1587_read, &b.j1587),
        CALL(telk_j1587_write, &b.j1587),
        CALL(telk_j1587_set_event, nullptr),
        CALL(telk_j1587_add_mask, 84),
        CALL(telk_j1587_get_mask_number, &b.count),
        CALL(telk_j1587_get_all_mask, b.words),
        CALL(telk_j1587_get_mask_list, b.words, 256, &b.count),
        CALL(telk_j1587_remove_mask, 84),
        CALL(telk_j1587_remove_all_mask),
        CALL(telk_j1939_read, &b.j1939),
        CALL(telk_j1939_write, &b.j1939),
        CALL(telk_j1939_set_event, nullptr),
        CALL(telk_j1939_add_mask, 0, 0xF004),
        CALL(telk_j1939_get_mask_number, 0, &b.count),
        CALL(telk_j1939_get_all_mask, 0, b.words),
        CALL(telk_j1939_get_mask_list, 0, b.words, 256, &b.count),
        CALL(telk_j1939_remove_mask, 0, 0xF004),
        CALL(telk_j1939_remove_all_mask, 0),
        CALL(telk_j1939_set_config, 0, &b.config),
        CALL(telk_j1939_get_config, 0, &b.config),
        UNSUPPORTED(telk_j1939_get_stat, &b.j1939_stat),
        CALL(telk_obd2_read, &b.obd2),
        CALL(telk_obd2_write, &b.obd2),
        CALL(telk_obd2_set_event, nullptr),
        CALL(telk_obd2_add_mask, 0, 0xF1),
        CALL(telk_obd2_get_mask_number, 0, &b.count),
        CALL(telk_obd2_get_all_mask, 0, b.words),
        CALL(telk_obd2_get_mask_list, 0, b.words, 256, &b.count),
        CALL(telk_obd2_remove_mask, 0, 0xF1),
        CALL(telk_obd2_remove_all_mask, 0),
        UNSUPPORTED(telk_obd2_get_stat, &b.obd2_stat),
        UNSUPPORTED(telk_cradle_set_detach_event, nullptr),
        UNSUPPORTED(telk_cradle_set_attach_event, nullptr),
        UNSUPPORTED(telk_cradle_get_status, b.text),
    };
    return calls;
}

// Compares the count only: a new function needs both a row in the table and a higher total here,
// and the same total stands in exports_test.cpp.
TEST(TelkApi, TableCoversEveryFunction) {
    // 63 forwarding functions plus telk_init, telk_deinit, telk_get_version.
    EXPECT_EQ(forwarding_calls().size() + 3, 66u);
}

TEST(TelkApi, NoSessionAnswersNotInitialized) {
    // Stops at once if an earlier test left a session open, since the calls below would then act
    // on it.
    ASSERT_EQ(telk_api_mode, -1);
    Buffers b;
    for (const auto& c : forwarding_calls())
        EXPECT_EQ(c.call(b), TELK_ERR_NOT_INITIALIZED) << c.name;
    // telk_init, telk_deinit and telk_get_version are checked by hand because they do not share
    // the answers of the table.
    EXPECT_EQ(telk_deinit(), TELK_ERR_NOT_INITIALIZED);
    char version[24];
    // Filled with a nonzero byte so that the string comparison also proves that the function
    // writes the terminator.
    std::memset(version, 'z', sizeof version);
    EXPECT_EQ(telk_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "4.0.7.0");
    // The version needs no session, so a null pointer is reported as a bad parameter and not as a
    // missing session.
    EXPECT_EQ(telk_get_version(nullptr), TELK_ERR_INVALID_PARAMETER);
}

// Puts the reserved mode in place and restores the previous value.
struct ReservedMode {
    // saved is initialized before the body overwrites the mode, so it holds -1 without a session
    // and 0 with one.
    ReservedMode() : saved(telk_api_mode) { telk_api_mode = 1; }
    // Runs on early returns too. SimSession::TearDown() closes the session only when the mode is
    // 0, so a mode left at 1 would leave it open and spoil later tests.
    ~ReservedMode() { telk_api_mode = saved; }
    int saved;
};

TEST(TelkApi, ReservedModeRefusesEverything) {
    ReservedMode reserved;
    Buffers b;
    for (const auto& c : forwarding_calls())
        EXPECT_EQ(c.call(b), TELK_ERR_API_MODE) << c.name;
    // A writable array because telk_init takes a non-const path. The mode is expected to be
    // refused before the path matters.
    char path[] = "/dev/null";
    EXPECT_EQ(telk_init(path), TELK_ERR_API_MODE);
    EXPECT_EQ(telk_deinit(), TELK_ERR_API_MODE);
    EXPECT_EQ(telk, nullptr) << "telk_init touched nothing";
    char version[24] = {};
    EXPECT_EQ(telk_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "4.0.7.0");
}

TEST(TelkApi, ModeOpenWithoutSessionDoesNotCrash) {
    // Only an outside write can produce this state.
    int saved = telk_api_mode;
    // The mode claims an open session while telk is still null, so a function that trusted the
    // mode alone would go on to use a null session.
    telk_api_mode = 0;
    Buffers b;
    for (const auto& c : forwarding_calls())
        EXPECT_EQ(c.call(b), TELK_ERR_NOT_INITIALIZED) << c.name;
    EXPECT_EQ(telk_deinit(), TELK_ERR_NOT_INITIALIZED);
    // Restored by hand; the checks above are all EXPECT, which carry on after a failure, so this
    // line is still reached.
    telk_api_mode = saved;
}

// Gives these tests their own suite name; each one gets a fresh simulated controller and an open
// session from SimSession.
class TelkApiSession : public SimSession {};

TEST_F(TelkApiSession, UnsupportedOperations) {
    Buffers b;
    for (const auto& c : forwarding_calls()) {
        // The other rows are skipped because they would really act on the session;
        // telk_firmware_reset, for one, restarts the link.
        if (c.not_supported) {
            EXPECT_EQ(c.call(b), TELK_ERR_NOT_SUPPORTED) << c.name;
        }
    }
}

TEST_F(TelkApiSession, ReservedModeKeepsTheSession) {
    {
        // The inner block ends the reserved mode before telk_get_mode below, which needs the
        // normal mode back.
        ReservedMode reserved;
        Buffers b;
        for (const auto& c : forwarding_calls())
            EXPECT_EQ(c.call(b), TELK_ERR_API_MODE) << c.name;
        EXPECT_EQ(telk_deinit(), TELK_ERR_API_MODE);
        EXPECT_NE(telk, nullptr);
    }
    telk_mode a, b2, j;
    // The answer has to come from the controller, so this shows that the link still works and not
    // merely that the pointer survived.
    EXPECT_EQ(telk_get_mode(&a, &b2, &j), TELK_OK);
}

}  // namespace

namespace {

TEST_F(TelkApiSession, RunningOutOfMemoryIsAnsweredNotThrown) {
    // The registered handle points at these locals, which are gone by the time TearDown() runs.
    // That is why the test closes the session itself; TearDown() then finds the mode no longer 0
    // and does not close it again.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle = {&cond, &mutex};
    int rc = TELK_OK;
    // Only this thread's next allocation fails, and that one failure disarms it, so nothing that
    // allocates may come between this line and the call under test.
    fail_next_allocation();
    EXPECT_NO_THROW(rc = telk_can_set_event(&handle));
    // Disarms the failure in case the call allocated nothing; otherwise the next allocation in the
    // test itself would fail.
    allocations_succeed();
    // Running out of memory has no code of its own here and is expected as TELK_ERR_BUSY.
    EXPECT_EQ(rc, TELK_ERR_BUSY);
    telk_deinit();  // before the handle goes away
}

}  // namespace
