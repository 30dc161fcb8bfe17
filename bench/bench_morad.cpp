// SPDX-License-Identifier: MIT
// The platform service: morad idle (its CPU share while it only keeps its
// duties: the watchdog, its loop, the library's line), and `moractl power`
// through morad against `moractl power` opening the controller itself.
// morad and moractl run as child processes in this program's private mount
// namespace, where the simulated controller (another child) is bound over
// /dev/ttyS0.
//
// Usage: bench_morad [seconds] [calls]   (default 10 s idle, 30 calls each)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "meter.h"
#include "mora_bench.h"
#include "report.h"

namespace {

const std::string kBin = TELK_BIN_DIR;
const std::string kFolder = "/tmp/bench-morad";  // on the namespace's private /tmp
const std::string kSocket = kFolder + "/morad.sock";

pid_t start(const std::vector<std::string>& args, int out_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(out_fd >= 0 ? out_fd : null_fd, 1);
        dup2(null_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Wall seconds of one moractl run; negative when it failed.
double timed_run(const std::vector<std::string>& args) {
    const double t0 = meter::now();
    pid_t pid = start(args, -1);
    int w = 0;
    waitpid(pid, &w, 0);
    const double t = meter::now() - t0;
    return WIFEXITED(w) && WEXITSTATUS(w) == 0 ? t : -1;
}

// Median wall seconds of `calls` runs, -1 when one failed.
double median_run(const std::vector<std::string>& args, int calls) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        double t = timed_run(args);
        if (t < 0)
            return -1;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// CPU seconds the process's threads have run, from the scheduler's
// nanosecond account (/proc/PID/task/TID/schedstat), finer than the clock
// ticks of /proc/PID/stat.
double cpu_of(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d)
        return -1;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    closedir(d);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 30;
    mora_bench::Session session(false);
    if (!session.bound())
        return 2;
    mkdir(kFolder.c_str(), 0755);
    mkdir((kFolder + "/morad.d").c_str(), 0755);
    // The packaged file's duties, with the clock's programs harmless here.
    std::ofstream(kFolder + "/morad.toml") << "[shutdown]\nhooks = \"" << kFolder
                                           << "/morad.d\"\ncommand = [\"/bin/true\"]\n"
                                              "[clock]\nenabled = true\nsynchronized_command = [\"/bin/true\"]\n"
                                              "set_command = [\"/bin/true\"]\n"
                                              "[socket]\npath = \""
                                           << kSocket << "\"\n";

    const double direct = median_run({kBin + "/moractl", "power"}, calls);
    printf("moractl power, opening the controller itself: median %.1f ms of %d\n", direct * 1e3, calls);

    int ready[2];
    if (pipe(ready) != 0)
        return 2;
    pid_t morad = start({kBin + "/morad", "--config", kFolder + "/morad.toml"}, ready[1]);
    close(ready[1]);
    char line[256] = {};
    FILE* from = fdopen(ready[0], "r");
    if (!from || !fgets(line, sizeof line, from) || std::string(line) != "socket " + kSocket + "\n") {
        fprintf(stderr, "morad did not start\n");
        kill(morad, SIGKILL);
        return 2;
    }
    usleep(500 * 1000);  // its start-up work done
    const double cpu0 = cpu_of(morad), wall0 = meter::now();
    usleep(useconds_t(seconds * 1e6));
    const double idle = (cpu_of(morad) - cpu0) / (meter::now() - wall0);
    printf("morad idle: %.1f s, %.3f%% of one core\n", seconds, idle * 100);

    const double through = median_run({kBin + "/moractl", "--socket", kSocket, "power"}, calls);
    printf("moractl power through morad: median %.1f ms of %d\n", through * 1e3, calls);
    kill(morad, SIGTERM);
    waitpid(morad, nullptr, 0);
    fclose(from);

    bool met = report("17 morad idle", format("%.3f%% of one core", idle * 100), "< 0.2% of one core",
                      idle >= 0 && idle < 0.002);
    const double ratio = direct > 0 && through > 0 ? through / direct : -1;
    met &= report("17 moractl power through morad / direct",
                  format("%.1f ms / %.1f ms = %.2f", through * 1e3, direct * 1e3, ratio), "<= 2",
                  ratio > 0 && ratio <= 2);
    return met ? 0 : 1;
}
