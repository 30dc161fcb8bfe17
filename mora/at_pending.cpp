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

// pressure sensor

// Power-over-Ethernet
int MORASerialPortATCommander::pse_get_working_status(unsigned int, mora_pse_working_status*) { return pending(*this); }
int MORASerialPortATCommander::pse_get_classification_status(unsigned int, mora_pse_classification*) { return pending(*this); }
int MORASerialPortATCommander::pse_get_power_status(unsigned int, char*) { return pending(*this); }
int MORASerialPortATCommander::pse_reset(unsigned int) { return pending(*this); }
