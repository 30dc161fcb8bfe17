// SPDX-License-Identifier: MIT
// Makes the calling thread's next allocation fail (failing_new.cpp).
#ifndef TESTS_FAILING_NEW_H
#define TESTS_FAILING_NEW_H

void fail_next_allocation();
void allocations_succeed();

#endif
