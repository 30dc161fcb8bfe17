/* SPDX-License-Identifier: MIT */
/*
 * OSEventHandle: the application's event handle, shared by both libraries.
 *
 * The application creates and initialises the condition variable and its
 * mutex, keeps them alive until the session that received the handle is
 * closed, and passes the address of this record to a *_set_event function.
 * The library copies the two pointers and, once per event, locks the mutex,
 * broadcasts the condition variable and unlocks. It never destroys them.
 */
#ifndef OS_EVENT_HANDLE_H
#define OS_EVENT_HANDLE_H

#include <pthread.h>

typedef struct OSEventHandle {
    pthread_cond_t *cond;   /* broadcast when the event fires */
    pthread_mutex_t *mutex; /* guards cond; held around each broadcast */
} OSEventHandle;

#endif /* OS_EVENT_HANDLE_H */
