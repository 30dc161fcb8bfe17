/* SPDX-License-Identifier: MIT */
/*
 * telk.h - vehicle-bus library (libtelk.so.4).
 *
 * The library talks to the vehicle-bus controller over the serial device
 * named in telk_init(). It sends CAN, J1939, OBD-II, J1708 and J1587
 * messages and configuration requests, and queues received messages per
 * protocol, signalling the application's event handle for each one.
 *
 * Every function returns a status code (TELK_OK on success) and delivers
 * results through caller-supplied pointers. One session exists per process:
 * telk_init() opens it, telk_deinit() closes it. telk_init() and
 * telk_deinit() must not run concurrently with any other call; between them
 * every function may be called from any number of threads.
 */
#ifndef TELK_H
#define TELK_H

#include <stdint.h>

#include "os_event_handle.h"

#if defined(__GNUC__)
#define TELK_API __attribute__((visibility("default")))
#else
#define TELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */

#define TELK_OK                       0x00000000
#define TELK_ERR_INVALID_PARAMETER    0x00000001 /* a required pointer is null */
#define TELK_ERR_OUT_OF_RANGE         0x00000002 /* an argument lies outside its range */
#define TELK_ERR_NOT_SUPPORTED        0x00000003 /* operation not implemented */
#define TELK_ERR_NOT_INITIALIZED      0x00000005 /* no session open */
#define TELK_ERR_API_MODE             0x00000010 /* telk_api_mode is 1 */
#define TELK_ERR_ALREADY_INITIALIZED  0x00000011 /* a session is already open */
#define TELK_ERR_UNEXPECTED_REPLY     0x00000013 /* reply does not confirm the request */
#define TELK_ERR_SEND_BUSY            0x02000004 /* reply-less request: command lock busy */
#define TELK_ERR_PORT_OPEN            0x03000001 /* device could not be opened */
#define TELK_ERR_NO_DATA              0x03000003 /* internal: no byte within the read time-out */
#define TELK_ERR_BUSY                 0x03000004 /* command lock busy, transmit queue full, or (telk_init) device in use */
#define TELK_ERR_TIMEOUT              0x03000008 /* no reply within the time-out */
#define TELK_ERR_QUEUE_EMPTY          0x03000009 /* a *_read found nothing queued */

/* ---- enumerations ------------------------------------------------------ */

typedef enum {
    TELK_MODE_CAN = 0,   /* plain CAN on a CAN channel */
    TELK_MODE_J1939 = 1, /* J1939 on a CAN channel */
    TELK_MODE_OBD2 = 2,  /* OBD-II (ISO 15765-4, 29-bit) on a CAN channel */
    TELK_MODE_J1708 = 3, /* J1708 on the J1708 port */
    TELK_MODE_J1587 = 4  /* J1587 over J1708 on the J1708 port */
} telk_mode;

/* CAN bit rates. Values 5 and 7 are sent to the controller as bit-timing
 * blocks, all others as speed codes; the names of values other than 1 and 2
 * give the nominal rate of the controller's setting. */
typedef enum {
    TELK_CAN_SPEED_125K = 0,
    TELK_CAN_SPEED_250K = 1,
    TELK_CAN_SPEED_500K = 2,
    TELK_CAN_SPEED_1M = 3,
    TELK_CAN_SPEED_100K = 4,
    TELK_CAN_SPEED_666K = 5,
    TELK_CAN_SPEED_800K = 6,
    TELK_CAN_SPEED_615K = 7,
    TELK_CAN_SPEED_50K = 8,
    TELK_CAN_SPEED_20K = 9,
    TELK_CAN_SPEED_10K = 10,
    TELK_CAN_SPEED_83K = 11,
    TELK_CAN_SPEED_UNKNOWN = 255 /* read back: the controller's code matches no value */
} telk_can_speed;

typedef enum {
    TELK_CAN_BUS_MODE_NORMAL = 0,
    TELK_CAN_BUS_MODE_LISTEN = 1 /* listen only: no acknowledge, no transmit */
} telk_can_bus_mode;

/* ---- records ----------------------------------------------------------- */

/* One CAN frame. */
typedef struct {
    uint8_t channel;  /* 0 or 1 */
    int8_t length;    /* data bytes, 0 to 8 */
    uint8_t remote;   /* 1: remote (request) frame */
    uint8_t extended; /* 1: 29-bit identifier, 0: 11-bit */
    uint32_t id;      /* identifier, without any extended marker */
    uint8_t data[8];
} telk_can_message_t;

/* One J1939 parameter group. */
typedef struct {
    uint8_t channel;
    uint32_t pgn;        /* sending accepts at most 0x1FFFF */
    uint8_t destination;
    uint8_t source;
    uint8_t priority;    /* 0 to 7 */
    int32_t length;      /* sending accepts 1 to 64 */
    uint8_t data[64];
} telk_j1939_message_t;

/* One OBD-II message over CAN with 29-bit identifiers (ISO 15765-4). */
typedef struct {
    uint8_t channel;
    uint8_t format;   /* 0xDA physical, 0xDB functional */
    uint8_t target;
    uint8_t source;
    uint8_t priority; /* 0 to 7 */
    int32_t length;   /* sending accepts 1 to 64 */
    uint8_t data[64];
} telk_obd2_message_t;

/* One J1708 message; data[0] is the MID. */
typedef struct {
    uint8_t channel;
    uint8_t priority; /* 1 to 8 when sending; 0 in received messages */
    int32_t length;   /* bytes including the MID; sending accepts 1 to 20 */
    uint8_t data[24];
} telk_j1708_message_t;

/* One J1587 parameter carried over J1708. */
typedef struct {
    uint8_t channel;
    uint8_t priority; /* 1 to 8 when sending; 0 in received messages */
    uint32_t pid;     /* 0 to 510 except 255 */
    int32_t length;   /* sending accepts 1 to 20 */
    uint8_t data[24];
} telk_j1587_message_t;

/* One acceptance-filter slot of a CAN channel. */
typedef struct {
    uint8_t valid;      /* set to 1 by a successful read-back */
    uint8_t index;      /* slot 0 to 13 */
    uint8_t mode;       /* filter mode flag, passed to the controller */
    uint8_t extended;   /* 1: 29-bit filter (filter[0], filter[1]); 0: 11-bit (all four, 16 bits each) */
    uint32_t filter[4];
} telk_can_mask_t;

/* The four error-status bytes the controller reports for a channel. */
typedef struct {
    uint32_t status[4];
} telk_can_error_status;

/* Preferred address and J1939 NAME of a channel. */
typedef struct {
    uint8_t address;
    uint8_t arbitrary_address_capable; /* 0 or 1 */
    uint8_t industry_group;            /* 0 to 7 */
    uint8_t vehicle_system_instance;   /* 0 to 15 */
    uint8_t vehicle_system;            /* 0 to 127 */
    uint8_t function;                  /* 0 to 255 */
    uint8_t function_instance;         /* 0 to 31 */
    uint8_t ecu_instance;              /* 0 to 7 */
    uint16_t manufacturer_code;        /* 0 to 2047 */
    uint32_t identity_number;          /* 0 to 0x1FFFFF */
} telk_j1939_config_t;

/* Statistics records. No operation of this library fills them: every
 * *_get_stat answers TELK_ERR_NOT_SUPPORTED. */
typedef struct {
    uint32_t rx_frames;
    uint32_t tx_frames;
    uint32_t rx_dropped;
    uint32_t bus_errors;
} telk_can_stat_t;

typedef struct {
    uint32_t rx_messages;
    uint32_t tx_messages;
    uint32_t rx_dropped;
} telk_j1939_stat_t;

typedef struct {
    uint32_t rx_messages;
    uint32_t tx_messages;
    uint32_t rx_dropped;
} telk_obd2_stat_t;

typedef struct {
    uint32_t rx_messages;
    uint32_t tx_messages;
    uint32_t rx_dropped;
} telk_j1708_stat_t;

/* ---- session globals --------------------------------------------------- */

struct TELKCommander;
/* The session's commander; null while no session is open. */
extern TELK_API struct TELKCommander *telk;
/* -1: no session; 0: session open; 1: no calls accepted (set only from
 * outside the library). */
extern TELK_API int telk_api_mode;

/* ---- session ----------------------------------------------------------- */

/* path: at most 255 characters: the controller's serial device, or the
 * local socket of telkd (a daemon that owns the controller and shares it
 * with many programs), which the library connects to instead of opening a
 * device; every function then works as against a controller shared with
 * other programs (the bus-wide settings are the daemon's: see telkd(8)),
 * and there is no device lock to take. A session on a device holds an
 * exclusive advisory lock on it (flock), as programs sharing a serial line expect:
 * while another program's session has the device, telk_init answers
 * TELK_ERR_BUSY at once and sends nothing. The lock ends with the session,
 * or with its process however that ends. The library's descriptors are
 * close-on-exec, so programs the application starts do not inherit them,
 * and its threads block every signal, so signals reach only the
 * application's threads.
 *
 * The library keeps the controller as the program set it up: after the
 * controller rebooted (it falls silent; the library notices within about
 * two seconds), was reset or was plugged in again, every setting the
 * controller took (modes, bit rates, filter slots, the four filter lists,
 * the J1939 address and NAME) is put back before any message is delivered
 * again. A device that went away is opened again only as the same device:
 * a symbolic link is followed anew, a pseudo-terminal under its own name
 * is not reopened (its number passes to other terminals), another device
 * node must have the same device number. */
TELK_API int telk_init(char *path);
TELK_API int telk_deinit(void);
TELK_API int telk_get_version(char *version); /* 24 bytes */
TELK_API int telk_firmware_get_version(char *version); /* 16 bytes, "major.minor" */
/* Restarts the controller and opens the session on it again; the settings
 * the program made are put back (see telk_init). */
TELK_API int telk_firmware_reset(void);
TELK_API int telk_firmware_save_default(void);
TELK_API int telk_firmware_load_default(void);
TELK_API int telk_set_mode(telk_mode can0, telk_mode can1, telk_mode j1708);
TELK_API int telk_get_mode(telk_mode *can0, telk_mode *can1, telk_mode *j1708);
TELK_API int telk_reset_stat(void);

/* ---- receive queues ----------------------------------------------------
 *
 * Received messages wait in one queue per protocol until a *_read takes
 * them, oldest first, one per call; TELK_ERR_QUEUE_EMPTY (the caller's
 * record untouched) ends a read loop. The CAN, J1939 and OBD-II queues hold
 * 1023 unread records, the J1708 and J1587 queues 511. When a queue is full
 * the newest arriving message is dropped: records already queued are kept
 * and come out in arrival order. Nothing reports a dropped message.
 *
 * A message from the controller whose payload is too short for its type's
 * fixed fields, or that carries more data bytes than the record holds (8
 * for CAN, 64 for J1939 and OBD-II, 24 for J1708 and J1587), is dropped
 * rather than queued shortened. Data bytes beyond `length` read as zero.
 *
 * A *_set_event handle is broadcast after records were queued: the library
 * queues every message that one read of the device brought, then
 * broadcasts each queue that received any once, so one broadcast may
 * announce several records (and every record is queued before the
 * broadcast that announces it). A broadcast while no thread waits is not
 * remembered, and records queued before a handle was installed are
 * readable but were not signalled: drain the queue after every wake-up. A
 * later *_set_event replaces the handle; the earlier one is not signalled
 * for records queued after the call returns.
 *
 * The library's link thread takes the handle's mutex to broadcast, and
 * while it waits for that mutex it delivers nothing else: an application
 * that holds the mutex while it calls a request (any function that asks
 * the controller) delays every reply, its own included, until it lets the
 * mutex go, and its request may time out. Installing or replacing a handle
 * while holding the mutex is safe. (Closing the session while holding it
 * blocks: telk_deinit waits for the link thread.)
 */

/* ---- filter lists ------------------------------------------------------
 *
 * The controller keeps a list of accepted values per J1939 and OBD-II
 * channel and one each for J1708 MIDs and J1587 PIDs. One reply carries at
 * most the number of entries below; an array of that size is always large
 * enough for *_get_all_mask. The list can change between *_get_mask_number
 * and *_get_all_mask: the *_get_mask_list functions take the array's
 * capacity, write at most that many entries, and report in *count how many
 * the list had (more than capacity: the list did not fit). Their values may
 * be null with a capacity of 0, to learn the count alone. Every list read
 * writes only the entries the controller's reply carried.
 */
#define TELK_J1939_MAX_MASKS 168 /* PGNs per channel */
#define TELK_OBD2_MAX_MASKS  258 /* filter values per channel */
#define TELK_J1708_MAX_MASKS 259 /* MIDs */
#define TELK_J1587_MAX_MASKS 253 /* PIDs */

/* ---- CAN --------------------------------------------------------------- */

TELK_API int telk_can_set_speed(unsigned char channel, telk_can_speed speed);
TELK_API int telk_can_set_speed_listen_mode(unsigned char channel, telk_can_speed speed);
TELK_API int telk_can_get_speed(unsigned char channel, telk_can_speed *speed, telk_can_bus_mode *mode);
TELK_API int telk_can_get_bus_error_status(unsigned char channel, telk_can_error_status *status);
TELK_API int telk_can_set_mask(unsigned char channel, telk_can_mask_t *mask);
/* mask->index selects the slot. An 11-bit slot is read back with the
 * controller's word order: filter[0], filter[2], filter[1], filter[3] hold
 * the words it reports first to last, so the middle two come back swapped
 * against telk_can_set_mask. A 29-bit slot leaves filter[2] and filter[3]
 * as they were. */
TELK_API int telk_can_get_mask(unsigned char channel, telk_can_mask_t *mask);
TELK_API int telk_can_remove_mask(unsigned char channel, unsigned char index);
TELK_API int telk_can_reset_mask(unsigned char channel);
TELK_API int telk_can_read(telk_can_message_t *message);
TELK_API int telk_can_write(telk_can_message_t *message);
TELK_API int telk_can_set_event(void *event_handle);
TELK_API int telk_can_get_stat(telk_can_stat_t *stat);

/* ---- J1708 (the one J1708 port) ---------------------------------------- */

TELK_API int telk_j1708_read(telk_j1708_message_t *message);
TELK_API int telk_j1708_write(telk_j1708_message_t *message);
TELK_API int telk_j1708_set_event(void *event_handle);
TELK_API int telk_j1708_add_mask(unsigned char value);
TELK_API int telk_j1708_get_mask_number(unsigned int *count);
TELK_API int telk_j1708_get_all_mask(unsigned char *values); /* room for TELK_J1708_MAX_MASKS */
TELK_API int telk_j1708_get_mask_list(unsigned char *values, unsigned int capacity, unsigned int *count);
TELK_API int telk_j1708_remove_mask(unsigned char value);
TELK_API int telk_j1708_remove_all_mask(void);
TELK_API int telk_j1708_get_stat(telk_j1708_stat_t *stat);

/* ---- J1587 ------------------------------------------------------------- */

TELK_API int telk_j1587_read(telk_j1587_message_t *message);
TELK_API int telk_j1587_write(telk_j1587_message_t *message);
TELK_API int telk_j1587_set_event(void *event_handle);
TELK_API int telk_j1587_add_mask(unsigned int pid);
TELK_API int telk_j1587_get_mask_number(unsigned int *count);
TELK_API int telk_j1587_get_all_mask(unsigned int *pids); /* room for TELK_J1587_MAX_MASKS */
TELK_API int telk_j1587_get_mask_list(unsigned int *pids, unsigned int capacity, unsigned int *count);
TELK_API int telk_j1587_remove_mask(unsigned int pid);
TELK_API int telk_j1587_remove_all_mask(void);

/* ---- J1939 ------------------------------------------------------------- */

TELK_API int telk_j1939_read(telk_j1939_message_t *message);
TELK_API int telk_j1939_write(telk_j1939_message_t *message);
TELK_API int telk_j1939_set_event(void *event_handle);
TELK_API int telk_j1939_add_mask(unsigned char channel, unsigned int pgn);
TELK_API int telk_j1939_get_mask_number(unsigned char channel, unsigned int *count);
TELK_API int telk_j1939_get_all_mask(unsigned char channel, unsigned int *pgns); /* room for TELK_J1939_MAX_MASKS */
TELK_API int telk_j1939_get_mask_list(unsigned char channel, unsigned int *pgns, unsigned int capacity,
                                      unsigned int *count);
TELK_API int telk_j1939_remove_mask(unsigned char channel, unsigned int pgn);
TELK_API int telk_j1939_remove_all_mask(unsigned char channel);
TELK_API int telk_j1939_set_config(unsigned char channel, telk_j1939_config_t *config);
TELK_API int telk_j1939_get_config(unsigned char channel, telk_j1939_config_t *config);
TELK_API int telk_j1939_get_stat(telk_j1939_stat_t *stat);

/* ---- OBD-II ------------------------------------------------------------ */

TELK_API int telk_obd2_read(telk_obd2_message_t *message);
TELK_API int telk_obd2_write(telk_obd2_message_t *message);
TELK_API int telk_obd2_set_event(void *event_handle);
TELK_API int telk_obd2_add_mask(unsigned char channel, unsigned int value);
TELK_API int telk_obd2_get_mask_number(unsigned char channel, unsigned int *count);
TELK_API int telk_obd2_get_all_mask(unsigned char channel, unsigned int *values); /* room for TELK_OBD2_MAX_MASKS */
TELK_API int telk_obd2_get_mask_list(unsigned char channel, unsigned int *values, unsigned int capacity,
                                     unsigned int *count);
TELK_API int telk_obd2_remove_mask(unsigned char channel, unsigned int value);
TELK_API int telk_obd2_remove_all_mask(unsigned char channel);
TELK_API int telk_obd2_get_stat(telk_obd2_stat_t *stat);

/* ---- cradle (not supported by this controller) -------------------------- */

TELK_API int telk_cradle_set_detach_event(void *event_handle);
TELK_API int telk_cradle_set_attach_event(void *event_handle);
TELK_API int telk_cradle_get_status(char *status);

#ifdef __cplusplus
}
#endif

#endif /* TELK_H */
