// SPDX-License-Identifier: Apache-2.0
// Calls the library's marker and nothing of the platform: linked with --as-needed (as Debian's
// GCC links), the program lists the library alone, so it starts only if the library itself finds
// its platform. Exits with 0 when the marker answers.

#include <cstdio>

#include "KelPLMDeleteServices.h"

int main() {
    if (MORVANE_ZUL2_INTERNAL_Tarnwick() != 1) {
        std::fprintf(stderr, "kel_consumer_marker_only: the marker does not return 1\n");
        return 1;
    }
    std::printf("kel_consumer_marker_only: the library and its platform loaded\n");
    return 0;
}
