// Lets the fault signals through on the calling thread. A thread starts with the signal mask of
// the one that started it, and libpulse's main loop thread blocks every signal (so that the
// process's signals reach its main thread). A fault on a thread that blocks it ends the process
// without any report, a sanitizer's included. Faults are synchronous, so unblocking them moves
// no other signal's delivery; every other signal keeps the thread's mask.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace varn {

inline void letFaultsThrough() {
    sigset_t faults;
    sigemptyset(&faults);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigaddset(&faults, fault);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

}  // namespace varn
