// SPDX-License-Identifier: MIT
// The public header in a C++ program with pedantic warnings made errors.
#include "gps.h"

int main() {
    char version[GPS_VERSION_SIZE];
    return gps_get_version(version) == GPS_OK ? 0 : 1;
}
