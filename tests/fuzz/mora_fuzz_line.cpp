// SPDX-License-Identifier: MIT
#include "mora_fuzz_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fixed_path.h"
#include "lock_folders.h"
#include "mora.h"

namespace mora_fuzz {

namespace {

// Controller's side of the pseudo-terminal. It is set once in open_session(), before the
// controller thread that reads it starts, and send() writes to it.
int master = -1;
std::mutex answers_lock;
std::vector<std::string> answers;
// Index of the next reply to hand out, guarded by answers_lock together with the list. It stops at
// answers.size() and goes back to 0 when answer_with() replaces the list.
size_t next_answer = 0;

void die(const char* why) {
    fprintf(stderr, "mora fuzz session: %s\n", why);
    abort();
}

// What the controller thread writes for a command: the next scripted line.
bool next_line(std::string& line) {
    std::lock_guard<std::mutex> hold(answers_lock);
    if (answers.empty())
        return false;
    // With replies A and B, the first two commands take A and B and leave next_answer at 2; each
    // later command finds 2 < 2 false and gets B again.
    line = answers[next_answer < answers.size() ? next_answer++ : answers.size() - 1] + "\n";
    return true;
}

// Reads the library's command lines; each carriage return ends one.
void controller() {
    char buf[256];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        const ssize_t n = read(master, buf, sizeof buf);
        // A failed read gives n = -1, so the loop body is skipped and the thread polls again.
        for (ssize_t i = 0; i < n; ++i) {
            std::string line;
            // The test for the carriage return comes first, so other bytes use up no reply.
            // next_line() has released answers_lock by the time send() may block.
            if (buf[i] == '\r' && next_line(line))
                send(line);
        }
    }
}

MORASerialPortATCommander* open_session() {
    const char* reason = nullptr;
    // This has to come before bind_over(), so that the bind over /dev/ttyS0 stays inside this
    // process's own mount namespace.
    if (simline::enter_private_mount_namespace(&reason) != 0 || !mount_private_lock_folders(&reason))
        die(reason);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die("no pseudo-terminal");
    const char* name = ptsname(master);
    // The library opens the slave itself; this descriptor keeps the line up
    // while it is closed.
    if (!name || open(name, O_RDWR | O_NOCTTY) < 0)
        die("no pseudo-terminal");
    if (simline::bind_over("/dev/ttyS0", name, &reason) != 0)
        die(reason);
    // Queued before mora_init() sends its first command, because an empty list leaves commands
    // unanswered.
    answer_with({"OK", "03", "0.01059"});  // Hello, MCBG, MCVU3
    std::thread(controller).detach();
    if (mora_init() != MORA_OK)
        die("mora_init failed");
    answer_with({});
    return static_cast<MORASerialPortATCommander*>(mora);
}

}  // namespace

MORASerialPortATCommander& session() {
    static MORASerialPortATCommander* c = open_session();
    return *c;
}

void answer_with(const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> hold(answers_lock);
    answers = replies;
    next_answer = 0;
}

void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        // A write may take only part of the bytes, so done advances by what was accepted;
        // otherwise the empty poll sleeps 1 ms before the next try.
        if (n > 0)
            done += size_t(n);
        else
            poll(nullptr, 0, 1);
    }
}

bool documented(int status) {
    switch (status) {
    case MORA_OK:
    case MORA_ERR_INVALID_PARAMETER:
    case MORA_ERR_OUT_OF_RANGE:
    case MORA_ERR_NOT_SUPPORTED:
    case MORA_ERR_NOT_INITIALIZED:
    case MORA_ERR_API_MODE:
    case MORA_ERR_ALREADY_INITIALIZED:
    case MORA_ERR_OPEN_FAILED:
    case MORA_ERR_NO_DATA:
    case MORA_ERR_BUSY:
    case MORA_ERR_COMMAND_ERROR:
    case MORA_ERR_INVALID_REPLY:
    case MORA_ERR_COMMAND_REJECTED:
    case MORA_ERR_TIMEOUT:
    case MORA_ERR_COMMAND_FAILED:
    case MORA_ERR_GSENSOR_ABSENT:
    case MORA_ERR_INVALID_STATUS:
    case MORA_ERR_GSENSOR_INVALID_DATA:
    case MORA_ERR_UNKNOWN_ERROR:
    case MORA_ERR_PSENSOR_INVALID_DATA:
    case MORA_ERR_PSENSOR_ABSENT:
    case MORA_ERR_BUS_ERROR:
    case MORA_ERR_NO_ALARM_DATA:
        return true;
    default:
        return false;
    }
}

}  // namespace mora_fuzz
