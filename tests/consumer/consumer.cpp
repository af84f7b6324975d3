// SPDX-License-Identifier: Apache-2.0
// Deletes part of a small product structure on the reference host, as a delete command of the
// platform would, and checks the outcome. Exits with 0 when everything is as expected.

#include <cstdio>
#include <string>

#include "KelHost/KelHost.h"
#include "KelPLMDeleteServices.h"

#if defined(KEL_CONSUMER_STANDARD)
static_assert(__cplusplus == KEL_CONSUMER_STANDARD,
              "the package changed the language standard the consumer asked for");
#endif

namespace {

bool Exists(const std::string& name) {
    KelHost::ObjectInfo object;
    return KelHost::FindObject(name, object);
}

int Fail(const char* what) {
    std::fprintf(stderr, "kel_consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    if (MORVANE_ZUL2_INTERNAL_Tarnwick() != 1) return Fail("the marker does not return 1");
    KelHost::OpenSession(":memory:");
    KelHost::SetCurrentUser("alice");
    KelHost::ProductBuilder()
        .Reference("Bike")
        .Reference("Wheel")
        .Reference("Bell")
        .Reference("Mirror")
        .Instance("Bike", "Wheel")
        .LockedBy("Mirror", "bob");

    // Mirror is locked by another user: it is set aside and Bell is deleted on the retry.
    KelListPtrKelIPLMComponent components;
    KelHost::AppendComponents({"Bell", "Mirror"}, components);
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    const long rc = KelPLMDeleteServices::RunDelete(components, monitor);
    const auto cells = KelHost::Cells(monitor);
    KelHost::ReleaseAll(components);
    monitor->Release();

    int status = 0;
    if (rc != KEL_S_DELETED_AFTER_RETRY) status = Fail("RunDelete did not answer 996");
    if (cells.size() != 1 || cells[0].object != "Mirror")
        status = Fail("the monitor does not hold Mirror's refusal alone");
    if (Exists("Bell") || !Exists("Mirror") || !Exists("Bike"))
        status = Fail("the database does not hold what it should");
    if (!KelHost::AliveObjects().empty()) status = Fail("references were not given back");
    KelHost::CloseSession();
    if (status == 0) std::printf("kel_consumer: RunDelete answered %ld as expected\n", rc);
    return status;
}
