// SPDX-License-Identifier: Apache-2.0
// The fixtures and the session's database, the host's reporter, and the management services that
// tools and the delete services ask about reusable objects.

#include <algorithm>
#include <filesystem>

#include "HostTestSupport.h"
#include "KelSmallStackThread.h"

namespace {

// Adds nothing to KelHostTest; it only gives the tests below their own suite name, and each test
// starts from whatever session the base class sets up.
class Fixtures : public KelHostTest {};

TEST_F(Fixtures, TheBuilderNamesInstancesAndRefusesWhatItCannotPlace) {
    KelHost::ProductBuilder b;
    b.Reference("Bike").Reference("Wheel").RepReference("Shape");
    // Unnamed instances are numbered after the reference they use, and the named one takes up a
    // number too: the three calls give Wheel.1, Front and Wheel.3, not Wheel.2.
    b.Instance("Bike", "Wheel").Instance("Bike", "Wheel", "Front").Instance("Bike", "Wheel");
    b.RepInstance("Wheel", "Shape").LockedBy("Wheel", "bob").Released("Front");

    // Each call breaks a different rule: a name already taken, an unknown reference, an instance
    // given as parent, a plain reference given where a representation is needed, and an unknown
    // name. The structure is described only afterwards, so an instance left under Bike by a
    // refused call would show up there.
    EXPECT_THROW(b.Reference("Wheel"), std::invalid_argument);
    EXPECT_THROW(b.Instance("Bike", "Nothing"), std::invalid_argument);
    EXPECT_THROW(b.Instance("Front", "Wheel"), std::invalid_argument) << "a parent is a reference";
    EXPECT_THROW(b.RepInstance("Bike", "Wheel"), std::invalid_argument);
    EXPECT_THROW(b.Id("Nothing"), std::invalid_argument);

    // The lock is set on the reference Wheel, so it appears on every line that leads to it, while
    // the released mark belongs to Front alone. Shape.1 is listed only under the first use of
    // Wheel.
    EXPECT_EQ(KelHost::DescribeStructure(),
              "Bike (QORReference)\n"
              "  Wheel.1 -> Wheel (QORReference) [locked by bob]\n"
              "    Shape.1 -> Shape (QORRepReference)\n"
              "  Front [released] -> Wheel (QORReference) [locked by bob] [as above]\n"
              "  Wheel.3 -> Wheel (QORReference) [locked by bob] [as above]\n");
    KelHost::ObjectInfo front;
    ASSERT_TRUE(KelHost::FindObject("Front", front));
    EXPECT_EQ(front.kind, KelHost::Kind::Instance);
    EXPECT_EQ(front.parent, b.Id("Bike"));
    EXPECT_EQ(front.instanceOf, b.Id("Wheel"));
    EXPECT_EQ(front.type, "QORInstance");
    ASSERT_TRUE(KelHost::FindObject(front.plmId, front)) << "found by id as well";
}

TEST_F(Fixtures, SharedReferencesAreDescribedOnceNotOncePerPath) {
    // Forty levels, each using the next twice: 2^40 paths, 121 objects. Shown once each, the
    // text has one line per instance and the root's.
    constexpr int kLevels = 40;
    KelHost::FixtureBatch batch;
    KelHost::ProductBuilder b;
    // Runs to kLevels inclusive because forty levels of use need 41 references, L0 to L40; with 80
    // instances that makes the 121 objects.
    for (int i = 0; i <= kLevels; ++i) b.Reference("L" + std::to_string(i));
    for (int i = 0; i < kLevels; ++i) {
        const std::string parent = "L" + std::to_string(i), child = "L" + std::to_string(i + 1);
        b.Instance(parent, child, "a" + std::to_string(i))
            .Instance(parent, child, "b" + std::to_string(i));
    }
    // The batch is still in scope when the structure is described, so it is committed by hand
    // here. The deep structure below closes its batch by leaving the block instead.
    batch.Commit();
    const std::string text = KelHost::DescribeStructure();
    // 81 lines: the root's and two for each of the 40 levels. Expanding L1 again under b0 would
    // already break this count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kLevels + 1);
    EXPECT_NE(text.find("  a0 -> L1 (QORReference)\n    a1 -> L2"), std::string::npos);
    EXPECT_NE(text.find("  b0 -> L1 (QORReference) [as above]\n"), std::string::npos) << text;
}

TEST_F(Fixtures, ADeepStructureIsDescribedWithoutRecursion) {
    // A chain of nested assemblies, each aggregating the next, described on a small stack: one
    // frame per level would overflow it.
    constexpr int kDepth = 5000;
    {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder builder;
        builder.Reference("A0");
        for (int i = 1; i <= kDepth; ++i) {
            builder.Reference("A" + std::to_string(i));
            builder.Instance("A" + std::to_string(i - 1), "A" + std::to_string(i),
                             "I" + std::to_string(i));
        }
    }
    std::string text;
    auto describe = [&] { text = KelHost::DescribeStructure(); };
    // 256 KiB over 5000 levels leaves about 52 bytes a level, too little for a recursive call.
    ASSERT_TRUE(KelRunOnSmallStack(256 * 1024, describe));
    // Indentation grows by two spaces a level and stops at 100, which level 50 reaches. Deeper
    // lines keep that indent and state their level instead; otherwise the indents alone would come
    // to about 25 million characters.
    const std::string indent(100, ' ');
    // 46 characters are the root's line (18), the first instance's line (26) and the two spaces
    // that open the next.
    EXPECT_EQ(text.substr(0, 46), "A0 (QORReference)\n  I1 -> A1 (QORReference)\n  ");
    EXPECT_NE(text.find("\n" + indent + "I50 -> A50 (QORReference)\n" + indent +
                        "[level 51] I51 -> A51 (QORReference)\n"),
              std::string::npos);
    const std::string last = indent + "[level 5000] I5000 -> A5000 (QORReference)\n";
    // Stops the test when the text is too short, since the unsigned subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(Fixtures, AFileDatabaseKeepsItsObjectsAndNeverReusesAnId) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "kel_host_fixture_test.db";
    // A file left by an interrupted run would bring its own objects and upset the count below.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(file);
    KelHost::OpenSession(file.string());
    KelHost::ProductBuilder().Reference("Kept").Reference("Dropped");
    // The id must be read before the deletion, because Id throws for a name it cannot find.
    // Dropped is also the last object created, so numbering that resumed from the highest
    // surviving id would hand its id out again.
    const std::string dropped = KelHost::ProductBuilder().Id("Dropped");
    {
        Identificators target{"Dropped"};
        ASSERT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(target, nullptr), S_OK);
    }
    KelHost::CloseSession();

    KelHost::OpenSession(file.string());
    KelHost::ObjectInfo kept;
    EXPECT_TRUE(KelHost::FindObject("Kept", kept));
    const std::string added = KelHost::AddObject(KelHost::ObjectInfo{});
    EXPECT_NE(added, dropped);
    // Kept and the object just added; a third would mean that the deletion did not reach the file.
    EXPECT_EQ(KelHost::AllObjects().size(), 2u);
    // The session leaves the file before it is removed, as Windows may refuse to delete a file
    // that is still open.
    KelHost::OpenSession(":memory:");
    std::filesystem::remove(file);
}

TEST_F(Fixtures, TheReporterHoldsItsEntriesAndTheirErrors) {
    KelHost::ProductBuilder().Reference("Bike");
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    Ref<KelIAdpErrorCell> cell;
    monitor->CreateErrorCell("KelHostTest", "Refused", 2, nullptr, cell.Out());
    Ref<KelError> error;
    cell->GetError(error.Out());
    {
        KelHost::Reporter reporter;
        Ref<KelIReporterInfo> entry;
        ASSERT_EQ(reporter.AddInfo(entry.Out(), KelUnicodeString("Bike"), error.Get()), S_OK);
        EXPECT_EQ(KelHost::RefCount(entry.Get()), 2) << "the reporter's and ours";
        // Two references exist without the reporter, one of them held by error itself, and the new
        // entry adds the third. This is checked before read takes another.
        EXPECT_EQ(KelHost::RefCount(error.Get()), 3);
        EXPECT_EQ(reporter.GetInfos().Size(), 1);
        Ref<KelError> read;
        entry->GetError(read.Out());
        EXPECT_EQ(read.Get(), error.Get());
        const std::vector<KelHost::ReporterEntry> entries = reporter.Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "Bike");
        // The key was never passed to AddInfo: it comes from the error, which got it from
        // CreateErrorCell.
        EXPECT_EQ(entries[0].key, "Refused");
    }
    // Locals go in reverse order, so read and entry let go before the reporter does; only then can
    // the count be back at 2.
    EXPECT_EQ(KelHost::RefCount(error.Get()), 2) << "the reporter gave back its entries";
}

TEST_F(Fixtures, TheCatalogFillsItsMessagesAndFallsBackToTheDefault) {
    const KelUnicodeString fallback("fallback");
    // The fallback is passed although the key exists, so a failed lookup would show as "fallback"
    // rather than as an empty text.
    EXPECT_EQ(KelMsgCatalog::BuildMessage("KelPLMDeleteCmd", "BLmessageExcluded", nullptr, 0,
                                          fallback, nullptr)
                  .ConvertToUtf8(),
              "The object cannot be deleted: the business logic refused it.");
    KelUnicodeString text("Wheel is locked by bob");
    // Parameters are passed as a pointer and a count. This message consists of its one parameter,
    // so the result equals the text put in.
    EXPECT_EQ(KelMsgCatalog::BuildMessage("KelPLMDeleteRules", "ObjectLockedByOtherUser", &text, 1,
                                          fallback, nullptr)
                  .ConvertToUtf8(),
              "Wheel is locked by bob");
    EXPECT_EQ(
        KelMsgCatalog::BuildMessage("KelPLMDeleteCmd", "NoSuchKey", nullptr, 0, fallback, nullptr)
            .ConvertToUtf8(),
        "fallback");
}

TEST_F(Fixtures, AReusableObjectUsedOutsideItsContextIsRefusedByTheBusinessLogic) {
    // Wheel is used by both Bike and Trike, Bell by Bike alone. With Bike as the context, only
    // Wheel has a use outside it.
    KelHost::ProductBuilder()
        .Reference("Bike")
        .Reference("Trike")
        .Reference("Wheel", "WheelPart")
        .Reference("Bell")
        .Instance("Bike", "Wheel")
        .Instance("Trike", "Wheel")
        .Instance("Bike", "Bell")
        .Reusable("Wheel")
        .Reusable("Bell");
    Owned<KelListPtrKelIPLMComponent> components;
    KelHost::AppendComponents({"Wheel", "Bell", "Bike"}, components);
    KelListValKelIInstance_var proxies;
    ASSERT_EQ(KelPLMGenericServices::GetProxiesFromPLMComps(components, proxies), S_OK);
    // The lists count from 1 and keep the order of the names: 1 is Wheel, 2 is Bell and 3 is Bike,
    // the context in both calls below.
    ASSERT_EQ(proxies.Size(), 3);

    KelListValKelString parameters;
    KelListValKelUnicodeString messages;
    // The exact code matters: S_FALSE passes a SUCCEEDED test, so a caller checking only for
    // failure would miss the refusal.
    EXPECT_EQ(KelPLMMngtBLServices::LaunchBLValidationForReusable(proxies[1], parameters, messages,
                                                                  proxies[3], 2),
              S_FALSE);
    EXPECT_EQ(KelPLMMngtBLServices::LaunchBLValidationForReusable(proxies[2], parameters, messages,
                                                                  proxies[3], 2),
              S_OK);
    // Both calls shared this list, so a single message, Wheel's, shows that accepting Bell added
    // none.
    ASSERT_EQ(messages.Size(), 1);
    EXPECT_EQ(messages[1].ConvertToUtf8(), "Wheel is reused by Trike");

    KelINoxObject_var wheel(components[1]);
    // Wheel was created with the type WheelPart, and it must match both that type and the general
    // reference type it specialises.
    EXPECT_NE(KelPLMGenericServices::IsAKindOf(wheel, "WheelPart"), 0);
    EXPECT_NE(KelPLMGenericServices::IsAKindOf(wheel, "QORReference"), 0);
    EXPECT_EQ(KelPLMGenericServices::IsAKindOf(wheel, "QORInstance"), 0);
}

}  // namespace
