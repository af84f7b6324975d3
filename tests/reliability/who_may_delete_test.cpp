// SPDX-License-Identifier: Apache-2.0
// Who may delete: every combination of deleter (the owner, another user, an administrator), lock
// and selection on a small cart, through both forms of the check and both forms of RunDelete.
// No object is deleted, nor authorized, that the rules refuse: another user's lock, or another
// user's ownership unless the deleter is an administrator, on the object itself or, for a
// reference, on an instance it aggregates (deleted with it); and a refusal for ownership says
// whose the object is.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

namespace {

using NameList = std::vector<std::string>;

enum class Form { MonitorCheck, ReporterCheck, RunDeleteMonitor, RunDeleteReporter };

// Cart (carol's) aggregates Wheel.1 (carol's), an instance of Wheel (alice's). dora is an
// administrator; alice and carol are designers.
void BuildCart(const std::string& lockedByBob) {
    KelHost::AddUser("alice", "designer");
    KelHost::AddUser("carol", "designer");
    KelHost::AddUser("dora", KelHost::kAdministratorRole);
    KelHost::ProductBuilder cart;
    cart.Reference("Cart").Reference("Wheel").Instance("Cart", "Wheel");
    cart.OwnedBy("Cart", "carol").OwnedBy("Wheel", "alice").OwnedBy("Wheel.1", "carol");
    if (!lockedByBob.empty()) cart.LockedBy(lockedByBob, "bob");
}

// The rules, stated apart from the host: whether `deleter` may delete `name` for its lock and
// owner, and those of what goes with it.
bool Allowed(const std::string& name, const std::string& deleter, const std::string& locked) {
    const std::map<std::string, std::string> owner = {
        {"Cart", "carol"}, {"Wheel", "alice"}, {"Wheel.1", "carol"}};
    auto own = [&](const std::string& object) {
        return locked != object && (deleter == "dora" || owner.at(object) == deleter);
    };
    if (name == "Cart") return own("Cart") && own("Wheel.1");
    if (name == "Wheel.1") return own("Wheel.1") && locked != "Cart";
    return own("Wheel");
}

NameList NamesOf(const KelListPtrKelIPLMComponent& list) {
    NameList names;
    for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
    return names;
}

class WhoMayDelete : public KelHostTest {};

TEST_F(WhoMayDelete, NoCombinationOfUserLockAndSelectionTakesWhatTheRulesRefuse) {
    const NameList objects = {"Cart", "Wheel.1", "Wheel"};
    int runs = 0, refusedForOwner = 0;
    for (const std::string deleter : {"alice", "carol", "dora"}) {
        for (const std::string locked : {"", "Cart", "Wheel.1", "Wheel"}) {
            for (int subset = 1; subset < 8; ++subset) {
                for (Form form : {Form::MonitorCheck, Form::ReporterCheck, Form::RunDeleteMonitor,
                                  Form::RunDeleteReporter}) {
                    KelHost::OpenSession(":memory:");
                    BuildCart(locked);
                    KelHost::SetCurrentUser(deleter);
                    NameList selection;
                    for (int i = 0; i < 3; ++i) {
                        if (subset & (1 << i)) selection.push_back(objects[static_cast<size_t>(i)]);
                    }
                    const std::string what =
                        deleter + " deletes" +
                        [&] {
                            std::string text;
                            for (const auto& name : selection) text += " " + name;
                            return text;
                        }() +
                        (locked.empty() ? "" : ", " + locked + " locked by bob") + ", form " +
                        std::to_string(static_cast<int>(form));
                    NameList authorizedNames;
                    std::vector<KelHost::CellInfo> cells;
                    {
                        Components components;
                        KelHost::AppendComponents(selection, components);
                        Received<KelListPtrKelIPLMComponent> authorized, children;
                        Monitor monitor;
                        KelHost::Reporter reporter;
                        switch (form) {
                            case Form::MonitorCheck:
                                (void)KelPLMDeleteServices::IsDeleteAuthorized(
                                    components, authorized, children, monitor.Pointer());
                                break;
                            case Form::ReporterCheck:
                                (void)KelPLMDeleteServices::IsDeleteAuthorized(
                                    components, authorized, reporter);
                                break;
                            case Form::RunDeleteMonitor:
                                (void)KelPLMDeleteServices::RunDelete(components,
                                                                      monitor.Pointer());
                                break;
                            case Form::RunDeleteReporter:
                                (void)KelPLMDeleteServices::RunDelete(components, authorized,
                                                                      reporter);
                                break;
                        }
                        authorizedNames = NamesOf(authorized);
                        cells = monitor.Cells();
                    }
                    for (const std::string& name : authorizedNames) {
                        EXPECT_TRUE(Allowed(name, deleter, locked))
                            << what << ": " << name << " authorized";
                    }
                    for (const std::string& name : objects) {
                        KelHost::ObjectInfo info;
                        if (!KelHost::FindObject(name, info)) {
                            EXPECT_TRUE(Allowed(name, deleter, locked))
                                << what << ": " << name << " deleted";
                            // What goes with a deleted reference passes the rules too.
                            if (name == "Wheel.1") {
                                EXPECT_TRUE(Allowed("Wheel.1", deleter, locked) ||
                                            !KelHost::FindObject("Cart", info));
                            }
                        }
                    }
                    for (const KelHost::CellInfo& cell : cells) {
                        if (cell.key != "ObjectOwnedByOtherUser") continue;
                        ++refusedForOwner;
                        const std::string owner = cell.object == "Wheel" ? "alice" : "carol";
                        EXPECT_EQ(cell.message, cell.object + " belongs to " + owner) << what;
                    }
                    EXPECT_EQ(KelHost::CheckDatabase(), NameList{}) << what;
                    EXPECT_EQ(KelHost::AliveObjects(), NameList{}) << what;
                    EXPECT_EQ(KelHost::LedgerViolations(), NameList{}) << what;
                    ++runs;
                }
            }
        }
    }
    EXPECT_GT(refusedForOwner, 0) << "the ownership rule was exercised";
    std::cout << "[who may delete] " << runs << " runs, " << refusedForOwner
              << " refusals for ownership\n";
    KelHost::OpenSession(":memory:");
}

// The deletion of an allowed selection goes through: the rules refuse no more than they must.
TEST_F(WhoMayDelete, TheOwnerAndAnAdministratorDeleteWhatTheyMay) {
    for (const std::string deleter : {"carol", "dora"}) {
        KelHost::OpenSession(":memory:");
        BuildCart("");
        KelHost::SetCurrentUser(deleter);
        Components cart{"Cart"};
        Monitor monitor;
        EXPECT_EQ(KelPLMDeleteServices::RunDelete(cart, monitor.Pointer()), S_OK) << deleter;
        KelHost::ObjectInfo info;
        EXPECT_FALSE(KelHost::FindObject("Wheel.1", info)) << "the instance goes with it";
        EXPECT_TRUE(KelHost::FindObject("Wheel", info));
    }
    KelHost::OpenSession(":memory:");
    BuildCart("");
    KelHost::SetCurrentUser("alice");
    Components cart{"Cart"};
    Received<KelListPtrKelIPLMComponent> authorized;
    KelHost::Reporter reporter;
    EXPECT_EQ(KelPLMDeleteServices::RunDelete(cart, authorized, reporter), E_FAIL);
    ASSERT_EQ(reporter.Entries().size(), 2u) << "its own owner and its instance's";
    EXPECT_EQ(reporter.Entries()[0].message, "Cart belongs to carol");
    EXPECT_EQ(reporter.Entries()[1].message,
              "Cart cannot be deleted: its instance Wheel.1 belongs to carol");
}

}  // namespace
