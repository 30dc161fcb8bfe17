// SPDX-License-Identifier: MIT
// Idle cost of the platform-control library: an open session on the
// simulated system controller with no calls, and the same session after the
// controller's line has gone away; the library's CPU share in each.
//
// Usage: bench_mora_idle [seconds]   (default 10; the line-gone phase takes
// a third of it). Runs in a private mount namespace with the controller's
// pseudo-terminal bound over /dev/ttyS0 (as root, or with a user namespace).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixed_path.h"
#include "lock_folders.h"
#include "meter.h"
#include "mora.h"
#include "mora_sim.h"
#include "report.h"

namespace {

// The controller in a child process, so that its thread is not counted;
// its device path comes back over a pipe.
pid_t start_controller(std::string& device) {
    int fd[2];
    if (pipe(fd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        morasim::Controller sim;
        if (sim.start() != 0)
            _exit(1);
        std::string path = sim.device_path() + "\n";
        if (write(fd[1], path.data(), path.size()) != ssize_t(path.size()))
            _exit(1);
        pause();
        _exit(0);
    }
    close(fd[1]);
    char buf[256] = {};
    ssize_t n = 0, got;
    while (n < ssize_t(sizeof buf - 1) && (got = read(fd[0], buf + n, sizeof buf - 1 - n)) > 0) {
        n += got;
        if (std::memchr(buf, '\n', size_t(n)))
            break;
    }
    close(fd[0]);
    device.assign(buf, strcspn(buf, "\n"));
    return device.empty() ? -1 : pid;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const char* reason = nullptr;
    if (simline::enter_private_mount_namespace(&reason) != 0 || !mount_private_lock_folders(&reason)) {
        fprintf(stderr, "no private mount namespace: %s (%s)\n", reason, strerror(errno));
        return 2;
    }
    std::string device;
    pid_t controller = start_controller(device);
    auto give_up = [&](int status) {
        if (controller > 0) {
            kill(controller, SIGKILL);
            waitpid(controller, nullptr, 0);
        }
        return status;
    };
    if (controller < 0 || simline::bind_over("/dev/ttyS0", device.c_str(), &reason) != 0) {
        fprintf(stderr, "no controller on /dev/ttyS0: %s\n", reason ? reason : "it did not start");
        return give_up(2);
    }
    int rc = mora_init();
    if (rc != MORA_OK) {
        fprintf(stderr, "mora_init fail. error code=0x%08x\n", rc);
        mora_deinit();
        return give_up(2);
    }

    meter::Window idle;
    usleep(useconds_t(seconds * 1e6));
    const double idle_share = idle.core_share();
    printf("idle session: %.1f s, %.3f%% of one core\n", idle.seconds(), idle_share * 100);

    kill(controller, SIGKILL);
    waitpid(controller, nullptr, 0);
    meter::Window gone;
    usleep(useconds_t(seconds / 3 * 1e6));
    const double gone_share = gone.core_share();
    printf("line gone: %.1f s, %.3f%% of one core\n", gone.seconds(), gone_share * 100);
    mora_deinit();

    bool met = report("11 mora idle session", format("%.3f%% of one core", idle_share * 100), "< 1% of one core",
                      idle_share < 0.01);
    met &= report("11 mora line gone", format("%.3f%% of one core", gone_share * 100), "< 1% of one core",
                  gone_share < 0.01);
    return met ? 0 : 1;
}
