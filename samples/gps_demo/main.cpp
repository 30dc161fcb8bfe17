// SPDX-License-Identifier: MIT
// gps_demo: the GPS receiver library at work.
//
// Opens the receiver, then offers a menu to show the position, the
// satellites in view, the antenna state and the UTC time, or to stream the
// receiver's NMEA sentences to the screen.
#include <cstdio>

#include "antenna_text.h"
#include "console.h"
#include "gps.h"
#include "open_hint.h"

namespace {

constexpr int kExitFailure = 255;

// The order is tied to the switch in menu_loop: numbering starts at 1, so choice 3 is kMenu[2],
// the antenna status, and must stay case 3.
const char* const kMenu[] = {
    "Get Location Information", "Get Satellite Information", "Get Antenna Status", "Get UTC Time",
    "Start callback NMEA code",
};
// Counted from the table, so a new text shows up in the menu by itself but still needs its own
// case in menu_loop.
constexpr int kMenuItems = sizeof kMenu / sizeof kMenu[0];

// Actions 1, 2 and 4 need a fix; false (with the reason printed) without.
bool have_fix() {
    int32_t fix = 0;
    uint32_t rc = gps_get_fix_status(&fix);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_fix_status", rc);
        return false;
    }
    // Zero alone means no fix; any other value lets the action go on.
    if (fix == 0) {
        std::printf("GPS no fixed.\n");
        return false;
    }
    return true;
}

// The fix test and the position read are separate library calls, so the second result is checked
// as well and nothing is printed from an unfilled structure.
void show_location() {
    if (!have_fix())
        return;
    gps_location_t where;
    uint32_t rc = gps_get_location(&where);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_location", rc);
        return;
    }
    std::printf("The latitude is : %.5f degresss.\n", where.latitude);
    std::printf("The longitude is : %.5f degress.\n", where.longitude);
    std::printf("The altitude is : %.2f meters.\n", where.altitude);
}

void show_satellites() {
    if (!have_fix())
        return;
    // The count and the records from one call: the list changes with every
    // epoch, and a count taken before the records may no longer match them.
    gps_satellite_t sats[GPS_SATELLITES_MAX];
    int32_t count = 0;
    uint32_t rc = gps_get_satellite_list(sats, GPS_SATELLITES_MAX, &count);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_satellite_list", rc);
        return;
    }
    if (count == 0) {
        std::printf("No satellite in view\n");
        return;
    }
    for (int32_t i = 0; i < count && i < GPS_SATELLITES_MAX; ++i)
        std::printf("PRN=%d, Elevation=%d Azimuth=%d, SNR=%d.\n", sats[i].prn, sats[i].elevation,
                    sats[i].azimuth, sats[i].snr);
}

// Skips have_fix, so the antenna can be checked while there is no fix.
void show_antenna() {
    int32_t status = 0;
    uint32_t rc = gps_get_antenna_status(&status);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_antenna_status", rc);
        return;
    }
    std::printf("Antenna is: %s\n", antenna_text(status));
}

void show_utc_time() {
    if (!have_fix())
        return;
    gps_utc_time_t t;
    uint32_t rc = gps_get_utc_time(&t);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_utc_time", rc);
        return;
    }
    // The casts match %u. Numbers are not padded: 5 March 2024 at 09:05:07 prints as 5/3/2024 --
    // 9:5:7.
    std::printf("The last UTC Time is : %u/%u/%hu -- %u:%u:%u\n", unsigned(t.day), unsigned(t.month), t.year,
                unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
}

// Runs on the library's reader thread.
void print_sentence(const char* sentence) {
    // The sentence is passed as an argument, not as the format, so a percent sign in it is printed
    // literally. No newline is added.
    std::printf("%s", sentence);
    // Without the flush, sentences could sit in the stdio buffer instead of appearing as they
    // arrive.
    std::fflush(stdout);
}

// Output comes from print_sentence on the library's thread while the menu thread sleeps in
// wait_enter, so both run at once between setting and clearing the callback.
void stream_sentences() {
    uint32_t rc = gps_set_nmea_callback(print_sentence);
    if (rc != GPS_OK) {
        demo::report_failure("gps_set_nmea_callback", rc);
        return;
    }
    std::printf("Press Any key to Stop\n");
    demo::wait_enter();
    // Cleared before going back to the menu; a callback left in place would keep printing over it.
    rc = gps_clear_nmea_callback();
    if (rc != GPS_OK)
        demo::report_failure("gps_clear_nmea_callback", rc);
}

void menu_loop(const char* version) {
    for (;;) {
        demo::clear_screen();
        std::printf("GPS SDK Sample -- library version:%s\n", version);
        std::printf(">> Main Menu\n\n");
        demo::print_menu(kMenu, kMenuItems);
        int choice = demo::read_choice();
        // read_choice gives -1 both for a line without a number and for ended input. Typing "abc"
        // therefore falls through to "Unknown choice!", while end of input leaves the loop just as
        // 0 does.
        if (choice == 0 || (choice == -1 && demo::input_ended()))
            return;
        switch (choice) {
        case 1: show_location(); break;
        case 2: show_satellites(); break;
        case 3: show_antenna(); break;
        case 4: show_utc_time(); break;
        case 5: stream_sentences(); break;
        default: std::printf("Unknown choice!\n"); break;
        }
        // Holds the result on screen, because the next pass starts by clearing it.
        demo::press_enter();
    }
}

}  // namespace

int main(int argc, char** argv) {
    char path[256] = "/dev/ttyS2";
    if (!demo::take_device_path(path, sizeof path, argc, argv, argv[0], "serial device of the GPS receiver"))
        return kExitFailure;

    std::printf("Open path:%s\n", path);
    uint32_t rc = gps_init(path);
    if (rc != GPS_OK) {
        demo::report_failure("gps_init", rc);
        gps_demo::explain_open_failure(rc, path, argv[0]);
        std::printf("\nUsage: %s [path...]\r\n", argv[0]);
        std::printf("\nPress ENTER to continue.\r\n");
        demo::wait_enter();
        return kExitFailure;
    }
    char version[GPS_VERSION_SIZE] = {};
    rc = gps_get_version(version);
    if (rc != GPS_OK) {
        demo::report_failure("gps_get_version", rc);
        demo::press_enter();
        // Close the receiver before leaving, so that its reader thread is
        // not still running while the process tears down.
        gps_deinit();
        return kExitFailure;
    }
    version[sizeof version - 1] = '\0';

    menu_loop(version);

    rc = gps_deinit();
    if (rc != GPS_OK) {
        std::printf("gps_deinit. error code=0x%08x\n", static_cast<unsigned>(rc));
        demo::press_enter();
        return kExitFailure;
    }
    return 0;
}
