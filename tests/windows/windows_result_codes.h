// SPDX-License-Identifier: Apache-2.0
// What a translation unit of the Windows tests sees of the result codes, to compare the two
// include orders of <windows.h> and the platform's headers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

struct KelCodesSeen {
    std::size_t sizeOfLong;
    long fail;
    long invalidArgument;
    long ok;
    long okWithReservation;
    std::size_t sizeOfCode;
};

KelCodesSeen KelCodesSeenWithWindowsHeaderFirst();
KelCodesSeen KelCodesSeenWithWindowsHeaderLast();
