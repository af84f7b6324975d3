// SPDX-License-Identifier: Apache-2.0
// Built against the library's package alone (and a platform to run on): its headers, the
// platform's included, must stand without those of the reference host, and the program must
// link and run with only the libraries the package names. Exits with 0 when the services answer
// as expected.

#include <cstdio>
#include <cstring>

#include "KelPLMDeleteServices.h"

#if defined(KEL_CONSUMER_STANDARD)
static_assert(__cplusplus == KEL_CONSUMER_STANDARD,
              "the package changed the language standard the consumer asked for");
#endif

int main() {
    if (MORVANE_ZUL2_INTERNAL_Tarnwick() != 1) {
        std::fprintf(stderr, "kel_consumer_library_only: the marker does not return 1\n");
        return 1;
    }
    // The installed version header and the library agree on the version.
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d", KEL_DELETE_SERVICES_VERSION_MAJOR,
                  KEL_DELETE_SERVICES_VERSION_MINOR, KEL_DELETE_SERVICES_VERSION_PATCH);
    if (std::strncmp(KelPLMDeleteServices::GetVersion(), version, std::strlen(version)) != 0) {
        std::fprintf(stderr, "kel_consumer_library_only: the library is %s, its headers %s\n",
                     KelPLMDeleteServices::GetVersion(), version);
        return 1;
    }
    // The lists are the platform's: declaring and filling one needs the platform's library.
    KelListPtrKelIPLMComponent components;
    components.Append(nullptr);
    components.Append(nullptr);
    KelListPtrKelIAdpPLMIdentificator identificators;
    const long rc =
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(components, identificators);
    if (rc != S_OK || components.Size() != 2 || identificators.Size() != 0) {
        std::fprintf(stderr,
                     "kel_consumer_library_only: null components gave %ld and %d identificators\n",
                     rc, identificators.Size());
        return 1;
    }
    std::printf("kel_consumer_library_only: the services answered as expected\n");
    return 0;
}
