// SPDX-License-Identifier: MIT
// Runs a console program on a new pseudo-terminal, the way a person at a
// terminal would: keys are typed into it, and its screen output is collected
// and searched for texts.
#ifndef TESTS_SAMPLES_PTY_PROCESS_H
#define TESTS_SAMPLES_PTY_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class PtyProcess {
public:
    PtyProcess() = default;
    ~PtyProcess();  // kills the program if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Starts argv[0] with the arguments on a fresh terminal. False if the
    // terminal or the process could not be created.
    bool spawn(const std::vector<std::string>& argv);

    // Types keys into the terminal.
    void type(const std::string& keys);

    // Waits until text appears in the output after the cursor and moves the
    // cursor past it. False (cursor unchanged) after timeout_ms or once the
    // program closed its terminal without printing it.
    bool expect(const std::string& text, int timeout_ms = kTimeoutMs);

    // Like expect for several texts: the index of the one found first in the
    // output, or -1.
    int expect_any(const std::vector<std::string>& texts, int timeout_ms = kTimeoutMs);

    // Waits for the program to end, collecting its output meanwhile. Its exit
    // status, or -1 after timeout_ms or if it ended by a signal.
    int wait_exit(int timeout_ms = kTimeoutMs);

    // Everything the program printed so far, and what follows the cursor.
    const std::string& output() const { return output_; }
    std::string unread() const { return output_.substr(cursor_); }

    static constexpr int kTimeoutMs = 15000;

private:
    // Reads what is available within timeout_ms; false once the terminal
    // is closed.
    bool pump(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool closed_ = false;
    std::string output_;
    size_t cursor_ = 0;
};

// Number of times text occurs in s.
size_t count_of(const std::string& s, const std::string& text);

#endif
