// SPDX-License-Identifier: MIT
// TELKCommander: the commander interface of the vehicle-bus library. Every
// operation answers TELK_ERR_NOT_SUPPORTED; a concrete commander overrides
// what its transport implements.
#ifndef TELK_COMMANDER_H
#define TELK_COMMANDER_H

#include "os_mutex.h"
#include "rxfifo.h"
#include "telk.h"

// Defines one interface through which the bus operations are called, together with the state an
// implementation works on. Calls are virtual, so code holding a TELKCommander pointer reaches the
// derived class where it overrides an operation and the default body otherwise. Results come back
// through pointer arguments, while the int return value carries the status. The flag, the owned
// mutex and one receive FIFO per message type are public, so derived classes and outside code can
// both reach them and must agree on how they are guarded.
struct TELKCommander {  // struct: telk.h declares it so for C
public:
    TELKCommander();
    // Virtual so that deleting a derived commander through a TELKCommander pointer runs the
    // derived destructor too; without it that delete would be undefined behaviour.
    virtual ~TELKCommander();
    // A copied object would hold the same command_mutex pointer, and both destructors would delete
    // it.
    TELKCommander(const TELKCommander&) = delete;
    TELKCommander& operator=(const TELKCommander&) = delete;

    // session
    virtual int init(char* path);
    virtual int deinit();
    virtual int set_mode(telk_mode can0, telk_mode can1, telk_mode j1708, telk_mode fourth);
    virtual int get_mode(telk_mode* can0, telk_mode* can1, telk_mode* j1708, telk_mode* fourth);
    virtual int reset_stat();
    // An override must repeat this name letter for letter; a method spelled otherwise would be a
    // new function and leave the default in place. The override keyword lets the compiler catch
    // that.
    virtual int firwmare_get_version(char* version);
    virtual int firmware_reset();
    virtual int firmware_save_default();
    virtual int firmware_load_default();

    // CAN
    virtual int can_read(telk_can_message_t* message);
    virtual int can_write(telk_can_message_t* message);
    virtual int can_set_speed(unsigned char channel, telk_can_speed speed, telk_can_bus_mode mode);
    virtual int can_get_speed(unsigned char channel, telk_can_speed* speed, telk_can_bus_mode* mode);
    virtual int can_get_bus_error_status(unsigned char channel, telk_can_error_status* status);
    virtual int can_set_mask(unsigned char channel, telk_can_mask_t* mask);
    virtual int can_get_mask(unsigned char channel, telk_can_mask_t* mask);
    virtual int can_remove_mask(unsigned char channel, unsigned char index);
    virtual int can_reset_mask(unsigned char channel);
    virtual int can_set_event(void* event_handle);
    virtual int can_get_stat(telk_can_stat_t* stat);

    // J1939
    virtual int j1939_read(telk_j1939_message_t* message);
    virtual int j1939_write(telk_j1939_message_t* message);
    virtual int j1939_add_mask(unsigned char channel, unsigned int pgn);
    virtual int j1939_get_mask_number(unsigned char channel, unsigned int* count);
    // The signature carries no array size, so the caller must know the needed length beforehand;
    // j1939_get_mask_number has a count argument for that, and j1939_get_mask_list takes a
    // capacity instead.
    virtual int j1939_get_all_mask(unsigned char channel, unsigned int* pgns);
    virtual int j1939_remove_mask(unsigned char channel, unsigned int pgn);
    virtual int j1939_remove_all_mask(unsigned char channel);
    virtual int j1939_set_event(void* event_handle);
    virtual int j1939_set_config(unsigned char channel, telk_j1939_config_t* config);
    virtual int j1939_get_config(unsigned char channel, telk_j1939_config_t* config);
    virtual int j1939_get_stat(telk_j1939_stat_t* stat);

    // OBD-II
    virtual int obd2_read(telk_obd2_message_t* message);
    virtual int obd2_write(telk_obd2_message_t* message);
    virtual int obd2_add_mask(unsigned char channel, unsigned int value);
    virtual int obd2_get_mask_number(unsigned char channel, unsigned int* count);
    virtual int obd2_get_all_mask(unsigned char channel, unsigned int* values);
    virtual int obd2_remove_mask(unsigned char channel, unsigned int value);
    virtual int obd2_remove_all_mask(unsigned char channel);
    virtual int obd2_set_event(void* event_handle);
    virtual int obd2_get_stat(telk_obd2_stat_t* stat);

    // J1708
    virtual int j1708_read(telk_j1708_message_t* message);
    virtual int j1708_write(telk_j1708_message_t* message);
    virtual int j1708_add_mask(unsigned char channel, unsigned char value);
    virtual int j1708_get_mask_number(unsigned char channel, unsigned int* count);
    virtual int j1708_get_all_mask(unsigned char channel, unsigned char* values);
    virtual int j1708_remove_mask(unsigned char channel, unsigned char value);
    virtual int j1708_remove_all_mask(unsigned char channel);
    virtual int j1708_set_event(void* event_handle);
    virtual int j1708_get_stat(telk_j1708_stat_t* stat);

    // J1587
    virtual int j1587_read(telk_j1587_message_t* message);
    virtual int j1587_write(telk_j1587_message_t* message);
    virtual int j1587_add_mask(unsigned char channel, unsigned int pid);
    virtual int j1587_get_mask_number(unsigned char channel, unsigned int* count);
    virtual int j1587_get_all_mask(unsigned char channel, unsigned int* pids);
    virtual int j1587_remove_mask(unsigned char channel, unsigned int pid);
    virtual int j1587_remove_all_mask(unsigned char channel);
    virtual int j1587_set_event(void* event_handle);

    // cradle
    virtual int cradle_set_detach_event(void* event_handle);
    virtual int cradle_set_attach_event(void* event_handle);
    virtual int cradle_get_status(char* status);

    // Sized list reads (after every operation above, which keep their slots).
    virtual int j1939_get_mask_list(unsigned char channel, unsigned int* pgns, unsigned int capacity,
                                    unsigned int* count);
    // Carries the array length in capacity, so an override can stop at the end of the caller's
    // array, and has a separate count for reporting a number back.
    virtual int obd2_get_mask_list(unsigned char channel, unsigned int* values, unsigned int capacity,
                                   unsigned int* count);
    virtual int j1708_get_mask_list(unsigned char channel, unsigned char* values, unsigned int capacity,
                                    unsigned int* count);
    virtual int j1587_get_mask_list(unsigned char channel, unsigned int* pids, unsigned int capacity,
                                    unsigned int* count);

    bool initialized;
    // Allocated by the constructor and deleted by the destructor, so it exists for the whole life
    // of the object. Replacing the pointer would leak the first mutex and make the destructor
    // delete the new one.
    OSMutex* command_mutex;
    RXFIFO<telk_can_message_t, 1024> can_rx;
    RXFIFO<telk_j1939_message_t, 1024> j1939_rx;
    RXFIFO<telk_obd2_message_t, 1024> obd2_rx;
    // RXFIFO with 512 and with 1024 are unrelated types even for the same message, so code that
    // handles these FIFOs generically has to take the size as a template parameter.
    RXFIFO<telk_j1708_message_t, 512> j1708_rx;
    RXFIFO<telk_j1587_message_t, 512> j1587_rx;
};

#endif
