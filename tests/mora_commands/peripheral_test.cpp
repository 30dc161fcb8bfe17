// SPDX-License-Identifier: MIT
// Peripheral control through the public functions, against the simulated
// controller.
#include "exchange_table.h"

namespace {

using Peripheral = ControllerSession;

// Takes a plain int so that rows can pass types outside the enum. The output starts at 7, which
// neither yes nor no would give, so a 7 in the answer means the call left it untouched.
std::function<std::string()> available(int type) {
    return [type] {
        char a = 7;
        return answer(mora_peripheral_control_available(mora_peripheral_control_type(type), &a), a);
    };
}

std::function<std::string()> power(int id) {
    return [id] {
        char on = 7;
        return answer(mora_peripheral_get_power_status(mora_peripheral_power_id(id), &on), on);
    };
}

// Takes no argument, so the rows use the function itself as the call.
std::string sim_slot() {
    mora_peripheral_sim_id s = mora_peripheral_sim_id(7);
    return answer(mora_peripheral_get_sim(&s), s);
}

TEST_F(Peripheral, TableWithAbsentPositions) {
    // Each character is one position: 1 is on, 0 is off and a dash is absent. Power outputs use
    // positions 0 to 2 and the SIM slots 7 and 8. An absent position makes type 1 unavailable with
    // MORA_OK, but makes reading power 1 fail. Types 4 and 5 are available although their own
    // positions hold dashes.
    const std::string table = "1-0----1-";
    // These reads check the range only after the exchange: type 6 still sends MCG, and a failed
    // exchange reports its own error instead of the range error.
    run_table(sim, {
        {"type 0", {table}, available(0), {"MCG"}, "MORA_OK 1"},
        {"type 1", {table}, available(1), {"MCG"}, "MORA_OK 0"},
        {"type 3 (SIM)", {table}, available(3), {"MCG"}, "MORA_OK 1"},
        {"type 4", {table}, available(4), {"MCG"}, "MORA_OK 1"},
        {"type 5", {table}, available(5), {"MCG"}, "MORA_OK 1"},
        {"type 6 after the exchange", {table}, available(6), {"MCG"}, "MORA_ERR_OUT_OF_RANGE 7"},
        {"type 6, failed exchange", {"ERR-E03"}, available(6), {"MCG"}, "MORA_ERR_COMMAND_REJECTED 7"},
        {"type -1", {table}, available(-1), {"MCG"}, "MORA_ERR_OUT_OF_RANGE 7"},
        {"power 0", {table}, power(0), {"MCG"}, "MORA_OK 1"},
        {"power 1 absent", {table}, power(1), {"MCG"}, "MORA_ERR_NOT_SUPPORTED 7"},
        {"power 2", {table}, power(2), {"MCG"}, "MORA_OK 0"},
        {"power 3 after the exchange", {table}, power(3), {"MCG"}, "MORA_ERR_OUT_OF_RANGE 7"},
        {"SIM slot 0", {table}, sim_slot, {"MCG"}, "MORA_OK 0"},
    });
}

TEST_F(Peripheral, TableAllOff) {
    // Off is not absent: a 0 at the SIM positions still makes type 3 available, and only dashes
    // there turn it to 0. With position 7 at 0 the slot reads as 1.
    run_table(sim, {
        {"type 3", {"000000000"}, available(3), {"MCG"}, "MORA_OK 1"},
        {"SIM slot 1", {"000000000"}, sim_slot, {"MCG"}, "MORA_OK 1"},
        {"no SIM positions", {"000000---"}, available(3), {"MCG"}, "MORA_OK 0"},
    });
}

TEST_F(Peripheral, Switches) {
    auto power_on = [](int id) { return [id] { return answer(mora_peripheral_power_on(mora_peripheral_power_id(id))); }; };
    auto set_sim = [](int s) { return [s] { return answer(mora_peripheral_set_sim(mora_peripheral_sim_id(s))); }; };
    auto set_rearview = [](int r) {
        return [r] { return answer(mora_peripheral_set_rearview(mora_peripheral_rearview_id(r))); };
    };
    auto rearview = [] {
        mora_peripheral_rearview_id r = mora_peripheral_rearview_id(7);
        return answer(mora_peripheral_get_rearview(&r), r);
    };
    // MCS takes a position and then a value: MCS01 turns position 0 on and MCS20 turns position 2
    // off. Choosing a SIM sends a single 1 to that slot's position, 7 or 8. Unlike the table
    // reads, the setters refuse a bad id before sending anything. A rear view reply of 2 is read
    // as 1. WWAN wake-up is position 2, so the dash there decides the absent row, not the 1 before
    // it.
    run_table(sim, {
        {"power 0 on", {"OK"}, power_on(0), {"MCS01"}, "MORA_OK"},
        {"power 3", {}, power_on(3), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"power 2 off", {"OK"}, [] { return answer(mora_peripheral_power_off(MORA_PERIPHERAL_POWER_2)); }, {"MCS20"},
         "MORA_OK"},
        {"SIM 0", {"OK"}, set_sim(0), {"MCS71"}, "MORA_OK"},
        {"SIM 1", {"OK"}, set_sim(1), {"MCS81"}, "MORA_OK"},
        {"SIM 2", {}, set_sim(2), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"rear view 1", {"OK"}, set_rearview(1), {"RRVS1"}, "MORA_OK"},
        {"rear view 2", {}, set_rearview(2), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"rear view -1", {}, set_rearview(-1), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"rear view reply 2", {"2"}, rearview, {"RRVG"}, "MORA_OK 1"},
        {"rear view reply 0", {"0"}, rearview, {"RRVG"}, "MORA_OK 0"},
        {"auto rear view on", {"OK"}, [] { return answer(mora_peripheral_auto_rearview_enable()); }, {"RADS1"},
         "MORA_OK"},
        {"auto rear view status", {"0"},
         [] { char on = 7; return answer(mora_peripheral_get_auto_rearview_status(&on), on); }, {"RADG"},
         "MORA_OK 0"},
        {"WWAN wake-up off", {"OK"}, [] { return answer(mora_peripheral_wwan_wakeup_disable()); }, {"WKMS20"},
         "MORA_OK"},
        {"WWAN wake-up absent", {"-1------"},
         [] { char on = 7; return answer(mora_peripheral_get_wwan_wakeup_status(&on), on); }, {"WKMG"},
         "MORA_ERR_NOT_SUPPORTED 7"},
        {"USB reset", {"OK"}, [] { return answer(mora_peripheral_reset_usb()); }, {"USBR"}, "MORA_OK"},
        {"no serial-port modes", {}, [] { return answer(mora_peripheral_get_gps_antenna_status(nullptr)); }, {},
         "MORA_ERR_NOT_SUPPORTED"},
    });
}

}  // namespace
