// SPDX-License-Identifier: Apache-2.0
// RunDelete on random product structures: whatever the structure, the locks, the selection and
// a fault that keeps the library from setting a refused object's children aside, the outcome must
// agree with its result code, nothing another user locked or that is released (nor an instance
// of such an assembly) may disappear, the database must stay consistent, and every reference
// must be given back.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

namespace {

struct Structure {
    std::vector<std::string> references;
    std::vector<std::string> instances;
};

// Up to eight references; each later one may be used by earlier ones, so the structure has no
// cycle. Some are locked by another user, some released.
Structure Build(std::mt19937& random) {
    Structure structure;
    KelHost::ProductBuilder builder;
    const int count = std::uniform_int_distribution<int>(2, 8)(random);
    for (int i = 0; i < count; ++i) {
        structure.references.push_back("R" + std::to_string(i));
        builder.Reference(structure.references.back());
    }
    std::bernoulli_distribution use(0.3), lock(0.15), release(0.1);
    for (int parent = 0; parent < count; ++parent) {
        for (int child = parent + 1; child < count; ++child) {
            if (!use(random)) continue;
            const std::string name = "I" + std::to_string(parent) + "_" + std::to_string(child);
            builder.Instance(structure.references[parent], structure.references[child], name);
            structure.instances.push_back(name);
        }
    }
    for (const auto& reference : structure.references) {
        if (lock(random)) builder.LockedBy(reference, "bob");
        if (release(random)) builder.Released(reference);
    }
    for (const auto& instance : structure.instances) {
        if (lock(random)) builder.LockedBy(instance, "bob");
        if (release(random)) builder.Released(instance);
    }
    return structure;
}

bool Exists(const std::string& name) {
    KelHost::ObjectInfo info;
    return KelHost::FindObject(name, info);
}

// The objects no deletion may take: locked by another user or released, and the instances that
// such an assembly aggregates.
std::vector<std::string> Protected() {
    std::set<std::string> blocked;
    const std::vector<KelHost::ObjectInfo> objects = KelHost::AllObjects();
    for (const auto& object : objects) {
        const bool locked = !object.lockedBy.empty() && object.lockedBy != KelHost::CurrentUser();
        if (locked || object.maturity == "RELEASED") blocked.insert(object.plmId);
    }
    std::vector<std::string> names;
    for (const auto& object : objects) {
        if (blocked.count(object.plmId) != 0 || blocked.count(object.parent) != 0) {
            names.push_back(object.name);
        }
    }
    return names;
}

// Faults that keep the library from setting the children of a refused object aside, or from
// recognising a reference to set aside: the host's rules must still hold.
void PlanExclusionFault(std::mt19937& random) {
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            break;
        case 1:
            KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").Fail(E_FAIL);
            break;
        case 2:
            KelHost::Fault("KelIPLMCompRecordReadSet::Next").Fail(E_FAIL);
            break;
        case 3:
            KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").NullOut();
            break;
        default:
            for (int call = 1; call <= 40; ++call) {
                if (std::bernoulli_distribution(0.3)(random)) {
                    KelHost::Fault("KelIAdpPLMIdentificator::IsEqual").OnCall(call).Fail(S_OK);
                }
            }
            break;
    }
}

}  // namespace

class RandomRunDelete : public KelHostTest {};

TEST_F(RandomRunDelete, OutcomeMatchesTheResultAndTheDatabaseStaysConsistent) {
    std::mt19937 random(20261222);
    // A round on PostgreSQL makes a database of its own on the server, some hundred times slower
    // than one in memory: fewer rounds there check the same rules on the other backend.
    const int rounds = KelTestDatabase::OnPostgresql() ? 100 : 600;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KelTestDatabase::OpenFresh();
        const Structure structure = Build(random);
        std::vector<std::string> selection;
        std::bernoulli_distribution pick(0.5), pickInstance(0.25);
        for (const auto& reference : structure.references) {
            if (pick(random)) selection.push_back(reference);
        }
        for (const auto& instance : structure.instances) {
            if (pickInstance(random)) selection.push_back(instance);
        }
        const std::vector<std::string> mustStay = Protected();
        PlanExclusionFault(random);
        KelHost::ReportOnlyFirstRefusal(std::bernoulli_distribution(0.3)(random));

        long rc = 0;
        std::vector<std::string> refused;
        {
            Components components(selection);
            Monitor monitor;
            rc = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
            refused = monitor.CellObjects();
        }
        std::vector<std::string> kept;
        for (const auto& name : selection) {
            if (Exists(name)) kept.push_back(name);
        }
        const std::set<std::string> refusedSet(refused.begin(), refused.end());

        if (selection.empty() || rc == E_FAIL) {
            EXPECT_EQ(kept, selection) << "a failed deletion deletes nothing";
        } else if (rc == S_OK) {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(refused.empty());
        } else {
            ASSERT_EQ(rc, KEL_S_DELETED_AFTER_RETRY);
            EXPECT_FALSE(refused.empty());
            EXPECT_LT(kept.size(), selection.size()) << "the last attempt deleted something";
            for (const auto& name : refused) {
                EXPECT_TRUE(Exists(name)) << name << " was refused but is gone";
            }
        }

        for (const auto& name : mustStay) {
            EXPECT_TRUE(Exists(name)) << name << " was locked, released or in such an assembly";
        }
        // No instance survives its parent or the reference it instantiates.
        for (const auto& object : KelHost::AllObjects()) {
            if (object.kind != KelHost::Kind::Instance) continue;
            EXPECT_TRUE(KelHost::ObjectExists(object.parent)) << object.name;
            EXPECT_TRUE(KelHost::ObjectExists(object.instanceOf)) << object.name;
        }
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
        if (HasFailure()) break;
    }
}
