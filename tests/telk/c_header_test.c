/* SPDX-License-Identifier: MIT */
/* The public header as a C99 program sees it: it compiles without warnings
 * and links against the shared library. */
#include <stdio.h>
#include <string.h>

#include "telk.h"

int main(void)
{
    char version[24];
    telk_can_message_t can = {0};
    telk_j1939_message_t j1939 = {0};
    OSEventHandle handle = {NULL, NULL};

    (void)can;
    (void)j1939;
    (void)handle;
    if (telk_get_version(version) != TELK_OK || strcmp(version, "4.0.7.0") != 0)
        return 1;
    if (telk_can_read(&can) != TELK_ERR_NOT_INITIALIZED || telk_api_mode != -1 || telk != NULL)
        return 1;
    puts("1 passed, 0 failed");
    return 0;
}
