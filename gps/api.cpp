// SPDX-License-Identifier: MIT
// The gps_* interface: argument checks and the one process-wide session.
//
// The session pointer is read under a shared lock, so getters on several
// threads run side by side; opening and closing take it exclusively only
// to publish or withdraw the pointer. The slow parts (the rate search, the
// join of the reader thread) run without it, so a getter never waits for
// them, and an NMEA callback that calls a getter while the session closes
// gets GPS_ERR_NOT_INITIALIZED instead of a deadlock.
#include <cstdio>
#include <shared_mutex>

#include "gps.h"
#include "telematics_kit_version.h"
#include "session.h"

namespace {

constexpr char kVersion[] = "libgps " TELEMATICS_KIT_VERSION;
static_assert(sizeof kVersion <= GPS_VERSION_SIZE, "version text too long");

std::shared_mutex session_lock;
gps::Session* session = nullptr;
bool opening = false;  // a gps_init is searching the line rate

// Runs op on the open session under the shared lock.
template <typename Op>
uint32_t with_session(Op op) {
    std::shared_lock<std::shared_mutex> hold(session_lock);
    if (session == nullptr)
        return GPS_ERR_NOT_INITIALIZED;
    return op(*session);
}

// The same for a getter: GPS_ERR_INVALID_PARAMETER for a null output.
template <typename T, typename Op>
uint32_t get(T* out, Op op) {
    return out == nullptr ? GPS_ERR_INVALID_PARAMETER : with_session(op);
}

}  // namespace

extern "C" {

GPS_API uint32_t gps_init(const char* path) {
    if (path == nullptr)
        return GPS_ERR_INVALID_PARAMETER;
    if (gps::Session::on_reader_thread())
        return GPS_ERR_CALLBACK_CONTEXT;
    {
        std::unique_lock<std::shared_mutex> hold(session_lock);
        if (session != nullptr || opening)
            return GPS_ERR_ALREADY_INITIALIZED;
        opening = true;
    }
    gps::Session* opened = nullptr;
    const uint32_t rc = gps::Session::open(path, &opened);
    std::unique_lock<std::shared_mutex> hold(session_lock);
    opening = false;
    session = opened;
    return rc;
}

GPS_API uint32_t gps_deinit(void) {
    if (gps::Session::on_reader_thread())
        return GPS_ERR_CALLBACK_CONTEXT;
    gps::Session* closing;
    {
        std::unique_lock<std::shared_mutex> hold(session_lock);
        if (session == nullptr)
            return GPS_ERR_NOT_INITIALIZED;
        closing = session;
        session = nullptr;
    }
    delete closing;
    return GPS_OK;
}

GPS_API uint32_t gps_get_version(char* version) {
    if (version == nullptr)
        return GPS_ERR_INVALID_PARAMETER;
    std::snprintf(version, GPS_VERSION_SIZE, "%s", kVersion);
    return GPS_OK;
}

GPS_API uint32_t gps_get_fix_status(int32_t* fix) {
    return get(fix, [&](gps::Session& s) { return s.fix(fix); });
}

GPS_API uint32_t gps_get_location(gps_location_t* location) {
    return get(location, [&](gps::Session& s) { return s.location(location); });
}

GPS_API uint32_t gps_get_satellite_in_view(int32_t* count) {
    return get(count, [&](gps::Session& s) { return s.satellites(nullptr, 0, count); });
}

GPS_API uint32_t gps_get_satellites(gps_satellite_t* satellites) {
    int32_t count;
    return get(satellites, [&](gps::Session& s) { return s.satellites(satellites, GPS_SATELLITES_MAX, &count); });
}

GPS_API uint32_t gps_get_satellite_list(gps_satellite_t* satellites, int32_t capacity, int32_t* count) {
    if (count == nullptr || capacity < 0 || (satellites == nullptr && capacity > 0))
        return GPS_ERR_INVALID_PARAMETER;
    return with_session([&](gps::Session& s) { return s.satellites(satellites, capacity, count); });
}

GPS_API uint32_t gps_get_antenna_status(int32_t* status) {
    return get(status, [&](gps::Session& s) { return s.antenna(status); });
}

GPS_API uint32_t gps_get_utc_time(gps_utc_time_t* time) {
    return get(time, [&](gps::Session& s) { return s.utc_time(time); });
}

GPS_API uint32_t gps_set_nmea_callback(gps_nmea_callback_t callback) {
    if (callback == nullptr)
        return GPS_ERR_INVALID_PARAMETER;
    return with_session([&](gps::Session& s) {
        s.set_callback(callback);
        return static_cast<uint32_t>(GPS_OK);
    });
}

GPS_API uint32_t gps_clear_nmea_callback(void) {
    return with_session([&](gps::Session& s) {
        s.clear_callback();
        return static_cast<uint32_t>(GPS_OK);
    });
}

}  // extern "C"
