// SPDX-License-Identifier: MIT
// TELKSerialPortCommander: the commander that speaks to the vehicle-bus
// controller over its serial link. Session operations and the request
// services live in session.cpp, receive dispatch in receive.cpp, and the bus
// operations in can.cpp, j1939.cpp, obd2.cpp and j1708.cpp.
#ifndef TELK_SERIAL_PORT_COMMANDER_H
#define TELK_SERIAL_PORT_COMMANDER_H

#include "serial_port_thread.h"
#include "telk_commander.h"

class TELKSerialPortCommander : public TELKCommander {
public:
    TELKSerialPortCommander();
    ~TELKSerialPortCommander() override;

    // session
    int init(char* path) override;
    int deinit() override;
    int set_mode(telk_mode can0, telk_mode can1, telk_mode j1708, telk_mode fourth) override;
    int get_mode(telk_mode* can0, telk_mode* can1, telk_mode* j1708, telk_mode* fourth) override;
    int firwmare_get_version(char* version) override;
    int firmware_reset() override;

    // CAN
    int can_read(telk_can_message_t* message) override;
    int can_write(telk_can_message_t* message) override;
    int can_set_speed(unsigned char channel, telk_can_speed speed, telk_can_bus_mode mode) override;
    int can_get_speed(unsigned char channel, telk_can_speed* speed, telk_can_bus_mode* mode) override;
    int can_get_bus_error_status(unsigned char channel, telk_can_error_status* status) override;
    int can_set_mask(unsigned char channel, telk_can_mask_t* mask) override;
    int can_get_mask(unsigned char channel, telk_can_mask_t* mask) override;
    int can_remove_mask(unsigned char channel, unsigned char index) override;
    int can_reset_mask(unsigned char channel) override;
    int can_set_event(void* event_handle) override;

    // J1939
    int j1939_read(telk_j1939_message_t* message) override;
    int j1939_write(telk_j1939_message_t* message) override;
    int j1939_add_mask(unsigned char channel, unsigned int pgn) override;
    int j1939_get_mask_number(unsigned char channel, unsigned int* count) override;
    int j1939_get_all_mask(unsigned char channel, unsigned int* pgns) override;
    int j1939_remove_mask(unsigned char channel, unsigned int pgn) override;
    int j1939_remove_all_mask(unsigned char channel) override;
    int j1939_set_event(void* event_handle) override;
    int j1939_set_config(unsigned char channel, telk_j1939_config_t* config) override;
    int j1939_get_config(unsigned char channel, telk_j1939_config_t* config) override;

    // OBD-II
    int obd2_read(telk_obd2_message_t* message) override;
    int obd2_write(telk_obd2_message_t* message) override;
    int obd2_add_mask(unsigned char channel, unsigned int value) override;
    int obd2_get_mask_number(unsigned char channel, unsigned int* count) override;
    int obd2_get_all_mask(unsigned char channel, unsigned int* values) override;
    int obd2_remove_mask(unsigned char channel, unsigned int value) override;
    int obd2_remove_all_mask(unsigned char channel) override;
    int obd2_set_event(void* event_handle) override;

    // J1708
    int j1708_read(telk_j1708_message_t* message) override;
    int j1708_write(telk_j1708_message_t* message) override;
    int j1708_add_mask(unsigned char channel, unsigned char value) override;
    int j1708_get_mask_number(unsigned char channel, unsigned int* count) override;
    int j1708_get_all_mask(unsigned char channel, unsigned char* values) override;
    int j1708_remove_mask(unsigned char channel, unsigned char value) override;
    int j1708_remove_all_mask(unsigned char channel) override;
    int j1708_set_event(void* event_handle) override;

    // J1587
    int j1587_read(telk_j1587_message_t* message) override;
    int j1587_write(telk_j1587_message_t* message) override;
    int j1587_add_mask(unsigned char channel, unsigned int pid) override;
    int j1587_get_mask_number(unsigned char channel, unsigned int* count) override;
    int j1587_get_all_mask(unsigned char channel, unsigned int* pids) override;
    int j1587_remove_mask(unsigned char channel, unsigned int pid) override;
    int j1587_remove_all_mask(unsigned char channel) override;
    int j1587_set_event(void* event_handle) override;

    // cradle: not supported by this controller
    int cradle_set_detach_event(void* event_handle) override;
    int cradle_set_attach_event(void* event_handle) override;
    int cradle_get_status(char* status) override;

    // sized list reads
    int j1939_get_mask_list(unsigned char channel, unsigned int* pgns, unsigned int capacity,
                            unsigned int* count) override;
    int obd2_get_mask_list(unsigned char channel, unsigned int* values, unsigned int capacity,
                           unsigned int* count) override;
    int j1708_get_mask_list(unsigned char channel, unsigned char* values, unsigned int capacity,
                            unsigned int* count) override;
    int j1587_get_mask_list(unsigned char channel, unsigned int* pids, unsigned int capacity,
                            unsigned int* count) override;

    // Request services (all callers pass 1000 ms).
    int create_cmd(unsigned char* frame, unsigned char* payload, int length);
    // Takes whatever reply arrives first as the answer.
    int transactions(unsigned char* request, int request_length, unsigned char* reply,
                     int reply_capacity, unsigned long timeout);
    // Waits for the reply that `match` describes, skipping any other, and
    // reports its length (bytes copied) in *reply_length when not null.
    // TELK_OK, TELK_ERR_BUSY, TELK_ERR_TIMEOUT, or TELK_ERR_UNEXPECTED_REPLY
    // when the reply is of the expected type but too short.
    int transactions(unsigned char* request, int request_length, unsigned char* reply,
                     int reply_capacity, unsigned long timeout, const ReplyMatch& match,
                     int* reply_length);
    int send(unsigned char* request, int request_length, unsigned long timeout);

    // Receive dispatch, called on the link thread for each bus message.
    static void telk_rx_callback(void* context, unsigned char* payload, int length);
    // Called on the link thread once the messages of one read are queued:
    // signals each queue that received any.
    static void telk_rx_batch_end(void* context);

    OSMutex rx_mutex;
    TELKSerialPortThread link;
};

#endif
