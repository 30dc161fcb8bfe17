// SPDX-License-Identifier: MIT
// The public header as a C++17 program sees it.
#include <cstdio>
#include <cstring>

#include "telksig.h"

int main() {
    telksig_db* db = nullptr;
    if (telksig_db_new(&db) != TELKSIG_OK) return 1;
    if (telksig_db_find(db, 1, 0) != nullptr || std::strcmp(telksig_strerror(TELKSIG_ERR_RANGE), "value out of range"))
        return 1;
    telksig_db_free(db);
    std::puts("1 passed, 0 failed");
    return 0;
}
