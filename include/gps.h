/* SPDX-License-Identifier: MIT */
/*
 * gps.h - GPS receiver library (libgps.so.4).
 *
 * The library reads a GPS receiver that speaks NMEA 0183 on a serial line,
 * or the receiver of a running gpsd. gps_init() opens the device, finds the
 * receiver's line rate among 4800, 9600, 38400 and 115200 baud, and starts
 * a reader thread of its own that sleeps until the line delivers bytes;
 * given "gpsd:" or "gpsd://HOST[:PORT]" instead, it connects to gpsd and
 * has it relay the receiver's sentences. The thread checks every sentence's
 * checksum, keeps the latest fix, position, time, antenna state and
 * satellites in view, and hands each good sentence to the application's
 * NMEA callback. The getters copy what it keeps; none of them waits for the
 * receiver.
 *
 * Every function returns a status code (GPS_OK on success) and delivers
 * results through caller-supplied pointers. One session exists per process:
 * gps_init() opens it, gps_deinit() closes it. Every function may be called
 * from any thread, also while another thread opens or closes the session.
 */
#ifndef GPS_H
#define GPS_H

#include <stdint.h>

#if defined(__GNUC__)
#define GPS_API __attribute__((visibility("default")))
#else
#define GPS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */

#define GPS_OK                        0x00000000
#define GPS_ERR_INVALID_PARAMETER     0x00000001 /* a required pointer is null, a capacity below 0, or a gpsd address that does not parse */
#define GPS_ERR_NOT_INITIALIZED       0x00000005 /* no session open */
#define GPS_ERR_ALREADY_INITIALIZED   0x00000011 /* a session is already open */
#define GPS_ERR_PORT_OPEN             0x04000001 /* the device cannot be opened, or is not a serial line */
#define GPS_ERR_DEVICE_BUSY           0x04000002 /* another open session (of any process) holds the device */
#define GPS_ERR_NO_RECEIVER           0x04000003 /* no valid NMEA sentence at any line rate within GPS_DETECT_TIMEOUT_MS */
#define GPS_ERR_NO_DATA               0x04000004 /* the receiver has not reported this value yet */
#define GPS_ERR_RESOURCES             0x04000005 /* the reader thread or its wake-up could not be created */
#define GPS_ERR_CALLBACK_CONTEXT      0x04000006 /* gps_init or gps_deinit called from the NMEA callback */
#define GPS_ERR_LINE_LOST             0x04000007 /* the device went away (unplugged, hung up), or gpsd closed the connection; close and reopen */
/* gpsd (see gps_init). */
#define GPS_ERR_GPSD_UNREACHABLE      0x04000008 /* no gpsd at the address: unknown host, connection refused, or not connected within GPS_GPSD_TIMEOUT_MS */
#define GPS_ERR_GPSD_REFUSED          0x04000009 /* gpsd answered the request for sentences with an error, or closed the connection before answering */
#define GPS_ERR_GPSD_PROTOCOL         0x0400000A /* the server does not speak gpsd's protocol: no answer within GPS_GPSD_TIMEOUT_MS, garbage, or a line longer than GPS_GPSD_LINE_MAX */

/* ---- limits ------------------------------------------------------------ */

/* Size of the version text buffer, its terminating NUL included. */
#define GPS_VERSION_SIZE 27
/* gps_get_satellites() writes at most this many records. */
#define GPS_SATELLITES_MAX 32
/* Longest sentence accepted, from '$' to the checksum digits. NMEA 0183
 * allows 80 characters there (82 with the line end); receivers with extra
 * precision send more, so the library accepts up to this length and skips
 * longer lines. */
#define GPS_SENTENCE_MAX 127
/* Upper bound of gps_init()'s search for the line rate when no receiver
 * answers at any rate. */
#define GPS_DETECT_TIMEOUT_MS 8000
/* A receiver silent for longer than this has no fix as far as
 * gps_get_fix_status() tells; the last position and time stay readable. */
#define GPS_FIX_TIMEOUT_MS 5000
/* gpsd's port when "gpsd:" or "gpsd://HOST" names none. */
#define GPS_GPSD_PORT 2947
/* gps_init() gives gpsd this long to accept the connection and answer the
 * request for sentences. */
#define GPS_GPSD_TIMEOUT_MS 5000
/* Longest line accepted from gpsd, its line end included: gpsd's longest
 * objects are far shorter, so a longer line means a server that is not
 * gpsd (or a stream gone wrong), and is not buffered without end. */
#define GPS_GPSD_LINE_MAX 16384

/* ---- values ------------------------------------------------------------ */

/* gps_get_fix_status(): non-zero means the receiver has a position fix. */
#define GPS_FIX_NONE 0
#define GPS_FIX_2D   2 /* latitude and longitude */
#define GPS_FIX_3D   3 /* latitude, longitude and altitude */

/* gps_get_antenna_status(). */
#define GPS_ANTENNA_UNKNOWN 0 /* the receiver does not report its antenna */
#define GPS_ANTENNA_OK      1
#define GPS_ANTENNA_OPEN    2 /* open circuit: no external antenna */
#define GPS_ANTENNA_SHORT   3 /* short circuit */

/* The constellation of a satellite record (its fifth value). */
#define GPS_SYSTEM_UNKNOWN 0
#define GPS_SYSTEM_GPS     1
#define GPS_SYSTEM_GLONASS 2
#define GPS_SYSTEM_GALILEO 3
#define GPS_SYSTEM_BEIDOU  4
#define GPS_SYSTEM_QZSS    5
#define GPS_SYSTEM_NAVIC   6
#define GPS_SYSTEM_SBAS    7

/* A satellite value the receiver left empty. */
#define GPS_VALUE_NONE (-1)

/* ---- records ----------------------------------------------------------- */

/* Position of the last fix. */
typedef struct {
    double latitude;  /* degrees, north positive */
    double longitude; /* degrees, east positive */
    double altitude;  /* metres above mean sea level */
} gps_location_t;

/* One satellite in view. Satellites are told apart by system and PRN; a
 * satellite that the receiver reports on several signals is one record. */
typedef struct {
    int32_t prn;       /* number as the receiver reports it */
    int32_t elevation; /* degrees, 0 to 90, or GPS_VALUE_NONE */
    int32_t azimuth;   /* degrees from true north, 0 to 359, or GPS_VALUE_NONE */
    int32_t snr;       /* dB-Hz of the strongest signal, or GPS_VALUE_NONE when not tracked */
    int32_t system;    /* GPS_SYSTEM_* */
} gps_satellite_t;

/* Last UTC date and time the receiver reported. */
typedef struct {
    uint16_t year;  /* e.g. 2015 */
    uint8_t month;  /* 1 to 12 */
    uint8_t day;    /* 1 to 31 */
    uint8_t hour;   /* 0 to 23 */
    uint8_t minute; /* 0 to 59 */
    uint8_t second; /* 0 to 60; fractions are dropped */
} gps_utc_time_t;

/* Called on the reader thread with each sentence whose checksum holds, as
 * received and ended by "\r\n". The text is valid during the call only. */
typedef void (*gps_nmea_callback_t)(const char* sentence);

/* ---- session ----------------------------------------------------------- */

/* Opens the receiver on the serial device at path (close-on-exec, with an
 * exclusive advisory lock) and finds its line rate, trying 9600, 4800,
 * 38400 and 115200 baud in turn. Returns when sentences with good checksums
 * arrive at one rate, or with GPS_ERR_NO_RECEIVER after at most
 * GPS_DETECT_TIMEOUT_MS. GPS_ERR_DEVICE_BUSY at once when another session
 * holds the device, or another program (gpsd, say) holds it in exclusive
 * mode.
 *
 * path "gpsd:" (gpsd on this machine, port GPS_GPSD_PORT) or
 * "gpsd://HOST[:PORT]" (HOST a name, an IPv4 address or an IPv6 address in
 * brackets) reads the receiver through gpsd instead: the library connects,
 * asks gpsd to relay the receiver's NMEA sentences
 * (?WATCH={"enable":true,"nmea":true}) and returns once gpsd has answered,
 * within GPS_GPSD_TIMEOUT_MS (plus the time the system's resolver takes to
 * look up a HOST given by name); the sentences then go through the same reader
 * as a device's, so every getter and the callback behave alike. Failures:
 * GPS_ERR_INVALID_PARAMETER, GPS_ERR_GPSD_UNREACHABLE, GPS_ERR_GPSD_REFUSED,
 * GPS_ERR_GPSD_PROTOCOL. Once the session is open, a connection that gpsd
 * closes makes the getters answer GPS_ERR_LINE_LOST (as a device that goes
 * away does), a stream that is not gpsd's GPS_ERR_GPSD_PROTOCOL; close the
 * session and open it again. */
GPS_API uint32_t gps_init(const char* path);
/* Stops the reader thread and closes the device; returns within a few
 * milliseconds. */
GPS_API uint32_t gps_deinit(void);
/* "libgps <major>.<minor>.<patch>", NUL-terminated, in a buffer of
 * GPS_VERSION_SIZE bytes. Works without a session. */
GPS_API uint32_t gps_get_version(char* version);

/* ---- receiver state ---------------------------------------------------- */

/* GPS_FIX_NONE, GPS_FIX_2D or GPS_FIX_3D, from the last epoch;
 * GPS_FIX_NONE once the receiver has sent nothing for GPS_FIX_TIMEOUT_MS. */
GPS_API uint32_t gps_get_fix_status(int32_t* fix);
/* The last position reported with a fix; GPS_ERR_NO_DATA before the first.
 * The altitude is 0 when the receiver reported none. */
GPS_API uint32_t gps_get_location(gps_location_t* location);
/* Number of distinct satellites in view, over every constellation. */
GPS_API uint32_t gps_get_satellite_in_view(int32_t* count);
/* Writes the satellites in view into an array of GPS_SATELLITES_MAX
 * records: at most GPS_SATELLITES_MAX of them, in the receiver's order; the
 * rest of the array is left as it is. Use gps_get_satellite_list() for
 * more. */
GPS_API uint32_t gps_get_satellites(gps_satellite_t* satellites);
/* Writes at most capacity records and sets *count to the number in view
 * (which may exceed capacity). satellites may be null when capacity is 0. */
GPS_API uint32_t gps_get_satellite_list(gps_satellite_t* satellites, int32_t capacity, int32_t* count);
/* GPS_ANTENNA_*, from the receiver's own antenna reports ($GPTXT
 * ANTSTATUS=..., $PGTOP,11,n: 1 short, 2 internal antenna only (open), 3
 * active antenna OK); GPS_ANTENNA_UNKNOWN until one arrives. */
GPS_API uint32_t gps_get_antenna_status(int32_t* status);
/* The last date and time of an RMC or ZDA sentence; GPS_ERR_NO_DATA before
 * the first. */
GPS_API uint32_t gps_get_utc_time(gps_utc_time_t* time);

/* ---- NMEA sentences ---------------------------------------------------- */

/* From now on calls callback with each sentence (see gps_nmea_callback_t);
 * replaces an earlier callback. */
GPS_API uint32_t gps_set_nmea_callback(gps_nmea_callback_t callback);
/* Stops the calls. When it returns no call is in progress, unless it was
 * itself called from the callback. */
GPS_API uint32_t gps_clear_nmea_callback(void);

#ifdef __cplusplus
}
#endif

#endif
