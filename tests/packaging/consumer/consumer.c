/* SPDX-License-Identifier: MIT */
/* A minimal program of a kit user: built against an installed tree. */
#include <stdio.h>
#include <string.h>

#include <telematics_kit_version.h>
#include <telk.h>

int main(void) {
    char version[24];
    if (telk_get_version(version) != TELK_OK)
        return 1;
    printf("%s %s\n", version, TELEMATICS_KIT_VERSION);
    return strncmp(version, TELEMATICS_KIT_VERSION, strlen(TELEMATICS_KIT_VERSION)) == 0 ? 0 : 1;
}
