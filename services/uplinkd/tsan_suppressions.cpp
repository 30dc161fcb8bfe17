// SPDX-License-Identifier: MIT
// Built into uplinkd and its tests only under ThreadSanitizer: what it
// reports inside libmosquitto (an uninstrumented library, its mutexes
// taken in an order of its own on the one thread that drives it, and a
// mutex it leaves locked when it destroys a client) is not this program's
// to mend.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libmosquitto.so.1\n"
           "mutex:libmosquitto.so.1\n";
}
