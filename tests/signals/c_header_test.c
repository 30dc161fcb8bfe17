/* SPDX-License-Identifier: MIT */
/* The public header as a C99 program sees it: it compiles without warnings
 * and links against the shared library. */
#include <stdio.h>
#include <string.h>

#include "telksig.h"

static const char dbc[] = "BO_ 100 M: 2 A\n SG_ S : 0|16@1+ (0.5,0) [0|0] \"km/h\" A\n";

int main(void)
{
    telksig_db *db = NULL;
    telksig_value values[4];
    size_t n = 0;
    const uint8_t data[2] = {0x10, 0x00};
    char code[6];

    if (telksig_db_new(&db) != TELKSIG_OK || telksig_db_load_text(db, "c", dbc, strlen(dbc), TELKSIG_LOAD_STRICT) != TELKSIG_OK)
        return 1;
    if (telksig_decode(db, 100, 0, data, 2, NULL, values, 4, &n) != TELKSIG_OK || n != 1 || values[0].value != 8.0 ||
        strcmp(values[0].unit, "km/h") != 0)
        return 1;
    telksig_obd2_dtc_text(0x01, 0x33, code);
    if (strcmp(code, "P0133") != 0)
        return 1;
    telksig_db_free(db);
    puts("1 passed, 0 failed");
    return 0;
}
