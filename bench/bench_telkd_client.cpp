// SPDX-License-Identifier: MIT
// One libtelk client of the telkd benchmark, an unmodified program in a
// process of its own: it opens the session on the path it is given (the
// daemon's endpoint, or the controller itself for the direct figure),
// prints "ready", counts and times the numbered frames until it has
// COUNT of them or none came for 3 s, and prints
// "client RECEIVED DISORDER" and then each delay in microseconds, one per
// line.
//
//   bench_telkd_client PATH COUNT
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "telk.h"
#include "telkd_traffic.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const uint64_t count = std::strtoull(argv[2], nullptr, 10);
    if (telk_init(argv[1]) != TELK_OK)
        return 1;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
    telk_can_set_event(&handle);
    std::printf("ready\n");
    std::fflush(stdout);
    telkd_traffic::Tally tally;
    tally.delay_us.reserve(count);
    pthread_mutex_lock(&mutex);
    while (tally.received < count) {
        telk_can_message_t m;
        if (telk_can_read(&m) == TELK_OK) {
            if (m.id == telkd_traffic::kId && m.length == 8)
                tally.add(m.data, telkd_traffic::now_us());
            continue;
        }
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 3;
        // After a quiet spell, one more look: a broadcast may have gone by
        // between the read and the wait.
        if (pthread_cond_timedwait(&cond, &mutex, &until) != 0) {
            if (telk_can_read(&m) != TELK_OK)
                break;
            if (m.id == telkd_traffic::kId && m.length == 8)
                tally.add(m.data, telkd_traffic::now_us());
        }
    }
    pthread_mutex_unlock(&mutex);
    telk_deinit();
    std::printf("client %llu %llu\n", (unsigned long long)tally.received, (unsigned long long)tally.disorder);
    for (uint32_t d : tally.delay_us)
        std::printf("%u\n", d);
    return 0;
}
