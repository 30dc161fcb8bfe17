// The board's serial number as the firmware's DMI tables give it.
#ifndef MORA_DMI_SERIAL_H
#define MORA_DMI_SERIAL_H

#include "mora.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies the product serial text, as read (a trailing newline included),
// into serial, which must hold 512 bytes. 0, or -1 when the text cannot be
// read or serial is null. Needs no session.
MORA_API int get_wmi_bios_serial_number(char* serial);

#ifdef __cplusplus
}
#endif

#endif
