// SPDX-License-Identifier: MIT
// Bad input through the public interface in a ready session: every
// function routed to the controller, called with null pointers and zero
// values, and the range checks with values just and far outside their
// ranges. Each answers its documented status code and sends nothing
// (the controller's record of received commands stays empty).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "controller_line.h"
#include "mora.h"
#include "mora_operations.h"

namespace {

template <typename T>
T null_or_zero() {
    if constexpr (std::is_pointer<T>::value)
        return nullptr;
    else
        return T{};
}

struct Operation {
    const char* name;
    bool takes_pointer;
    int (*call)();  // with every pointer null and every value zero
};

template <typename... A>
constexpr bool any_pointer(int (*)(A...)) {
    return (false || ... || std::is_pointer<A>::value);
}

#define NULL_CALL(f) {#f, any_pointer(f), [] { return call_with_nulls(f); }},
#define NULL_TEXT(f, size) NULL_CALL(f)

template <typename... A>
int call_with_nulls(int (*f)(A...)) {
    return f(null_or_zero<A>()...);
}

const Operation kOperations[] = {MORA_CONTROLLER_OPERATIONS(NULL_CALL, NULL_TEXT)};

class BadInput : public ControllerLine {
protected:
    // Each operation's answer must be one of `allowed`, with nothing sent.
    void expect_each(const std::function<bool(const Operation&)>& applies, std::initializer_list<int> allowed) {
        for (const Operation& op : kOperations) {
            if (!applies(op))
                continue;
            sim.clear_commands();
            const int rc = op.call();
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), rc), allowed.end())
                << op.name << " answered 0x" << std::hex << rc;
            EXPECT_EQ(received(), std::vector<std::string>{}) << op.name;
        }
    }
    static bool with_pointer(const Operation& op) { return op.takes_pointer; }
};

// In a ready session every routed function with an output checks its
// pointer before it sends anything (the states without a ready session
// are the frame's, tested with it); those of families this platform does
// not have answer MORA_ERR_NOT_SUPPORTED whatever their arguments.
TEST_F(BadInput, NullPointersAreRefusedBeforeAnythingIsSent) {
    ASSERT_EQ(mora_init(), MORA_OK);
    expect_each(with_pointer, {MORA_ERR_INVALID_PARAMETER, MORA_ERR_NOT_SUPPORTED});
}

// Values outside their ranges, each answered MORA_ERR_OUT_OF_RANGE before
// anything is sent (even where the output pointer is good). A peripheral's
// power status alone checks its id against the table it reads first.
TEST_F(BadInput, OutOfRangeValuesAreRefusedBeforeAnythingIsSent) {
    ASSERT_EQ(mora_init(), MORA_OK);
    char flag;
    unsigned int delay;
    mora_pse_working_status working;
    mora_pse_classification cls;
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::function<int()> call;
        std::vector<std::string> sent = {};
    };
    const Case cases[] = {
        {"power mode 0", [] { return mora_pm_set_power_mode(0); }},
        {"power mode 4", [] { return mora_pm_set_power_mode(4); }},
        {"event 10 read", [&] { return mora_pm_get_event_delay(mora_pm_event(10), &delay); }},
        {"event 10 write", [] { return mora_pm_set_event_delay(mora_pm_event(10), 1); }},
        {"event delay above 0xFFFF", [] { return mora_pm_set_event_delay(mora_pm_event(0), 0x10000); }},
        {"shutdown delay above 0xFFFF", [] { return mora_pm_set_force_shutdown_delay(0x10000); }},
        {"shutdown mask 2", [&] { return mora_pm_get_shutdown_mask(mora_pm_shutdown_mask(2), &flag); }},
        {"shutdown mask flag 2", [] { return mora_pm_set_shutdown_mask(mora_pm_shutdown_mask(0), 2); }},
        {"pre-boot threshold NaN", [=] { return mora_pm_set_lvp_preboot_threshold(nan); }},
        {"post-boot threshold 1e9 V", [] { return mora_pm_set_lvp_postboot_threshold(1e9f); }},
        {"post-boot threshold -1 V", [] { return mora_pm_set_lvp_postboot_threshold(-1.0f); }},
        {"peripheral 99 on", [] { return mora_peripheral_power_on(mora_peripheral_power_id(99)); }},
        {"peripheral 99 status", [&] { return mora_peripheral_get_power_status(mora_peripheral_power_id(99), &flag); },
         {"MCG"}},
        {"SIM 5", [] { return mora_peripheral_set_sim(mora_peripheral_sim_id(5)); }},
        {"rear view 2", [] { return mora_peripheral_set_rearview(mora_peripheral_rearview_id(2)); }},
        {"resolution 0x100", [] { return mora_gsensor_set_resolution(mora_gsensor_res(0x100)); }},
        {"wake-up threshold INT_MAX", [] { return mora_gsensor_set_wakeup_threshold(INT_MAX); }},
        {"wake-up threshold INT_MIN", [] { return mora_gsensor_set_wakeup_threshold(INT_MIN); }},
        {"alarm threshold INT_MAX", [] { return mora_gsensor_set_alarm_threshold(INT_MAX); }},
        {"alarm threshold 1999", [] { return mora_gsensor_set_alarm_threshold(1999); }},
        {"watchdog period 0", [] { return mora_watchdog_set_time(0); }},
        {"clock year 1999", [] { return mora_alarm_set_real_time({1999, 1, 1, 0, 0, 0, 0}); }},
        {"clock hour 24", [] { return mora_alarm_set_real_time({2026, 1, 1, 24, 0, 0, 0}); }},
        {"clock 31 April", [] { return mora_alarm_set_real_time({2026, 4, 31, 0, 0, 0, 3}); }},
        {"wake time minute 60", [] { return mora_alarm_set_wakeup_time({0, 0, 60}); }},
        {"wake time week day 7", [] { return mora_alarm_set_wakeup_time({7, 0, 0}); }},
        {"PoE port 4 reset", [] { return mora_pse_reset(4); }},
        {"PoE port 4 power", [&] { return mora_pse_get_power_status(4, &flag); }},
        {"PoE port 4 working", [&] { return mora_pse_get_working_status(4, &working); }},
        {"PoE port 4 class", [&] { return mora_pse_get_classification_status(4, &cls); }},
    };
    for (const Case& k : cases) {
        sim.clear_commands();
        EXPECT_EQ(k.call(), MORA_ERR_OUT_OF_RANGE) << k.name;
        EXPECT_EQ(received(), k.sent) << k.name;
    }
}

}  // namespace
