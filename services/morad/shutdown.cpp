// SPDX-License-Identifier: MIT
#include "shutdown.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log.h"
#include "mora.h"
#include "programs.h"

namespace morad {

namespace {

// How often the ignition is read while the hooks run, and how often a
// running program is looked at (SIGCHLD wakes the loop at once as well).
constexpr auto kIgnitionCheck = std::chrono::milliseconds(500);
constexpr auto kProgramCheck = std::chrono::milliseconds(200);

bool hook_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// Reads a delay, sets it when configured, and warns when it is short of
// the room.
void keep_delay(const char* name, bool set, long long value, double room, const std::function<int(unsigned*)>& get,
                const std::function<int(unsigned)>& put, Health& health) {
    std::string what = std::string("setting the ") + name;
    if (set && health.check(put(unsigned(value)), what.c_str()))
        svc::log(LOG_INFO, "%s set to %lld s", name, value);
    unsigned now = 0;
    what = std::string("reading the ") + name;
    if (!health.check(get(&now), what.c_str()))
        return;
    if (now < room)
        svc::log(LOG_WARNING, "%s is %u s, less than the %.0f s the hooks and the shutdown command may take", name,
                 now, room);
}

}  // namespace

std::vector<std::string> find_hooks(const std::string& folder) {
    std::vector<std::string> hooks;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return hooks;
    while (dirent* e = ::readdir(d)) {
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (hook_name(e->d_name) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            hooks.push_back(path);
    }
    ::closedir(d);
    std::sort(hooks.begin(), hooks.end());
    return hooks;
}

double shutdown_room(const Settings& s) { return double(find_hooks(s.hooks).size()) * s.hook_limit + s.command_room; }

void keep_delays(const Settings& s, Health& health) {
    const double room = shutdown_room(s);
    keep_delay("forced-shutdown delay", s.force_shutdown_delay >= 0, s.force_shutdown_delay, room,
               mora_pm_get_force_shutdown_delay, mora_pm_set_force_shutdown_delay, health);
    for (const EventDelay& d : s.event_delays) {
        const mora_pm_event event = static_cast<mora_pm_event>(d.event);
        const std::string name = "delay of event " + std::to_string(d.event);
        keep_delay(
            name.c_str(), d.set, d.delay, room, [event](unsigned* v) { return mora_pm_get_event_delay(event, v); },
            [event](unsigned v) { return mora_pm_set_event_delay(event, v); }, health);
    }
}

void Shutdown::begin(const std::string& reason, const Settings& s) {
    if (state_ != Idle) {
        carry_on(reason);
        return;
    }
    reason_ = reason;
    cancelled_ = false;
    cancellable_ = false;
    if (reason == "ignition-off" && s.cancel_on_ignition) {
        char forced = 0;
        cancellable_ = health_.check(mora_pm_get_force_shutdown_status(&forced), "reading the forced shutdown") &&
                       !forced;
    }
    hooks_ = find_hooks(s.hooks);
    next_hook_ = 0;
    state_ = Hooks;
    next_check_ = Clock::now() + kIgnitionCheck;
    svc::log(LOG_NOTICE, "shutdown (%s): %zu hook(s), then %s%s", reason_.c_str(), hooks_.size(),
             s.command.empty() ? "no shutdown command" : command_text(s.command).c_str(),
             cancellable_ ? "; the ignition coming back cancels it" : "");
    start_next(s);
}

// A notice while the shutdown runs keeps it going: the power is going
// again, so a cancellation the ignition coming back had asked for is
// undone (the ignition went off again), and a low voltage makes the
// shutdown one that cannot be cancelled at all.
void Shutdown::carry_on(const std::string& reason) {
    if (reason == "low-voltage" && reason_ != reason && cancellable_) {
        svc::log(LOG_WARNING, "low voltage during the shutdown: it can no longer be cancelled");
        cancellable_ = false;
        reason_ = reason;
    }
    if (cancelled_) {
        cancelled_ = false;
        next_check_ = Clock::now() + kIgnitionCheck;
        if (reason == "ignition-off")
            svc::log(LOG_NOTICE, "shutdown (%s): the ignition is off again; the shutdown goes on", reason_.c_str());
    }
}

// Whether a cancellable shutdown goes on, from the ignition read now: a
// cancellation asked for during a hook holds only if the ignition is still
// on once that hook has ended (it may have gone off again since, with or
// without a notice). When the ignition cannot be read, the shutdown the
// notice asked for goes on.
bool Shutdown::still_going() {
    char on = 0;
    const bool read = health_.check(mora_pm_get_ignition_status(&on), "reading the ignition");
    if (read && on) {
        svc::log(LOG_NOTICE, "shutdown (%s) cancelled: the ignition is on again", reason_.c_str());
        cancelled_ = false;
        state_ = Idle;
        return false;
    }
    if (cancelled_)
        svc::log(LOG_NOTICE, "shutdown (%s): the ignition is %s; the shutdown goes on", reason_.c_str(),
                 read ? "off again" : "not known");
    cancelled_ = false;
    return true;
}

// Starts the next hook, or after the last one the shutdown command.
void Shutdown::start_next(const Settings& s) {
    std::string error;
    while (state_ == Hooks) {
        // The ignition is read after a hook during which it came back, and
        // for a last look before the power goes: with no hooks (or quick
        // ones) the periodic check may not have run at all.
        const bool last = next_hook_ >= hooks_.size();
        if (cancellable_ && (cancelled_ || last) && !still_going())
            return;
        if (last)
            break;
        running_ = hooks_[next_hook_++];
        pid_ = start_program({running_, reason_}, {"MORAD_REASON=" + reason_}, &error);
        if (pid_ > 0) {
            deadline_ = Clock::now() + seconds(s.hook_limit);
            svc::log(LOG_INFO, "shutdown (%s): running hook %s", reason_.c_str(), running_.c_str());
            return;
        }
        svc::log(LOG_ERR, "shutdown (%s): hook %s: %s", reason_.c_str(), running_.c_str(), error.c_str());
    }
    if (state_ == Hooks) {
        if (before_command)
            before_command();
        if (s.command.empty()) {
            // Nothing powers the box off: a later notice runs the hooks again.
            svc::log(LOG_NOTICE, "shutdown (%s): no shutdown command is configured; waiting for the next notice",
                     reason_.c_str());
            state_ = Idle;
            return;
        }
        running_ = command_text(s.command);
        svc::log(LOG_NOTICE, "shutdown (%s): running %s", reason_.c_str(), running_.c_str());
        pid_ = start_program(s.command, {"MORAD_REASON=" + reason_}, &error);
        if (pid_ < 0) {
            svc::log(LOG_ERR, "shutdown (%s): %s: %s", reason_.c_str(), running_.c_str(), error.c_str());
            state_ = Idle;
            return;
        }
        state_ = Command;
        deadline_ = Clock::now() + seconds(s.command_room > 0 ? s.command_room : 30);
    }
}

void Shutdown::ignition_check() {
    next_check_ = Clock::now() + kIgnitionCheck;
    char on = 0;
    if (health_.check(mora_pm_get_ignition_status(&on), "reading the ignition") && on) {
        cancelled_ = true;
        svc::log(LOG_NOTICE, "shutdown (%s): the ignition is on again; %s", reason_.c_str(),
                 pid_ > 0 ? "cancelling once the running hook ends" : "cancelling");
    }
}

void Shutdown::step(const Settings& s) {
    if (state_ == Idle || state_ == Done)
        return;
    if (state_ == Hooks && cancellable_ && !cancelled_ && Clock::now() >= next_check_)
        ignition_check();
    int status = 0;
    if (pid_ > 0 && program_ended(pid_, &status)) {
        if (status != 0)
            svc::log(LOG_WARNING, "shutdown (%s): %s ended with status %d", reason_.c_str(), running_.c_str(), status);
        pid_ = -1;
        if (state_ == Command) {
            state_ = status == 0 ? Done : Idle;
            if (status != 0)
                svc::log(LOG_ERR, "shutdown (%s): the shutdown command failed; waiting for the next notice",
                         reason_.c_str());
            return;
        }
    } else if (pid_ > 0 && Clock::now() >= deadline_) {
        svc::log(LOG_WARNING, "shutdown (%s): %s overran its limit of %.0f s: killed", reason_.c_str(),
                 running_.c_str(), state_ == Hooks ? s.hook_limit : s.command_room);
        kill_program(pid_);
        deadline_ = Clock::time_point::max();  // killed once; collected on a later step
        return;
    }
    if (pid_ < 0 && state_ == Hooks)
        start_next(s);
}

Shutdown::Clock::time_point Shutdown::next_step() const {
    if (state_ == Idle || state_ == Done)
        return Clock::time_point::max();
    Clock::time_point next = Clock::now() + kProgramCheck;
    if (pid_ > 0)
        next = std::min(next, deadline_);
    if (state_ == Hooks && cancellable_ && !cancelled_)
        next = std::min(next, next_check_);
    return next;
}

const char* Shutdown::state() const {
    static const char* const names[] = {"idle", "hooks", "command", "done"};
    return names[state_];
}

void Shutdown::abandon() {
    if (pid_ > 0) {
        kill_program(pid_);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

}  // namespace morad
