// SPDX-License-Identifier: MIT
#include "demo_session.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "console.h"
#include "start_hint.h"
#include "telk.h"

namespace demo {

namespace {

// What telk_init may answer, and what to check then.
const StartHint kOpenHints[] = {
    {TELK_ERR_PORT_OPEN, "TELK_ERR_PORT_OPEN", nullptr,
     "check the device path (the controller's serial device; under telk-sim --run, {} stands for it)"},
    {TELK_ERR_BUSY, "TELK_ERR_BUSY",
     "another program uses {path}; to share the controller, run telkd on it and give the programs its socket "
     "(man 8 telkd)",
     nullptr},
    {TELK_ERR_TIMEOUT, "TELK_ERR_TIMEOUT",
     "no vehicle-bus controller answered on {path}; check that it is the controller's device and that the "
     "controller is powered",
     nullptr},
    {TELK_ERR_UNEXPECTED_REPLY, "TELK_ERR_UNEXPECTED_REPLY",
     "the device at {path} does not answer as the vehicle-bus controller does; check the device path", nullptr},
};

}  // namespace

// The size handed on is that of the path array inside Session, so a change to that array needs no
// change here.
bool take_path(Session* session, int argc, char** argv, const char* program) {
    return take_device_path(session->path, sizeof session->path, argc, argv, program,
                            "serial device of the vehicle-bus controller");
}

bool open_session(Session* session) {
    std::printf("Open path:%s\n", session->path);
    int rc = telk_init(session->path);
    if (rc != TELK_OK) {
        report_failure("telk_init", rc);
        // No row of kOpenHints contains {program}, so the empty last argument never shows up in
        // the printed text.
        explain_start_failure(kOpenHints, sizeof kOpenHints / sizeof kOpenHints[0], static_cast<uint32_t>(rc),
                              session->path, "");
        press_enter();
        return false;
    }
    rc = telk_get_version(session->library_version);
    if (rc != TELK_OK) {
        report_failure("telk_get_version", rc);
        press_enter();
        // Close the session before leaving, so that the link thread is not
        // still running while the process tears down.
        telk_deinit();
        return false;
    }
    // The last byte is forced to zero, so the text ends inside the array even if the library
    // filled all 24 bytes; at most 23 characters remain.
    session->library_version[sizeof session->library_version - 1] = '\0';
    rc = telk_firmware_get_version(session->firmware_version);
    if (rc != TELK_OK) {
        report_failure("telk_firmware_get_version", rc);
        // A failed firmware read does not end the session. Emptying the text drops whatever the
        // call may have left there, and print_header then shows a blank version.
        session->firmware_version[0] = '\0';
    }
    session->firmware_version[sizeof session->firmware_version - 1] = '\0';
    return true;
}

void print_header(const Session& session) {
    std::printf("TELK SDK Sample -- library version:%s\n", session.library_version);
    std::printf("                   firmware version:%s\n", session.firmware_version);
    std::printf(">> Main Menu\n\n");
}

// The mutex is recursive, so a thread that holds it can lock it again; Receiver calls the
// library's read function with it held. Call this once per handle and before the handle is given
// to the library or a Receiver: a second call would replace both pointers, and a thread waiting on
// the old pair would miss later broadcasts.
void make_event_handle(OSEventHandle* handle) {
    auto* cond = new pthread_cond_t;
    auto* mutex = new pthread_mutex_t;
    std::memset(cond, 0, sizeof *cond);
    std::memset(mutex, 0, sizeof *mutex);
    pthread_cond_init(cond, nullptr);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    // The attributes are only read during pthread_mutex_init, so destroying them leaves the mutex
    // recursive.
    pthread_mutexattr_destroy(&attr);
    handle->cond = cond;
    handle->mutex = mutex;
}

// Stop any Receiver first, because its thread reads from the library until it is joined.
int close_session() {
    int rc = telk_deinit();
    if (rc != TELK_OK) {
        std::printf("telk_deinit. error code=0x%08x\n", static_cast<unsigned>(rc));
        press_enter();
        return kExitFailure;
    }
    return 0;
}

}  // namespace demo
