// SPDX-License-Identifier: MIT
// telkdump --decode at the line's full rate: the simulated controller (a
// child process) sends 5,120 29-bit CAN frames/s, each one a CCVS1 group
// of the J1939 catalogue (given with --dbc, as for a CAN channel), and
// telkdump (another child process) writes every frame and its decoded line
// to /dev/null. Its CPU time from the start of the traffic to its exit over
// the wall time; the same without --decode for comparison.
//
//   bench_telkdump_decode [seconds]   (default 10)
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "meter.h"
#include "pacer.h"
#include "report.h"
#include "sim_process.h"
#include "traffic.h"

namespace {

// CPU seconds a process has used so far, from /proc.
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // utime and stime are fields 14 and 15 of stat; 3 is the first after ')'.
    if (fields.size() < 13) return -1;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

struct Run {
    bool ok = false;
    double share = 0;
    double wall = 0;
};

Run run(bool decode, double seconds) {
    const double rate = traffic::kLineFramesPerSecond;
    const uint32_t total = static_cast<uint32_t>(seconds * rate);
    SimProcess sim([=](telksim::Controller& s) { pacer::at_rate(pacer::line_of(s), rate, total); });
    Run r;
    if (sim.path().empty()) return r;
    int err[2];
    if (pipe(err) != 0) return r;
    std::string count = std::to_string(total);
    std::vector<std::string> args = {TELK_BIN_DIR "/telkdump", sim.path(), "-f", "/dev/null", "-n", count,
                                     "-T", "3000"};
    if (decode) args.insert(args.end(), {"--decode", "--dbc", TELKSIG_CATALOGUE});
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err[1]);
    // Wait for its ready line before the traffic starts.
    std::string said;
    char buf[512];
    while (said.find("listening") == std::string::npos) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
    }
    if (said.find("listening") == std::string::npos) {
        std::fprintf(stderr, "telkdump did not start: %s\n", said.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(err[0]);
        return r;
    }
    const double cpu0 = cpu_of(pid);
    const double t0 = meter::now();
    sim.go();
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wall = meter::now() - t0;
    const double cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec +
                       use.ru_stime.tv_usec / 1e6;
    r.share = (cpu - cpu0) / r.wall;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    close(err[0]);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Run plain = run(false, seconds);
    Run decoded = run(true, seconds);
    std::printf("telkdump at %.0f frames/s for %.1f s: %.3f%% of one core; with --decode %.3f%%\n",
                traffic::kLineFramesPerSecond, decoded.wall, plain.share * 100, decoded.share * 100);
    if (!plain.ok || !decoded.ok) {
        report("20 telkdump --decode at the line rate", "telkdump did not run to its end", "< 2% of one core", false);
        return 1;
    }
    return report("20 telkdump --decode at the line rate",
                  format("%.2f%% of one core (%.2f%% without --decode)", decoded.share * 100, plain.share * 100),
                  "< 2% of one core", decoded.share < 0.02)
               ? 0
               : 1;
}
