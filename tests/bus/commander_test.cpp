// SPDX-License-Identifier: MIT
// A commander that has not completed init answers every bus operation with
// TELK_ERR_NOT_INITIALIZED before it looks at any argument, and touches
// nothing; the cradle operations are not supported in any state.
#include <gtest/gtest.h>

#include <functional>

#include "serial_port_commander.h"

namespace {

// The commander is constructed but init is not run, so each call has to stop at the state check.
// Many of the arguments are null, or out of range such as channel 9, and an initialised session
// would answer those with TELK_ERR_INVALID_PARAMETER or TELK_ERR_OUT_OF_RANGE. Getting
// TELK_ERR_NOT_INITIALIZED instead shows which check ran first.
TEST(UninitialisedCommander, RefusesEveryBusOperationFirst) {
    TELKSerialPortCommander c;
    // The lambdas hold the commander by reference and run in the loop below, while it is still
    // alive. A new bus operation needs one more entry here and nothing else, because the loop
    // takes its bound from the size of the array.
    const std::function<int()> calls[] = {
        [&] { return c.can_read(nullptr); },
        [&] { return c.can_write(nullptr); },
        [&] { return c.can_set_event(nullptr); },
        [&] { return c.can_set_speed(9, telk_can_speed(99), telk_can_bus_mode(9)); },
        [&] { return c.can_get_speed(9, nullptr, nullptr); },
        [&] { return c.can_get_bus_error_status(9, nullptr); },
        [&] { return c.can_set_mask(9, nullptr); },
        [&] { return c.can_get_mask(9, nullptr); },
        [&] { return c.can_remove_mask(9, 99); },
        [&] { return c.can_reset_mask(9); },
        [&] { return c.j1939_read(nullptr); },
        [&] { return c.j1939_write(nullptr); },
        [&] { return c.j1939_set_event(nullptr); },
        [&] { return c.j1939_add_mask(9, 0xFFFFFFFF); },
        [&] { return c.j1939_remove_mask(9, 0xFFFFFFFF); },
        [&] { return c.j1939_remove_all_mask(9); },
        [&] { return c.j1939_get_mask_number(9, nullptr); },
        [&] { return c.j1939_get_all_mask(9, nullptr); },
        [&] { return c.j1939_set_config(9, nullptr); },
        [&] { return c.j1939_get_config(9, nullptr); },
        [&] { return c.obd2_read(nullptr); },
        [&] { return c.obd2_write(nullptr); },
        [&] { return c.obd2_set_event(nullptr); },
        [&] { return c.obd2_add_mask(9, 999); },
        [&] { return c.obd2_remove_mask(9, 999); },
        [&] { return c.obd2_remove_all_mask(9); },
        [&] { return c.obd2_get_mask_number(9, nullptr); },
        [&] { return c.obd2_get_all_mask(9, nullptr); },
        [&] { return c.j1708_read(nullptr); },
        [&] { return c.j1708_write(nullptr); },
        [&] { return c.j1708_set_event(nullptr); },
        [&] { return c.j1708_add_mask(0, 1); },
        [&] { return c.j1708_remove_mask(0, 1); },
        [&] { return c.j1708_remove_all_mask(0); },
        [&] { return c.j1708_get_mask_number(0, nullptr); },
        [&] { return c.j1708_get_all_mask(0, nullptr); },
        [&] { return c.j1587_read(nullptr); },
        [&] { return c.j1587_write(nullptr); },
        [&] { return c.j1587_set_event(nullptr); },
        [&] { return c.j1587_add_mask(0, 255); },
        [&] { return c.j1587_remove_mask(0, 255); },
        [&] { return c.j1587_remove_all_mask(0); },
        [&] { return c.j1587_get_mask_number(0, nullptr); },
        [&] { return c.j1587_get_all_mask(0, nullptr); },
    };
    // EXPECT lets the loop go on after a failure, and the printed index is the entry's position in
    // the table, counted from 0.
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
        EXPECT_EQ(calls[i](), TELK_ERR_NOT_INITIALIZED) << "call " << i;

    // The 7 is a marker: it must still be there after the call, which shows that the refusal wrote
    // nothing through the pointer.
    char status = 7;
    EXPECT_EQ(c.cradle_get_status(&status), TELK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(status, 7);
    // Neither the missing init nor the null handle decides the code here; the lack of support
    // comes before both.
    EXPECT_EQ(c.cradle_set_attach_event(nullptr), TELK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(c.cradle_set_detach_event(nullptr), TELK_ERR_NOT_SUPPORTED);
}

}  // namespace
