// SPDX-License-Identifier: Apache-2.0
// Runs a function on a thread of its own with a small stack, to show that a service's stack use
// does not grow with its input.
#pragma once

#include <cstddef>

// Runs `work(argument)` on a new thread whose stack holds `stackBytes` bytes and waits for it.
// False when the thread could not be started. A function that overflows the stack crashes the
// process.
bool KelRunOnSmallStack(std::size_t stackBytes, void (*work)(void*), void* argument);

// Runs `work()` the same way.
template <class Work>
bool KelRunOnSmallStack(std::size_t stackBytes, Work& work) {
    return KelRunOnSmallStack(
        stackBytes, [](void* argument) { (*static_cast<Work*>(argument))(); }, &work);
}
