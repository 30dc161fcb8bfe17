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
