// SPDX-License-Identifier: MIT
// The libmora benchmarks' session and their simulated controller process.
#include "mora_bench.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixed_path.h"
#include "lock_folders.h"
#include "mora.h"
#include "mora_sim.h"

namespace mora_bench {

namespace {

// Crosses the pipe as raw bytes, which works because both ends are forks of the same program and
// share its layout.
struct Order {
    unsigned per_second;
    unsigned count;
};

// Collects short reads until size bytes are there; false means the other end closed early or the
// read failed.
bool read_all(int fd, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// A single write without a loop is enough for the few bytes sent here, as a blocking pipe takes
// small writes whole.
bool write_all(int fd, const void* data, size_t size) {
    return write(fd, data, size) == ssize_t(size);
}

// Sample n at its time on an absolute schedule, so the rate holds however
// long a send takes.
void send_flood(morasim::Controller& sim, const Order& o) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned n = 0; n < o.count; ++n) {
        // The product is formed in 64 bits because n times a billion overflows 32. At 400 per
        // second, sample 1000 is due after 2.5 s: 2 whole seconds and 500,000,000 ns.
        const long long due_ns = (long long)n * 1000000000LL / o.per_second;
        timespec due = start;
        due.tv_sec += time_t(due_ns / 1000000000LL);
        due.tv_nsec += long(due_ns % 1000000000LL);
        if (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            ++due.tv_sec;
        }
        // The call returns its error instead of setting errno. As the time is absolute, repeating
        // it after a signal does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        // The sample number is split over two values: 12345 is sent as 345 and 12.
        sim.send_alarm_sample(int16_t(n % 1000), int16_t(n / 1000), 1);
    }
}

// The child: serves, reports its device path, then carries out orders
// until the parent goes away.
[[noreturn]] void run_controller(int report, int orders_in) {
    morasim::Controller sim;
    sim.configure([](morasim::State& s) {
        for (int e = 0; e < 8; ++e)
            s.settings.event_delay[size_t(e)] = uint16_t(event_delay(e));
    });
    if (sim.start() != 0)
        _exit(1);
    const std::string path = sim.device_path() + "\n";
    if (!write_all(report, path.data(), path.size()))
        _exit(1);
    Order o;
    // Ends when the parent closes its end of the pipe or dies.
    while (read_all(orders_in, &o, sizeof o)) {
        send_flood(sim, o);
        // One byte answers each finished order; wait_alarm_flood() waits for it.
        const char done = 'd';
        if (!write_all(report, &done, 1))
            break;
    }
    sim.stop();
    _exit(0);
}

// Reads byte by byte so that nothing after the newline is taken. An empty result tells the
// constructor that the child did not start.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read_all(fd, &c, 1) && c != '\n')
        line += c;
    return line;
}

}  // namespace

Session::Session(bool open_library) {
    const char* reason = nullptr;
    // The private namespace must come first, so that the bind over /dev/ttyS0 further down stays
    // invisible to the rest of the system.
    if (simline::enter_private_mount_namespace(&reason) != 0 || !mount_private_lock_folders(&reason)) {
        fprintf(stderr, "no private mount namespace: %s (%s)\n", reason, strerror(errno));
        return;
    }
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        return;
    controller = fork();
    if (controller == 0) {
        close(up[0]);
        close(down[1]);
        run_controller(up[1], down[0]);
    }
    // Without closing this end, read_line() would block forever if the child died before reporting
    // its path.
    close(up[1]);
    close(down[0]);
    answers = up[0];
    orders = down[1];
    const std::string device = controller > 0 ? read_line(answers) : "";
    if (device.empty() || simline::bind_over("/dev/ttyS0", device.c_str(), &reason) != 0) {
        fprintf(stderr, "no controller on /dev/ttyS0: %s\n", reason ? reason : "it did not start");
        return;
    }
    bound_ = true;
    if (!open_library)
        return;
    const int rc = mora_init();
    if (rc != MORA_OK) {
        fprintf(stderr, "mora_init fail. error code=0x%08x\n", rc);
        // opened is still false here, so the destructor will not make this call.
        mora_deinit();
        return;
    }
    opened = true;
}

Session::~Session() {
    // The library is closed while the controller can still answer it; only then is the child
    // killed.
    if (opened)
        mora_deinit();
    kill_controller();
    for (int fd : {orders, answers})
        if (fd >= 0)
            close(fd);
}

bool Session::start_alarm_flood(unsigned per_second, unsigned count) {
    const Order o{per_second, count};
    // Returns once the order is written, not when the flood is over. A rate of 0 is refused
    // because send_flood() divides by it.
    return controller > 0 && per_second > 0 && write_all(orders, &o, sizeof o);
}

// Pair each started flood with one wait: an answer left unread would satisfy the next wait too
// early.
bool Session::wait_alarm_flood(double timeout_s) {
    pollfd p{answers, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, int(timeout_s * 1000))) < 0 && errno == EINTR) {
    }
    char done = 0;
    return n > 0 && read_all(answers, &done, 1) && done == 'd';
}

void Session::kill_controller() {
    if (controller > 0) {
        kill(controller, SIGKILL);
        waitpid(controller, nullptr, 0);
        // Makes a second call harmless and later floods return false.
        controller = -1;
    }
}

}  // namespace mora_bench
