// SPDX-License-Identifier: MIT
// telkd at the controller's full line rate (5120 frames/s): 4 libtelk
// clients (processes of their own) and 4 socketcand clients at once, then
// the same with a stalled client of each kind beside them. Figures: every
// client gets every frame in order; the daemon's CPU; the delay the daemon
// adds between controller and client (the delays through the daemon
// against those of one client on the controller itself, median and 99th
// percentile).
//
//   bench_telkd [SECONDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "report.h"
#include "telk_sim.h"
#include "telkd_traffic.h"

namespace {

// Both the pacing in SimChild::serve and the count each client waits for come from this rate; 10 s
// make 51200 frames on either side.
constexpr double kRate = 5120;  // the line rate in 18-byte frames
constexpr int kClients = 4;

// Set in main before SimChild is constructed, which puts the controller's path in this folder.
std::string g_dir;

// A child process with its standard output on a pipe.
struct Child {
    // -1 means there is nothing to reap. The destructor checks for it because kill with -1 would
    // signal every process the caller may signal.
    pid_t pid = -1;
    FILE* out = nullptr;
    Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> argv;
            // The pointers lead into the strings of args, which stay alive until execv; the list
            // has to end with a null pointer.
            for (auto& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when execv failed. _exit skips the exit handlers and stdio buffers copied
            // from the parent, and the parent sees the pipe end without a line.
            _exit(127);
        }
        // With the parent's write end closed the child holds the last one, so line() meets the end
        // of file when the child exits instead of blocking.
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            fclose(out);
    }
    // Blocks until the child has printed a line. An empty string stands for end of file, a failed
    // start or an empty line alike; the newline is stripped.
    std::string line() {
        char buf[256];
        if (!out || !fgets(buf, sizeof buf, out))
            return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // Reaps a child that ends by itself. Resetting pid keeps the destructor from signalling a
    // number the system may have given to another process.
    void wait() {
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// The simulated controller in a child process (so that nothing of it is
// counted), sending on command: "SECONDS\n" -> paces that long, answers
// with the number of frames.
struct SimChild {
    pid_t pid = -1;
    int to = -1, from = -1;
    // Doubles as the success flag: it is empty when the pipes or the controller could not be set
    // up, which main checks.
    std::string path;
    SimChild() {
        // One pipe carries commands down to the child, the other brings its readiness byte and
        // frame counts back up.
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        path = g_dir + "/telk0";
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            // serve never returns, so the child cannot run on into the parent's half of the
            // constructor.
            serve(down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        to = down[1];
        from = up[0];
        // Waits for the child's 'r', written once the controller has started, so a client may
        // connect as soon as the constructor is done. A child that died gives end of file here.
        char c;
        if (read(from, &c, 1) != 1 || c != 'r')
            path.clear();
    }
    ~SimChild() {
        // Closing the command pipe ends the fscanf loop in serve, so it has to come before
        // waitpid. Programs started later inherit a copy of this descriptor and must be gone too,
        // or the child never sees the end.
        close(to);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    [[noreturn]] void serve(int commands, int reports) {
        telksim::Controller sim(path);
        if (sim.start() != 0)
            _exit(1);
        (void)!write(reports, "r", 1);
        FILE* in = fdopen(commands, "r");
        double seconds;
        uint32_t k = 0;
        while (fscanf(in, "%lf", &seconds) == 1) {
            // k runs on from one command to the next, so frame numbers do not restart between
            // phases; first makes the count relative to this command.
            const uint32_t total = uint32_t(seconds * kRate), first = k;
            timespec t0;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            timespec next = t0;
            while (k - first < total) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double elapsed = double(now.tv_sec - t0.tv_sec) + double(now.tv_nsec - t0.tv_nsec) / 1e9;
                // Counts from the elapsed time, so a late wake-up sends a larger batch and the
                // average rate holds. The 1 makes the first frame due at once: 6 frames by 1 ms
                // (5.12 cut to 5, plus 1), 11 by 2 ms.
                uint32_t due = std::min(total, uint32_t(elapsed * kRate) + 1);
                std::vector<telksim::Bytes> batch;
                // One stamp serves the whole batch and is taken before sending, so the time a
                // frame spends waiting behind others of its batch counts as delay.
                const uint32_t stamp = telkd_traffic::now_us();
                for (; k - first < due; ++k)
                    batch.push_back(telkd_traffic::payload(k, stamp));
                if (!batch.empty())
                    sim.send_payloads(batch);
                // The deadline advances by a fixed 1 ms rather than from the present time, so
                // sleeping errors do not add up. The carry turns 999,500,000 + 1,000,000 ns into
                // one second and 500,000 ns.
                next.tv_nsec += 1000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
            // Written after the last batch was handed over; this is what wait_sent blocks on.
            dprintf(reports, "%u\n", total);
        }
        sim.stop();
        _exit(0);
    }
    // The newline ends the number, so fscanf in the child returns without waiting for more input.
    void send_for(double seconds) { dprintf(to, "%f\n", seconds); }
    unsigned wait_sent() {
        // Reads single bytes so that nothing past the newline is consumed. The last byte of buf
        // stays zero for atoi, and end of file without digits gives 0.
        char buf[32] = {};
        size_t n = 0;
        while (n + 1 < sizeof buf && read(from, buf + n, 1) == 1 && buf[n] != '\n')
            ++n;
        return unsigned(std::atoi(buf));
    }
};

// A libtelk client: "ready", then its tally.
struct LibClient {
    std::unique_ptr<Child> child;
    telkd_traffic::Tally tally;
    LibClient(const std::string& path, uint64_t count)
        : child(new Child({std::string(TELK_BIN_DIR) + "/bench_telkd_client", path, std::to_string(count)})) {}
    bool ready() { return child->line() == "ready"; }
    // The client prints a summary line, then one delay per line until an empty line or end of
    // file. Without a valid summary the tally keeps its initial values and Child's destructor ends
    // the process.
    void collect() {
        unsigned long long received = 0, disorder = 0;
        if (std::sscanf(child->line().c_str(), "client %llu %llu", &received, &disorder) != 2)
            return;
        tally.received = received;
        tally.disorder = disorder;
        for (std::string l; !(l = child->line()).empty();)
            tally.delay_us.push_back(uint32_t(std::strtoul(l.c_str(), nullptr, 10)));
        child->wait();
    }
};

// Takes the port in host byte order and connects over loopback; -1 when the connection is refused.
int connect_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to and including the next '>'; false at the end.
bool read_message(int fd, std::string& buffer, std::string& message, int timeout_ms) {
    // TCP keeps no message borders: one recv may bring several messages or part of one. What
    // follows the '>' stays in buffer for the next call, so a connection must keep using the same
    // buffer.
    for (;;) {
        size_t end = buffer.find('>');
        if (end != std::string::npos) {
            size_t start = buffer.find('<');
            message = buffer.substr(start == std::string::npos ? 0 : start, end + 1);
            buffer.erase(0, end + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait for data, not to the whole message; every chunk that
        // arrives starts it anew.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

// A socketcand client on can0 in raw mode; -1 when the server does not
// answer as it should.
int open_raw(int port, std::string& buffer) {
    int fd = connect_tcp(port);
    std::string m;
    // Sends a line, if there is one, and demands exactly the given answer within the timeout. The
    // null line is for the greeting, which the server sends unasked.
    auto say = [&](const char* line, const char* answer) {
        if (line)
            (void)!send(fd, line, strlen(line), MSG_NOSIGNAL);
        return read_message(fd, buffer, m, 5000) && m == answer;
    };
    // The order is the protocol's: greeting, bus, raw mode. fd is tested first so that nothing is
    // sent on a failed connection. Frames that arrive right behind the last answer remain in
    // buffer for the caller.
    if (fd < 0 || !say(nullptr, "< hi >") || !say("< open can0 >", "< ok >") || !say("< rawmode >", "< ok >")) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// open_raw fills fd and buffer before run starts the thread. From then on the thread owns buffer
// and tally, without a lock, until it is joined. The thread keeps this pointer, so the object must
// not move; through_daemon holds it by unique_ptr.
struct TcpClient {
    int fd = -1;
    std::string buffer;
    telkd_traffic::Tally tally;
    std::thread thread;
    void run(uint64_t count) {
        thread = std::thread([this, count] {
            std::string m;
            // Three seconds of silence end the loop, so lost frames show up as a low count and not
            // as a hang.
            while (tally.received < count && read_message(fd, buffer, m, 3000)) {
                // < frame 01234567 SECONDS.MICROSECONDS DATA >
                char id[16], data[40];
                double t;
                // Only frames with 8 data bytes, written as 16 hex digits without spaces, are
                // counted; other messages are skipped.
                if (std::sscanf(m.c_str(), "< frame %15s %lf %39s >", id, &t, data) != 3 || strlen(data) != 16)
                    continue;
                uint8_t bytes[8];
                for (int i = 0; i < 8; ++i)
                    bytes[i] = uint8_t(std::strtoul(std::string(data + 2 * i, 2).c_str(), nullptr, 16));
                tally.add(bytes, telkd_traffic::now_us());
            }
        });
    }
};

// A phase whose set-up failed is returned with sent at 0 and no tallies, which report_phase turns
// into a failed row.
struct Phase {
    std::vector<telkd_traffic::Tally> tallies;
    unsigned sent = 0;
    double cpu_share = 0;
};

// User plus system time of the whole process, all threads included, in steps of a clock tick: at
// 100 ticks per second, 250 ticks are 2.5 s. Gives 0 when the file cannot be read.
double process_cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The process name stands in parentheses and may itself hold spaces or ')', so counting fields
    // starts after the last ')'.
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state (3) ... utime (14), stime (15).
    if (p)
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One run through the daemon: 4 + 4 clients, with or without the stalled ones.
Phase through_daemon(SimChild& sim, pid_t daemon, const std::string& endpoint, int port, double seconds,
                     bool stalled) {
    Phase phase;
    // The same product, cut to an integer in the same way, as in SimChild::serve; otherwise
    // clients would wait for frames that are never sent.
    const uint64_t count = uint64_t(seconds * kRate);
    std::vector<std::unique_ptr<LibClient>> libs;
    for (int i = 0; i < kClients; ++i) {
        libs.emplace_back(new LibClient(endpoint, count));
        if (!libs.back()->ready())
            return phase;
    }
    std::vector<std::unique_ptr<TcpClient>> tcps;
    for (int i = 0; i < kClients; ++i) {
        tcps.emplace_back(new TcpClient);
        tcps.back()->fd = open_raw(port, tcps.back()->buffer);
        if (tcps.back()->fd < 0)
            return phase;
    }
    // The stalled ones: a raw endpoint client after its start message, and
    // a socketcand client in raw mode, neither reading again.
    int stalled_local = -1, stalled_tcp = -1;
    std::string ignored;
    if (stalled) {
        stalled_local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // sun_path has a fixed size and snprintf cuts a longer path, so the endpoint has to fit.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", endpoint.c_str());
        if (connect(stalled_local, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const uint8_t start[] = {0xF0, 0x00};
            uint8_t frame[16];
            int n = wire::encode_frame(frame, start, 2);
            (void)!send(stalled_local, frame, size_t(n), MSG_NOSIGNAL);
        }
        stalled_tcp = open_raw(port, ignored);
    }
    // The reader threads start once every connection stands, so the early returns above never
    // leave a running thread behind.
    for (auto& t : tcps)
        t->run(count);
    usleep(200000);  // every client's session is set up
    // Taken after the set-up, so connecting is not charged to the daemon. The window closes when
    // the last client has finished, which includes delivery of the frames still queued after
    // sending.
    const double cpu0 = process_cpu_seconds(daemon), wall0 = monotonic();
    sim.send_for(seconds);
    phase.sent = sim.wait_sent();
    for (auto& l : libs)
        l->collect();
    // After the join the tallies belong to this thread again and can be moved out.
    for (auto& t : tcps)
        t->thread.join();
    phase.cpu_share = (process_cpu_seconds(daemon) - cpu0) / (monotonic() - wall0);
    for (auto& l : libs)
        phase.tallies.push_back(std::move(l->tally));
    for (auto& t : tcps) {
        close(t->fd);
        phase.tallies.push_back(std::move(t->tally));
    }
    if (stalled_local >= 0)
        close(stalled_local);
    if (stalled_tcp >= 0)
        close(stalled_tcp);
    return phase;
}

// label is empty or begins with a space, so that it can follow "telkd" directly in the row names;
// label + 1 drops that space for the heading.
bool report_phase(const char* label, const Phase& p, const telkd_traffic::Tally& direct) {
    bool ok = true;
    int complete = 0;
    std::vector<uint32_t> all;
    std::printf("%s: %u frames sent; clients (4 libtelk, then 4 socketcand) received", label[0] ? label + 1 : "telkd",
                p.sent);
    for (const auto& t : p.tallies)
        std::printf(" %llu/%llu", (unsigned long long)t.received, (unsigned long long)t.disorder);
    std::printf(" (received/out of order)\n");
    // A client is complete only with the exact number sent and nothing out of order. The delays of
    // both kinds of client go into one pool for the quantiles.
    for (const auto& t : p.tallies) {
        complete += t.received == p.sent && t.disorder == 0;
        all.insert(all.end(), t.delay_us.begin(), t.delay_us.end());
    }
    const double median_via = telkd_traffic::quantile(all, 0.5) / 1000.0;
    const double p99_via = telkd_traffic::quantile(all, 0.99) / 1000.0;
    const double median_direct = telkd_traffic::quantile(direct.delay_us, 0.5) / 1000.0;
    const double p99_direct = telkd_traffic::quantile(direct.delay_us, 0.99) / 1000.0;
    // Compared with the expected number and not with the tallies present, so a phase that returned
    // early fails. The p.sent > 0 test keeps a run without frames from passing as 0 received of 0.
    const int clients = 2 * kClients;
    ok &= report(format("18 telkd%s: every frame, in order", label).c_str(),
                 format("%d/%d clients got all %u frames in order", complete, clients, p.sent), "all, in order",
                 complete == clients && p.sent > 0);
    ok &= report(format("18 telkd%s: daemon CPU", label).c_str(), format("%.2f%% of one core", 100 * p.cpu_share),
                 "< 5% of one core", p.cpu_share < 0.05);
    // The added delay is the difference of two quantiles, not a quantile of per-frame differences:
    // 0.450 ms through telkd and 0.300 ms direct would give 0.150 ms.
    ok &= report(format("18 telkd%s: added delay, median", label).c_str(),
                 format("%.3f ms (%.3f through telkd, %.3f direct)", median_via - median_direct, median_via,
                        median_direct),
                 "< 0.3 ms", median_via - median_direct < 0.3);
    ok &= report(format("18 telkd%s: added delay, p99", label).c_str(),
                 format("%.3f ms (%.3f through telkd, %.3f direct)", p99_via - p99_direct, p99_via, p99_direct),
                 "< 2 ms", p99_via - p99_direct < 2.0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    // Writing to a child or peer that has gone then returns an error instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/bench-telkd-XXXXXX";
    if (!mkdtemp(tmpl))
        return 2;
    g_dir = tmpl;
    bool ok = true;
    {
        // Declared before the daemon and so destroyed after it: the daemon is stopped and reaped
        // first, then the controller. Both are gone before the folder is removed below.
        SimChild sim;
        if (sim.path.empty())
            return 2;
        // One client on the controller itself: the delays without the daemon.
        telkd_traffic::Tally direct;
        {
            // The inner block ends this client before the daemon opens the same controller path;
            // its tally is moved out beforehand.
            LibClient alone(sim.path, uint64_t(seconds * kRate));
            if (!alone.ready())
                return 2;
            usleep(200000);
            sim.send_for(seconds);
            sim.wait_sent();
            alone.collect();
            direct = std::move(alone.tally);
        }
        const std::string endpoint = g_dir + "/telkd.sock";
        // Port 0 lets the system pick a free port, which the daemon prints. An empty configuration
        // leaves the settings to the arguments.
        Child daemon({std::string(TELK_BIN_DIR) + "/telkd", "--config", "/dev/null", "--endpoint", endpoint,
                      "--socketcand", "127.0.0.1:0", sim.path});
        int port = 0;
        // The two lines are read in the order the daemon prints them, endpoint first; waiting for
        // them also makes sure it is up before clients connect.
        if (daemon.line() != "endpoint " + endpoint ||
            std::sscanf(daemon.line().c_str(), "socketcand 127.0.0.1:%d", &port) != 1)
            return 2;
        // Both phases use the same daemon process, and through_daemon closes its connections at
        // the end, so the second starts without the first one's clients.
        const Phase plain = through_daemon(sim, daemon.pid, endpoint, port, seconds, false);
        const Phase stalled = through_daemon(sim, daemon.pid, endpoint, port, seconds, true);
        ok &= report_phase("", plain, direct);
        ok &= report_phase(" with a stalled client", stalled, direct);
    }
    std::system(("rm -rf " + g_dir).c_str());
    // 0 when every target was met, 1 when one was missed; the returns of 2 above stand for a
    // set-up that failed.
    return ok ? 0 : 1;
}
