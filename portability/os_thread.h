// SPDX-License-Identifier: MIT
// OSThread: base class of a thread whose body is the virtual routine().
// Stopping is cooperative: derived classes keep their own running flag.
//
// The threads it starts block every signal, so a library's threads never
// take a signal meant for the application: signals go to the application's
// own threads, whatever their masks.
//
// A started thread is joined before its object is gone: a derived class
// stops and joins it in its own destructor (routine() runs on the derived
// object); the base destructor joins a thread still unjoined rather than
// leave it running behind a freed object.
#ifndef PORTABILITY_OS_THREAD_H
#define PORTABILITY_OS_THREAD_H

class OSThread {
public:
    OSThread();
    // Joins a thread not yet joined (it does not stop it), then frees the
    // record.
    virtual ~OSThread();

    OSThread(const OSThread&) = delete;
    OSThread& operator=(const OSThread&) = delete;

    // 0 started, -1 no record, -2 the thread could not be created (or one
    // started earlier is not joined yet).
    virtual int run(void* arg);
    // 0 at once when never started or already joined; otherwise waits for
    // the thread to end and returns the join result. Joining from the
    // thread itself answers EDEADLK and joins nothing.
    virtual int join();
    virtual void routine(void* arg) = 0;

    static void sleep(unsigned long ms);
    static void usleep(unsigned long us);

    struct OSThreadImpl;

private:
    OSThreadImpl* impl;
};

#endif
