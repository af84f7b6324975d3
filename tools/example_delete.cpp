// SPDX-License-Identifier: Apache-2.0
// A short tour of the delete services: builds a sample product structure in a database file,
// asks which of three components the database would let go and which it blocks and why, then
// deletes them, the database refusing one, and shows what happened; then takes a reusable
// standard part out of one of two assemblies, which the business logic refuses.
//
//   kelplm-example [database-file]

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"
#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServices.h"

namespace {

// The program runs one session from opening to closing, and its steps build on each other: the
// check leaves the components held for the deletion, and the gearboxes join whatever that deletion
// left. Component references are counted by hand, so each list that owns some is released once,
// and a count of live objects just before the session closes decides whether the run passes. The
// two describing functions stay apart because E_FAIL means blocked components after a check but no
// deletion at all after a delete.
std::string DescribeCheck(long rc) {
    switch (rc) {
        case S_OK:
            return "S_OK (every component may be deleted)";
        case E_FAIL:
            return "E_FAIL (some components are blocked)";
        default:
            return std::to_string(rc);
    }
}

// A code without a case is printed as its number, so an unexpected result still shows.
std::string Describe(long rc) {
    switch (rc) {
        case S_OK:
            return "S_OK (everything was deleted at the first attempt)";
        case KEL_S_DELETED_AFTER_RETRY:
            return "996 (deleted after the refused objects were set aside)";
        case E_FAIL:
            return "E_FAIL (nothing could be deleted)";
        default:
            return std::to_string(rc);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "kelplm-example.db";
    std::error_code ignored;
    // Whatever file is at the path goes, so the argument must not name a database to keep. This
    // overload reports through the error code instead of throwing, and a missing file is no error.
    std::filesystem::remove(path, ignored);  // start from a fresh sample
    try {
        KelHost::OpenSession(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelplm-example: %s\n", e.what());
        return 1;
    }
    // The user must differ from bob, who locks Mirror below: that lock is all that sets Mirror
    // apart from Bell and Lamp.
    KelHost::SetCurrentUser("alice");

    KelHost::ProductBuilder()
        .Reference("Bike")
        .Reference("Wheel")
        .Reference("Frame")
        .Reference("Hub")
        .Reference("Bell")
        .Reference("Mirror")
        .Reference("Lamp")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Frame")
        .Instance("Wheel", "Hub")
        .LockedBy("Mirror", "bob");

    std::printf("Product structure in %s (user alice):\n%s\n", path.c_str(),
                KelHost::DescribeStructure().c_str());

    const std::vector<std::string> names = {"Bell", "Mirror", "Lamp"};
    KelListPtrKelIPLMComponent components;
    // The references taken here serve both the check and the deletion, and are given back only
    // near the end.
    KelHost::AppendComponents(names, components);

    std::printf("Checking Bell, Mirror and Lamp...\n");
    // The check gets a monitor of its own, so that its findings do not mix with the refusals
    // RunDelete reports later.
    KelIAdpErrorMonitor* findings = KelHost::NewMonitor();
    KelListPtrKelIPLMComponent authorized;
    KelListPtrKelIPLMComponent childrenOfBlocked;
    const long checked = KelPLMDeleteServices::IsDeleteAuthorized(components, authorized,
                                                                  childrenOfBlocked, findings);
    std::printf("IsDeleteAuthorized returned %s\n", DescribeCheck(checked).c_str());
    std::printf("May be deleted (%d):\n", authorized.Size());
    // These lists count from 1 to Size() inclusive: with two entries the loop visits 1 and 2, and
    // with none it does not run.
    for (int i = 1; i <= authorized.Size(); ++i) {
        std::printf("  %s\n", KelHost::NameOf(authorized[i]).c_str());
    }
    const auto blocked = KelHost::Cells(findings);
    std::printf("Blocked (%zu):\n", blocked.size());
    for (const auto& cell : blocked) {
        std::printf("  %s: %s [%s/%s]\n", cell.object.c_str(), cell.message.c_str(),
                    cell.catalog.c_str(), cell.key.c_str());
    }
    std::printf("Kept below blocked objects (%d):\n", childrenOfBlocked.Size());
    for (int i = 1; i <= childrenOfBlocked.Size(); ++i) {
        std::printf("  %s\n", KelHost::NameOf(childrenOfBlocked[i]).c_str());
    }
    // Both output lists came back with references that belong to the caller. The input list is not
    // released here, since RunDelete still needs it.
    KelHost::ReleaseAll(authorized);
    KelHost::ReleaseAll(childrenOfBlocked);
    findings->Release();

    std::printf("\nDeleting Bell, Mirror and Lamp...\n");
    // This monitor also serves the second RunDelete, so it is released only after that; the
    // refusals printed below are read before the second run.
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();

    const long rc = KelPLMDeleteServices::RunDelete(components, monitor);

    std::printf("RunDelete returned %s\n", Describe(rc).c_str());
    const auto cells = KelHost::Cells(monitor);
    std::printf("Refusals reported (%zu):\n", cells.size());
    for (const auto& cell : cells) {
        std::printf("  %s: %s [%s/%s]\n", cell.object.c_str(), cell.message.c_str(),
                    cell.catalog.c_str(), cell.key.c_str());
    }
    std::printf("\nWhat is left:\n%s", KelHost::DescribeStructure().c_str());

    // Bolt is a reusable standard part of both gearboxes.
    KelHost::ProductBuilder()
        .Reference("GearboxA")
        .Reference("GearboxB")
        .Reference("Bolt")
        .Reference("Nut")
        .Instance("GearboxA", "Bolt")
        .Instance("GearboxB", "Bolt")
        .Instance("GearboxA", "Nut")
        .Reusable("Bolt")
        .Reusable("Nut");
    std::printf("\nTaking Bolt.1 and Nut.1 out of GearboxA (Bolt is reused by GearboxB)...\n");
    KelListPtrKelIPLMComponent selection;
    KelHost::AppendComponents({"Bolt.1", "Nut.1"}, selection);
    // Copying the list copies the pointers without taking references, so for now the references of
    // selection cover both lists.
    KelListPtrKelIPLMComponent toDelete = selection;
    KelListPtrKelIPLMComponent refused;
    KelListValKelUnicodeString messages;
    // The record list is an empty temporary, so the selection reaches the service through toDelete
    // alone. That list is both input and output: afterwards it holds what the deletion may go on
    // with.
    const long managed = KelPLMDeleteServices::ManagementForReusableObjects(
        KelListPtrDeleteObj(), toDelete, refused, messages);
    // S_FALSE is 1, a success code, so a test for negative values would miss the refusal. The
    // temporary string behind c_str() lives until the whole printf call has ended.
    std::printf("ManagementForReusableObjects returned %s\n",
                managed == S_FALSE ? "S_FALSE (the business logic refused some)"
                                   : std::to_string(managed).c_str());
    for (int i = 1; i <= messages.Size(); ++i) {
        std::printf("  %s\n", messages[i].ConvertToUtf8().c_str());
    }
    for (int i = 1; i <= refused.Size(); ++i) {
        std::printf("Refused: %s\n", KelHost::NameOf(refused[i]).c_str());
    }
    const long deleted = KelPLMDeleteServices::RunDelete(toDelete, monitor);
    std::printf("Deleting the rest (%d): %s\n", toDelete.Size(), Describe(deleted).c_str());
    std::printf("\nWhat is left:\n%s", KelHost::DescribeStructure().c_str());
    // With any other code toDelete still holds the pointers it shares with selection, and
    // releasing both lists would give each reference back twice.
    if (managed == S_FALSE) KelHost::ReleaseAll(toDelete);  // rewritten with new references
    KelHost::ReleaseAll(refused);
    KelHost::ReleaseAll(selection);

    KelHost::ReleaseAll(components);
    monitor->Release();
    // This is read after the last release and before the session closes, so whatever is still
    // alive is a reference this run did not give back.
    const auto leaks = KelHost::AliveObjects();
    KelHost::CloseSession();
    if (!leaks.empty()) {
        std::fprintf(stderr, "kelplm-example: %zu references were not given back\n", leaks.size());
        return 1;
    }
    // Only negative codes fail the run: 996 from either deletion still exits with 0, while E_FAIL
    // from either gives 1. The results of the check and of the reusable objects step do not count.
    return rc < 0 || deleted < 0 ? 1 : 0;
}
