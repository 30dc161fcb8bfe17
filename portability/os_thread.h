// OSThread: base class of a thread whose body is the virtual routine().
// Stopping is cooperative: derived classes keep their own running flag.
#ifndef PORTABILITY_OS_THREAD_H
#define PORTABILITY_OS_THREAD_H

class OSThread {
public:
    OSThread();
    // Frees the record; neither stops nor joins the thread (join first).
    virtual ~OSThread();

    OSThread(const OSThread&) = delete;
    OSThread& operator=(const OSThread&) = delete;

    // 0 started, -1 no record, -2 the thread could not be created.
    virtual int run(void* arg);
    // 0 at once when never started; otherwise the join result.
    virtual int join();
    virtual void routine(void* arg) = 0;

    static void sleep(unsigned long ms);
    static void usleep(unsigned long us);

    struct OSThreadImpl;

private:
    OSThreadImpl* impl;
};

#endif
