// Runs a piece of a test on a thread of its own with a small stack, so that a test can show that
// work does not grow the stack with the size of its input: with one frame per step it would
// overflow. POSIX threads, which MinGW-w64 provides on Windows too.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

inline constexpr std::size_t kKelSmallStack = 256 * 1024;

// Runs `work` on a new thread with a stack of `bytes` and waits for it to end.
inline void KelRunOnSmallStack(const std::function<void()>& work,
                               std::size_t bytes = kKelSmallStack) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (pthread_attr_setstacksize(&attributes, bytes) != 0) {
        pthread_attr_destroy(&attributes);
        throw std::runtime_error("cannot set the stack size");
    }
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    const int started =
        pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}
