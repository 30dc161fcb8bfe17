/* SPDX-License-Identifier: MIT */
/*
 * telksig.h - vehicle signals library (libtelksig.so.4).
 *
 * Turns the bytes of vehicle-bus frames into named, scaled values and back.
 * A database is loaded from one or more DBC files (the CAN world's common
 * description of messages and signals); the kit ships a DBC file of its own
 * with the common J1939 parameter groups (telksig_db_load_j1939()). Beside
 * the database, the OBD-II service 01 PIDs and trouble codes and the J1939
 * DM1 trouble-code list are decoded by their published formulas.
 *
 * Loading changes the database and must not overlap any other call on it;
 * once loaded, a database is read only: decoding, encoding and the lookups
 * may be called from any number of threads at once. Decoding allocates
 * nothing: the caller hands in the array the values are written to, and
 * every text the library returns (names, units, descriptions) points into
 * the database and lives as long as it does.
 *
 * Every function that can fail returns a status code (TELKSIG_OK on
 * success) and delivers results through caller-supplied pointers.
 */
#ifndef TELKSIG_H
#define TELKSIG_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TELKSIG_API __attribute__((visibility("default")))
#else
#define TELKSIG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */

#define TELKSIG_OK                     0
#define TELKSIG_ERR_INVALID_PARAMETER  1  /* a required pointer is null, or a length beyond its limit */
#define TELKSIG_ERR_NO_MEMORY          2
#define TELKSIG_ERR_FILE               3  /* the file cannot be read (errno tells why) */
#define TELKSIG_ERR_MISTAKES           4  /* strict loading refused a file with mistakes (see telksig_db_diagnostic) */
#define TELKSIG_ERR_NO_MESSAGE         5  /* no message has this identifier or name */
#define TELKSIG_ERR_NO_SIGNAL          6  /* the message has no signal of this name */
#define TELKSIG_ERR_RANGE              7  /* a value outside its signal's range, or beyond what its bits hold */
#define TELKSIG_ERR_MULTIPLEX          8  /* a signal set for another multiplexer value than the one set */
#define TELKSIG_ERR_CAPACITY           9  /* the caller's array or buffer is too small; what fits was written */
#define TELKSIG_ERR_NOT_SUPPORTED      10 /* an OBD-II PID the library does not decode */
#define TELKSIG_ERR_SHORT              11 /* too few data bytes for what was asked */

/* ---- limits ------------------------------------------------------------ */

/* Longest frame: CAN FD's 64 data bytes. */
#define TELKSIG_DATA_MAX 64

/* ---- database ---------------------------------------------------------- */

typedef struct telksig_db telksig_db;
typedef struct telksig_message telksig_message;
typedef struct telksig_signal telksig_signal;

/* telksig_db_load() flags. */
#define TELKSIG_LOAD_STRICT 0x1 /* refuse the whole file if it has any mistake */

/* An empty database. Free it with telksig_db_free(). */
TELKSIG_API int telksig_db_new(telksig_db **db);
TELKSIG_API void telksig_db_free(telksig_db *db);

/*
 * Adds the messages of a DBC file. A mistake that leaves a message or a
 * signal undecodable is recorded as a diagnostic "FILE:LINE:COLUMN: text";
 * by default what the mistake spoils is left out and the rest of the file
 * is kept (TELKSIG_OK), with TELKSIG_LOAD_STRICT the file is refused
 * (TELKSIG_ERR_MISTAKES) and the database stays as it was. A message of a
 * later file replaces one of an earlier file with the same identifier, so
 * a file of the user's can amend the shipped catalogue.
 */
TELKSIG_API int telksig_db_load(telksig_db *db, const char *path, unsigned flags);
/* The same for DBC text in memory; name stands for the file in diagnostics. */
TELKSIG_API int telksig_db_load_text(telksig_db *db, const char *name, const char *text, size_t length,
                                     unsigned flags);
/* Adds the J1939 catalogue the kit installs (telksig_j1939_path()). */
TELKSIG_API int telksig_db_load_j1939(telksig_db *db, unsigned flags);
/*
 * Path of the J1939 catalogue: share/telematics-kit/j1939.dbc of the
 * prefix the library is installed in (its build tree's copy for a library
 * that runs from the build tree), or $TELKSIG_J1939_DBC where set.
 */
TELKSIG_API const char *telksig_j1939_path(void);

/* Diagnostics of all loads so far, oldest first. Out of range: NULL. */
TELKSIG_API size_t telksig_db_diagnostic_count(const telksig_db *db);
TELKSIG_API const char *telksig_db_diagnostic(const telksig_db *db, size_t index);

TELKSIG_API size_t telksig_db_message_count(const telksig_db *db);
TELKSIG_API const telksig_message *telksig_db_message(const telksig_db *db, size_t index);
TELKSIG_API const telksig_message *telksig_db_message_by_name(const telksig_db *db, const char *name);
/*
 * The message a frame belongs to: the one with its identifier, or else a
 * J1939 message (VFrameFormat J1939PG) with its parameter group number,
 * whatever the frame's priority, source address and, for a PDU1 group,
 * destination. NULL if none.
 */
TELKSIG_API const telksig_message *telksig_db_find(const telksig_db *db, uint32_t id, int extended);

/* ---- messages and signals ---------------------------------------------- */

TELKSIG_API const char *telksig_message_name(const telksig_message *message);
/* Identifier without the DBC's extended marker (bit 31). */
TELKSIG_API uint32_t telksig_message_id(const telksig_message *message);
TELKSIG_API int telksig_message_extended(const telksig_message *message);
TELKSIG_API int telksig_message_is_j1939(const telksig_message *message);
/* J1939 parameter group number (0 for other messages). */
TELKSIG_API uint32_t telksig_message_pgn(const telksig_message *message);
TELKSIG_API unsigned telksig_message_length(const telksig_message *message);
/* CM_ text, "" if none. */
TELKSIG_API const char *telksig_message_comment(const telksig_message *message);
/* A BA_ attribute's value as text (an enumeration's by name), NULL if unset. */
TELKSIG_API const char *telksig_message_attribute(const telksig_message *message, const char *name);
TELKSIG_API size_t telksig_message_signal_count(const telksig_message *message);
TELKSIG_API const telksig_signal *telksig_message_signal(const telksig_message *message, size_t index);
TELKSIG_API const telksig_signal *telksig_message_signal_by_name(const telksig_message *message,
                                                                 const char *name);

/* Kinds of a signal's value. */
#define TELKSIG_UNSIGNED 0
#define TELKSIG_SIGNED   1
#define TELKSIG_FLOAT    2 /* IEEE 754 single precision, 32 bits */
#define TELKSIG_DOUBLE   3 /* IEEE 754 double precision, 64 bits */

/* Byte orders. */
#define TELKSIG_LITTLE_ENDIAN 1 /* @1, "Intel": start bit is the least significant bit */
#define TELKSIG_BIG_ENDIAN    0 /* @0, "Motorola": start bit is the most significant bit */

typedef struct telksig_layout {
    unsigned start;      /* start bit as the DBC file gives it */
    unsigned length;     /* bits, 1 to 64 */
    int byte_order;      /* TELKSIG_LITTLE_ENDIAN or TELKSIG_BIG_ENDIAN */
    int kind;            /* TELKSIG_UNSIGNED ... TELKSIG_DOUBLE */
    double factor;
    double offset;
    double minimum;      /* minimum == maximum == 0: no range given */
    double maximum;
    int multiplexor;     /* 1 if other signals switch on this one's value */
    int multiplexed;     /* 1 if it is sent only for some values of a multiplexor */
} telksig_layout;

TELKSIG_API const char *telksig_signal_name(const telksig_signal *signal);
TELKSIG_API const char *telksig_signal_unit(const telksig_signal *signal);
TELKSIG_API const char *telksig_signal_comment(const telksig_signal *signal);
TELKSIG_API void telksig_signal_layout(const telksig_signal *signal, telksig_layout *layout);
/* The multiplexor this signal depends on, NULL if none. */
TELKSIG_API const telksig_signal *telksig_signal_multiplexor(const telksig_signal *signal);
/* A BA_ attribute's value as text (the catalogue's "SPN" and "VSS"), NULL if unset. */
TELKSIG_API const char *telksig_signal_attribute(const telksig_signal *signal, const char *name);
/* The VAL_ text of a raw value, NULL if none. (VAL_TABLE_ tables stand
   alone: nothing in a DBC file ties one to a signal.) */
TELKSIG_API const char *telksig_signal_describe(const telksig_signal *signal, int64_t raw);
/* Value descriptions in file order; out of range gives NULL. */
TELKSIG_API size_t telksig_signal_description_count(const telksig_signal *signal);
TELKSIG_API const char *telksig_signal_description(const telksig_signal *signal, size_t index, int64_t *raw);

/* ---- decoding and encoding --------------------------------------------- */

/* Status of a decoded value. */
#define TELKSIG_VALUE_OK            0
#define TELKSIG_VALUE_NOT_AVAILABLE 1 /* J1939 "not available" raw value: no value */
#define TELKSIG_VALUE_ERROR         2 /* J1939 "error" raw value: the sender reports a fault, no value */

typedef struct telksig_value {
    const telksig_signal *signal;
    const char *name;        /* the signal's name */
    const char *unit;        /* "" if none */
    const char *description; /* the raw value's VAL_ text, NULL if none */
    double value;            /* raw * factor + offset; 0 unless status is TELKSIG_VALUE_OK */
    /*
     * The raw bits exactly: unsigned signals zero-extended, signed ones
     * sign-extended (read as int64_t), float and double their IEEE bits.
     */
    uint64_t raw;
    int status;              /* TELKSIG_VALUE_OK, _NOT_AVAILABLE or _ERROR */
} telksig_value;

/*
 * Decodes a frame of the message telksig_db_find() gives: each signal that
 * the frame carries (signals of another multiplexer value, and signals
 * beyond a short frame's data, are left out), in the message's order.
 * Writes at most capacity values and sets *count to the number written
 * (TELKSIG_ERR_CAPACITY if more were carried). message may be NULL.
 * TELKSIG_ERR_NO_MESSAGE if no message matches.
 */
TELKSIG_API int telksig_decode(const telksig_db *db, uint32_t id, int extended, const uint8_t *data,
                               size_t length, const telksig_message **message, telksig_value *values,
                               size_t capacity, size_t *count);
/* The same for a known message. */
TELKSIG_API int telksig_decode_message(const telksig_message *message, const uint8_t *data, size_t length,
                                       telksig_value *values, size_t capacity, size_t *count);

typedef struct telksig_setting {
    const char *name;
    double value;            /* physical value, rounded to the nearest raw step */
} telksig_setting;

/*
 * Writes the message's bytes (telksig_message_length() of them, at most
 * capacity) with the given signal values into data. Signals not given are
 * raw 0, or in a J1939 message all ones ("not available"). A value outside
 * the signal's [minimum, maximum] or beyond its bits is TELKSIG_ERR_RANGE,
 * an unknown name TELKSIG_ERR_NO_SIGNAL, a multiplexed signal whose
 * multiplexor is not set to one of its values TELKSIG_ERR_MULTIPLEX; then
 * *failed (if given) is the index of the setting at fault.
 */
TELKSIG_API int telksig_encode(const telksig_message *message, const telksig_setting *settings, size_t count,
                               uint8_t *data, size_t capacity, size_t *length, size_t *failed);

/* ---- J1939 DM1: active diagnostic trouble codes ------------------------ */

typedef struct telksig_dtc {
    uint32_t spn;            /* suspect parameter number, 19 bits */
    uint8_t fmi;             /* failure mode identifier, 5 bits */
    uint8_t occurrences;     /* occurrence count, 7 bits (127: not available) */
    uint8_t conversion;      /* SPN conversion method bit */
} telksig_dtc;

typedef struct telksig_dm1 {
    /* Lamps of byte 1 (2-bit states: 0 off, 1 on, 3 not available). */
    uint8_t protect_lamp, amber_warning_lamp, red_stop_lamp, malfunction_lamp;
    size_t count;            /* trouble codes in the message */
} telksig_dm1;

/*
 * Decodes a DM1 (PGN 65226) or DM2 message: its lamps and the list of its
 * trouble codes, at most capacity of them written to codes (may be NULL
 * with capacity 0). A message with the single code SPN 0, FMI 0 ("no
 * active codes") reports none. TELKSIG_ERR_SHORT below 6 bytes.
 */
TELKSIG_API int telksig_j1939_dm1(const uint8_t *data, size_t length, telksig_dm1 *dm1, telksig_dtc *codes,
                                  size_t capacity);

/* ---- OBD-II ------------------------------------------------------------ */

typedef struct telksig_obd2_value {
    const char *name;        /* "EngineSpeed" */
    const char *unit;        /* "rpm" */
    const char *vss;         /* VSS path, "" if VSS has none */
    double value;
} telksig_obd2_value;

/*
 * Decodes the data bytes A, B, ... of a service 01 (or 02) answer to pid,
 * the bytes that follow 0x41 and the PID. TELKSIG_ERR_NOT_SUPPORTED for a
 * PID the library has no formula for, TELKSIG_ERR_SHORT for fewer bytes
 * than the PID carries.
 */
TELKSIG_API int telksig_obd2_pid(uint8_t pid, const uint8_t *data, size_t length, telksig_obd2_value *value);
/* Name of a PID the library decodes, NULL otherwise. */
TELKSIG_API const char *telksig_obd2_pid_name(uint8_t pid);
/*
 * The PIDs a supported-PIDs bitmap (PID 0x00, 0x20, 0x40, ... with its four
 * bytes) marks as supported, in ascending order. *count is the number
 * marked; at most capacity are written (TELKSIG_ERR_CAPACITY if more).
 */
TELKSIG_API int telksig_obd2_supported(uint8_t pid, const uint8_t data[4], uint8_t *pids, size_t capacity,
                                       size_t *count);
/* One trouble code of two bytes as text, "P0301", into text[6]. */
TELKSIG_API void telksig_obd2_dtc_text(uint8_t a, uint8_t b, char text[6]);
/*
 * The trouble codes of a service 03, 07 or 0A answer on CAN: data starts
 * after the service byte (0x43, 0x47, 0x4A) with the count of codes, two
 * bytes each follow. Codes 0000 (padding) are skipped; a count beyond the
 * bytes given is TELKSIG_ERR_SHORT. At most capacity are written as
 * text[6] each; *count is the number of codes found.
 */
TELKSIG_API int telksig_obd2_dtcs(const uint8_t *data, size_t length, char (*codes)[6], size_t capacity,
                                  size_t *count);

TELKSIG_API const char *telksig_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
