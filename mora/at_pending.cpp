// Command operations still to be written, one family file at a time. Each
// answers MORA_ERR_NOT_SUPPORTED once the commander is initialised; a family
// file that implements an operation removes it from here.
#include "at_commander.h"

namespace {

int pending(const MORACommander& c) { return c.initialized ? MORA_ERR_NOT_SUPPORTED : MORA_ERR_NOT_INITIALIZED; }

}  // namespace


// system information and firmware

// power management

// real-time clock and wake alarm

// watchdog

// peripherals
int MORASerialPortATCommander::peripheral_control_available(mora_peripheral_control_type, char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_power_on(mora_peripheral_power_id, bool) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_power_status(mora_peripheral_power_id, char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_wwan_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_wwan_wakeup_status(char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_sim(mora_peripheral_sim_id*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_set_sim(mora_peripheral_sim_id) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_rearview(mora_peripheral_rearview_id*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_set_rearview(mora_peripheral_rearview_id) { return pending(*this); }
int MORASerialPortATCommander::peripheral_auto_rearview_enable() { return pending(*this); }
int MORASerialPortATCommander::peripheral_auto_rearview_disable() { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_auto_rearview_status(char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_reset_usb() { return pending(*this); }

// motion sensor (g-sensor)
int MORASerialPortATCommander::gsensor_available(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_read(mora_gsensor_value_t*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_resolution(mora_gsensor_res*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_resolution(mora_gsensor_res) { return pending(*this); }
int MORASerialPortATCommander::gsensor_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_wakeup_status(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_wakeup_threshold(int*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_wakeup_threshold(int) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_alarm_threshold(int*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_alarm_threshold(int) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_alarm_data(mora_gsensor_value_t*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_arlarm(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_arlarm(char) { return pending(*this); }

// pressure sensor
int MORASerialPortATCommander::psensor_available(char*) { return pending(*this); }
int MORASerialPortATCommander::psensor_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_pressure(int*) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_temperature(float*) { return pending(*this); }

// Power-over-Ethernet
int MORASerialPortATCommander::pse_get_working_status(unsigned int, mora_pse_working_status*) { return pending(*this); }
int MORASerialPortATCommander::pse_get_classification_status(unsigned int, mora_pse_classification*) { return pending(*this); }
int MORASerialPortATCommander::pse_get_power_status(unsigned int, char*) { return pending(*this); }
int MORASerialPortATCommander::pse_reset(unsigned int) { return pending(*this); }
