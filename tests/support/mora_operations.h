// SPDX-License-Identifier: MIT
// Every function of the platform interface that the frame routes to the
// controller commander (everything but the session, the version, the
// event registrations and the port-I/O functions), as an X-macro list:
// X(function) for each, TEXT(function, size) for those that write a text
// of the documented size.
#ifndef TESTS_MORA_OPERATIONS_H
#define TESTS_MORA_OPERATIONS_H

// Expands to one X(function) or TEXT(function, size) per entry, with nothing between entries, so
// the two macros a caller passes must bring their own commas, semicolons or operators. With both
// defined as +1, for instance, the list becomes a sum that counts its entries. A caller passes the
// bare macro names, and they are expanded when the list is rescanned; one that has no use for the
// size still needs a TEXT taking two arguments. Each entry but the last ends in a backslash, so an
// entry added at the end needs one put on the line before it, and a // comment inside the list
// would swallow the entries after it.
#define MORA_CONTROLLER_OPERATIONS(X, TEXT) \
    TEXT(mora_get_platform_name, 16)        \
    TEXT(mora_firmware_get_version, 16)     \
    TEXT(mora_get_device_serial_number, 32) \
    X(mora_firmware_load_default)               \
    X(mora_firmware_save_default)               \
    X(mora_pm_power_off)                        \
    X(mora_pm_power_off_alarm_enable)           \
    X(mora_pm_power_off_alarm_disable)          \
    X(mora_pm_get_power_off_alarm_status)       \
    X(mora_pm_get_ignition_status)              \
    X(mora_pm_ignition_wakeup_enable)           \
    X(mora_pm_ignition_wakeup_disable)          \
    X(mora_pm_get_ignition_wakeup_status)       \
    X(mora_pm_get_shutdown_mask)                \
    X(mora_pm_set_shutdown_mask)                \
    X(mora_pm_get_voltage)                      \
    X(mora_pm_get_alive_mode)                   \
    X(mora_pm_set_alive_mode)                   \
    X(mora_pm_get_at_mode)                      \
    X(mora_pm_set_at_mode)                      \
    X(mora_pm_get_event_delay)                  \
    X(mora_pm_set_event_delay)                  \
    X(mora_pm_get_last_wakeup_source)           \
    X(mora_pm_set_power_mode)                   \
    X(mora_pm_get_power_mode)                   \
    X(mora_pm_get_power_status)                 \
    X(mora_pm_get_lvp_range)                    \
    X(mora_pm_get_lvp_preboot_threshold)        \
    X(mora_pm_set_lvp_preboot_threshold)        \
    X(mora_pm_get_lvp_postboot_threshold)       \
    X(mora_pm_set_lvp_postboot_threshold)       \
    X(mora_pm_reset_lvp_threshold)              \
    X(mora_pm_lvp_preboot_enable)               \
    X(mora_pm_lvp_preboot_disable)              \
    X(mora_pm_lvp_postboot_enable)              \
    X(mora_pm_lvp_postboot_disable)             \
    X(mora_pm_lvp_preboot_get_status)           \
    X(mora_pm_lvp_postboot_get_status)          \
    X(mora_pm_force_shutdown_enable)            \
    X(mora_pm_force_shutdown_disable)           \
    X(mora_pm_get_force_shutdown_status)        \
    X(mora_pm_set_force_shutdown_delay)         \
    X(mora_pm_get_force_shutdown_delay)         \
    X(mora_alarm_get_real_time)                 \
    X(mora_alarm_set_real_time)                 \
    X(mora_alarm_get_wakeup_time)               \
    X(mora_alarm_set_wakeup_time)               \
    X(mora_alarm_get_wakeup_mode)               \
    X(mora_alarm_set_wakeup_mode)               \
    X(mora_alarm_wakeup_enable)                 \
    X(mora_alarm_wakeup_disable)                \
    X(mora_alarm_get_wakeup_status)             \
    X(mora_watchdog_enable)                     \
    X(mora_watchdog_disable)                    \
    X(mora_watchdog_trigger)                    \
    X(mora_watchdog_get_time)                   \
    X(mora_watchdog_set_time)                   \
    X(mora_watchdog_get_current_time)           \
    X(mora_peripheral_control_available)        \
    X(mora_peripheral_power_on)                 \
    X(mora_peripheral_power_off)                \
    X(mora_peripheral_get_power_status)         \
    X(mora_peripheral_wwan_wakeup_enable)       \
    X(mora_peripheral_wwan_wakeup_disable)      \
    X(mora_peripheral_get_wwan_wakeup_status)   \
    X(mora_peripheral_get_sim)                  \
    X(mora_peripheral_set_sim)                  \
    X(mora_peripheral_get_rearview)             \
    X(mora_peripheral_set_rearview)             \
    X(mora_peripheral_auto_rearview_enable)     \
    X(mora_peripheral_auto_rearview_disable)    \
    X(mora_peripheral_get_auto_rearview_status) \
    X(mora_gsensor_available)                   \
    X(mora_gsensor_enable)                      \
    X(mora_gsensor_disable)                     \
    X(mora_gsensor_get_status)                  \
    X(mora_gsensor_read)                        \
    X(mora_gsensor_get_resolution)              \
    X(mora_gsensor_set_resolution)              \
    X(mora_gsensor_wakeup_enable)               \
    X(mora_gsensor_wakeup_disable)              \
    X(mora_gsensor_get_wakeup_status)           \
    X(mora_gsensor_get_wakeup_threshold)        \
    X(mora_gsensor_set_wakeup_threshold)        \
    X(mora_gsensor_get_alarm_threshold)         \
    X(mora_gsensor_set_alarm_threshold)         \
    X(mora_gsensor_get_alarm_data)              \
    X(mora_gsensor_get_arlarm)                  \
    X(mora_gsensor_set_arlarm)                  \
    X(mora_psensor_available)                   \
    X(mora_psensor_enable)                      \
    X(mora_psensor_disable)                     \
    X(mora_psensor_get_status)                  \
    X(mora_psensor_get_pressure)                \
    X(mora_dio_read_input_multiple)             \
    X(mora_pse_get_working_status)              \
    X(mora_pse_get_classification_status)       \
    X(mora_pse_get_power_status)                \
    X(mora_pse_reset)                           \
    X(mora_psensor_get_temperature)             \
    X(mora_peripheral_reset_usb)

#endif
