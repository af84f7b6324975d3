// SPDX-License-Identifier: Apache-2.0
// KelRunOnSmallStack on POSIX threads and on Windows threads.

#include "KelSmallStackThread.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

// A thread entry point receives a single pointer, so the function and its argument travel together
// in one Work, which RunWork unpacks on the new thread. KelRunOnSmallStack keeps that Work in its
// own frame and waits for the thread before returning, so the pointer stays valid for as long as
// the thread may read it.
struct Work {
    void (*work)(void*);
    void* argument;
};

#if defined(_WIN32)
DWORD WINAPI RunWork(LPVOID parameter) {
    auto* work = static_cast<Work*>(parameter);
    work->work(work->argument);
    return 0;
}
#else
void* RunWork(void* parameter) {
    auto* work = static_cast<Work*>(parameter);
    work->work(work->argument);
    return nullptr;
}
#endif

}  // namespace

bool KelRunOnSmallStack(std::size_t stackBytes, void (*work)(void*), void* argument) {
    Work job{work, argument};
#if defined(_WIN32)
    // The size is the stack's reservation, so that it is not rounded up to the executable's
    // default.
    HANDLE thread = CreateThread(nullptr, stackBytes, RunWork, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    // The wait has to come before the return, because the thread reads job from this frame.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    // The && stops at a stack size the system refuses, so no thread is created with the default
    // size instead.
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, RunWork, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return true;
#endif
}
