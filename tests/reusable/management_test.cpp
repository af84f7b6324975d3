// SPDX-License-Identifier: Apache-2.0
// Reusable object management: the list to delete after the business logic has validated it,
// without the refused components, their children and the parts that own a refused mandatory
// representation reference.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"
#include "KelTestRecords.h"
#include "KelTestValues.h"

namespace {

using NameList = std::vector<std::string>;

// The strings double as keys: KelHost::Fault uses them to make a service fail on request, and
// KelHost::CallCount uses them to tell how often it was asked. The same spelling must serve both,
// or a case would disturb one service and count another.
const char* const kValidation = "KelPLMMngtBLServices::LaunchBLValidationForReusable";
const char* const kGetContext = "KelPLMGenericServices::GetContext";
const char* const kProxies = "KelPLMGenericServices::GetProxiesFromPLMComps";
const char* const kIsMandatory = "KelPLMRepCharacteristicServices::IsMandatory";
// Expected once per new refusal, directly after the message in which the business rule names the
// remaining users.
const char* const kExcludedText = "The object cannot be deleted: the business logic refused it.";

// Gearbox A and Gearbox B both use the standard part Bolt, which aggregates a Thread; Gearbox A
// alone uses Nut. Housing, in Gearbox A, has a mandatory shape and an optional drawing, both of
// which Cover reuses. Logic is a functional object, Link a logical connection and LogicShape a
// logical representation.
void BuildGearboxes() {
    // The order of the Instance calls matters, because instances are numbered per reference:
    // Bolt.1 is the Bolt in GearboxA and the next one sits in GearboxB. The cases rely on this
    // when they delete Bolt.1 and expect the message to name GearboxB as the remaining user.
    // Swapping the two calls would turn those messages round.
    KelHost::ProductBuilder()
        .Reference("GearboxA")
        .Reference("GearboxB")
        .Reference("Bolt")
        .Reference("Thread")
        .Reference("Nut")
        .Reference("Washer")
        .Reference("Housing")
        .Reference("Cover")
        .Reference("Logic", "RFLPLMFunctionalReference")
        .Reference("Link", "RFLQORLogicalConnection")
        .RepReference("LogicShape", "RFLQORLogicalRepReference")
        .RepReference("HousingShape")
        .RepReference("HousingDrawing")
        .Instance("GearboxA", "Bolt")
        .Instance("GearboxB", "Bolt")
        .Instance("Bolt", "Thread")
        .Instance("GearboxA", "Nut")
        .Instance("GearboxB", "Washer")
        .Instance("GearboxA", "Housing")
        .RepInstance("Housing", "HousingShape")
        .RepInstance("Housing", "HousingDrawing")
        .RepInstance("Cover", "HousingShape")
        .RepInstance("Cover", "HousingDrawing")
        .Reusable("Bolt")
        .Reusable("Nut")
        .Reusable("HousingShape")
        .Reusable("HousingDrawing")
        .Mandatory("HousingShape");
}

// Positions in the host's lists start at 1. A null entry still yields a name, "<null>", so the
// result has as many names as the list has entries and the order can be compared too.
NameList NamesOf(const KelListPtrKelIPLMComponent& list) {
    NameList names;
    for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
    return names;
}

// What one call leaves behind, kept as names so that it can still be compared after the references
// have been given back.
struct Outcome {
    long result = S_OK;
    NameList components, excluded, messages;
};

// Runs the management on the named components as a delete command would: the caller's list
// holds references of the caller's own, and once the service has rewritten it, its new entries
// carry one reference each, which the caller gives back (the ledger then shows whether there was
// exactly one). `excludedOnEntry` is what the excluded list holds at the call.
Outcome Manage(const NameList& names, const NameList& excludedOnEntry = {}) {
    // Keeps the original entries, so that the list the service works on can be compared with them
    // afterwards.
    Components selection;
    KelHost::AppendComponents(names, selection);
    // A copy that starts with the same pointers as `selection`. The service may rewrite this one,
    // while `selection` goes on answering for the references taken at the start.
    KelListPtrKelIPLMComponent components = selection;
    Received<KelListPtrKelIPLMComponent> excluded;
    KelHost::AppendComponents(excludedOnEntry, excluded);
    KelListValKelUnicodeString messages;
    // The records are not read; give the service some to show it.
    OwnedRecords records;
    // One record per entry, null entries included, so the records line up with the selection.
    for (int i = 1; i <= selection.Size(); ++i) records.Make(selection[i], 0, selection[i]);

    Outcome outcome;
    // The excluded list and the components are both input and output here; the messages start
    // empty.
    outcome.result =
        KelPLMDeleteServices::ManagementForReusableObjects(records, components, excluded, messages);
    // The names are read before ReleaseAll below, because giving back the references may end the
    // life of the objects they belong to.
    outcome.components = NamesOf(components);
    outcome.excluded = NamesOf(excluded);
    outcome.messages = Texts(messages);
    // S_FALSE is the one answer after which the list has been rewritten with references of its
    // own. For other answers its entries are still those of `selection`, and releasing them here
    // would give the same references back twice, which the ledger check in TearDown would report.
    if (outcome.result == S_FALSE) {
        KelHost::ReleaseAll(components);
    } else {
        // With no refusal, success and failure alike must leave the entries as they were, so there
        // is nothing extra to release.
        EXPECT_EQ(components != selection, 0) << "the list is only rewritten after a refusal";
    }
    return outcome;
}

// One row: the product state is the same for each, and only the faults, the selection and the list
// of earlier exclusions vary.
struct ManagementCase {
    const char* name;
    // Runs after the product is built and before the service is called; nullptr means that the
    // host behaves normally.
    std::function<void()> faults;
    // An empty name stands for a null entry, which shows up as "<null>" in `remaining`.
    NameList components, excludedOnEntry;
    long result;
    // `remaining` and `excluded` need not add up to the selection: a component can leave the list
    // without being refused itself.
    NameList remaining, excluded, messages;
    int validations;  // how often the business logic was asked
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ManagementCase& test, std::ostream* out) {
    *out << test.name;
}

// In rows that reach validation, each entry is asked about, even after a refusal or a failure.
// Take Washer, Bolt, Thread.1, Thread, Nut.1: that is five validations, and Bolt alone is refused.
// Thread.1 and Thread lie below Bolt, so they leave the list without being reported as excluded,
// and Washer and Nut.1 remain. With Housing, HousingShape, Washer the effect runs upwards: the
// refused shape is mandatory, so Housing goes as well and Washer remains.
const ManagementCase kManagementCases[] = {
    {"LogicalAndFunctionalComponentsAloneAreLeftAlone",
     nullptr,
     {"Logic", "", "Link", "LogicShape"},
     {},
     S_OK,
     {"Logic", "<null>", "Link", "LogicShape"},
     {},
     {},
     0},
    // A mixed selection is managed as a whole, whatever its order: a reusable object behind a
    // logical one is validated too.
    {"FunctionalFirstComponentIsManagedWithTheRest",
     nullptr,
     {"Logic", "Bolt"},
     {},
     S_FALSE,
     {"Logic"},
     {"Bolt"},
     {"Bolt is reused by GearboxA, GearboxB", kExcludedText},
     2},
    {"ReusableInstanceBehindAFunctionalComponentIsRefused",
     nullptr,
     {"Logic", "Bolt.1"},
     {},
     S_FALSE,
     {"Logic"},
     {"Bolt.1"},
     {"Bolt is reused by GearboxB", kExcludedText},
     2},
    {"ReusableInstanceBehindLogicalComponentsIsRefused",
     nullptr,
     {"Link", "LogicShape", "Bolt.1", "Logic"},
     {},
     S_FALSE,
     {"Link", "LogicShape", "Logic"},
     {"Bolt.1"},
     {"Bolt is reused by GearboxB", kExcludedText},
     4},
    {"FunctionalComponentInSecondPlaceIsManagedWithTheRest",
     nullptr,
     {"Washer", "Logic", "Bolt"},
     {},
     S_FALSE,
     {"Washer", "Logic"},
     {"Bolt"},
     {"Bolt is reused by GearboxA, GearboxB", kExcludedText},
     3},
    {"AllAcceptedLeavesTheListAsItWas",
     nullptr,
     {"Nut.1", "Washer", "GearboxA"},
     {},
     S_OK,
     {"Nut.1", "Washer", "GearboxA"},
     {},
     {},
     3},
    {"ARefusedPartGoesWithEverythingBelowIt",
     nullptr,
     {"Washer", "Bolt", "Thread.1", "Thread", "Nut.1"},
     {},
     S_FALSE,
     {"Washer", "Nut.1"},
     {"Bolt"},
     {"Bolt is reused by GearboxA, GearboxB", kExcludedText},
     5},
    {"APartTakenOutOfOneGearboxIsRefusedWhileTheOtherUsesIt",
     nullptr,
     {"Bolt.1", "Nut.1"},
     {},
     S_FALSE,
     {"Nut.1"},
     {"Bolt.1"},
     {"Bolt is reused by GearboxB", kExcludedText},
     2},
    {"ARefusedMandatoryShapeKeepsItsPartFromDeletion",
     nullptr,
     {"Housing", "HousingShape", "Washer"},
     {},
     S_FALSE,
     {"Washer"},
     {"HousingShape"},
     {"HousingShape is reused by Cover", kExcludedText},
     3},
    {"APartListedTwiceStaysWithItsRefusedMandatoryShape",
     nullptr,
     {"Housing", "HousingShape", "Washer", "Housing"},
     {},
     S_FALSE,
     {"Washer"},
     {"HousingShape"},
     {"HousingShape is reused by Cover", kExcludedText},
     4},
    {"ARefusedOptionalDrawingLetsItsPartGo",
     nullptr,
     {"Housing", "HousingDrawing", "Washer"},
     {},
     S_FALSE,
     {"Housing", "Washer"},
     {"HousingDrawing"},
     {"HousingDrawing is reused by Cover", kExcludedText},
     3},
    {"EachRefusalHasItsMessagesInOrder",
     nullptr,
     {"Bolt.1", "Washer", "HousingDrawing"},
     {},
     S_FALSE,
     {"Washer"},
     {"Bolt.1", "HousingDrawing"},
     {"Bolt is reused by GearboxB", kExcludedText, "HousingDrawing is reused by Cover",
      kExcludedText},
     3},
    {"AFailedValidationWithoutRefusalFailsAndChangesNothing",
     [] { KelHost::Fault(kValidation).OnCall(2).Fail(E_FAIL); },
     {"Washer", "Nut.1"},
     {},
     E_FAIL,
     {"Washer", "Nut.1"},
     {},
     {},
     2},
    {"AFailedValidationBesideARefusalDropsThatComponent",
     [] { KelHost::Fault(kValidation).OnCall(1).Fail(E_FAIL); },
     {"Washer", "Bolt", "Nut.1"},
     {},
     S_FALSE,
     {"Nut.1"},
     {"Bolt"},
     {"Bolt is reused by GearboxA, GearboxB", kExcludedText},
     3},
    {"AnyFailedValidationCodeKeepsTheComponentFromTheAcceptedOnes",
     [] { KelHost::Fault(kValidation).OnCall(1).Fail(E_INVALIDARG); },
     {"Washer", "Bolt", "Nut.1"},
     {},
     S_FALSE,
     {"Nut.1"},
     {"Bolt"},
     {"Bolt is reused by GearboxA, GearboxB", kExcludedText},
     3},
    {"AnEntryAlreadyExcludedCountsAsARefusal",
     nullptr,
     {"Washer", "Thread.1", "Nut.1"},
     {"Bolt"},
     S_FALSE,
     {"Washer", "Nut.1"},
     {"Bolt"},
     {},
     3},
    // Without contexts or handles nothing can be validated: the answer is a failure and every
    // list stays as it was, also when the excluded list held something.
    {"NoContexts",
     [] { KelHost::Fault(kGetContext).Fail(E_FAIL); },
     {"Washer", "Bolt"},
     {"Nut"},
     E_FAIL,
     {"Washer", "Bolt"},
     {"Nut"},
     {},
     0},
    {"ContextsGivenWithAFailure",
     [] { KelHost::Fault(kGetContext).Answer(E_INVALIDARG); },
     {"Washer", "Bolt"},
     {},
     E_FAIL,
     {"Washer", "Bolt"},
     {},
     {},
     0},
    {"NoComponentHandles",
     [] { KelHost::Fault(kProxies).OnCall(1).Answer(E_FAIL); },
     {"Washer", "Bolt"},
     {"Nut"},
     E_FAIL,
     {"Washer", "Bolt"},
     {"Nut"},
     {},
     0},
    {"NoContextHandles",
     [] { KelHost::Fault(kProxies).OnCall(2).Answer(E_FAIL); },
     {"Washer", "Bolt"},
     {},
     E_FAIL,
     {"Washer", "Bolt"},
     {},
     {},
     0},
};

// Each row runs as a test of its own, so the ledger is checked after each one and a lost reference
// is reported under the name of the row that caused it.
class Management : public KelHostTest, public testing::WithParamInterface<ManagementCase> {};

// Checks the five results of a call together, since a right return code can still come with a
// wrongly rewritten list.
TEST_P(Management, RewritesTheListAsTheBusinessLogicDecides) {
    const ManagementCase& test = GetParam();
    BuildGearboxes();
    // Calling an empty std::function throws, so rows without faults must be skipped here.
    if (test.faults) test.faults();

    const Outcome outcome = Manage(test.components, test.excludedOnEntry);

    EXPECT_EQ(outcome.result, test.result);
    // A component whose validation failed beside a refusal is missing here and in `excluded` too:
    // when Washer fails and Bolt is refused, only Nut.1 remains and only Bolt is excluded.
    EXPECT_EQ(outcome.components, test.remaining);
    EXPECT_EQ(outcome.excluded, test.excluded);
    // An entry that was excluded before the call brings no message, although it makes the answer
    // S_FALSE and takes the parts below it out of the list.
    EXPECT_EQ(outcome.messages, test.messages);
    // Zero shows that the service stopped before validation, either because the selection was
    // purely logical and functional or because contexts or handles could not be had.
    EXPECT_EQ(KelHost::CallCount(kValidation), test.validations);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Management, testing::ValuesIn(kManagementCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Logical and functional selections --------------------------------------------------------

struct TypeTestCase {
    const char* name;
    // Makes one of the two type services give no name, to show that the other is enough to
    // recognise the component.
    std::function<void()> faults;
    NameList components;
    // E_FAIL means that the selection holds logical or functional components and nothing else;
    // S_OK covers the rest, including a selection that is empty or has only null entries.
    long result;
    int asked;  // components whose type names are read: up to the first product object
};

void PrintTo(const TypeTestCase& test, std::ostream* out) {
    *out << test.name;
}

// The walk ends at the first product object. Logic, Washer reads two components and answers S_OK,
// whereas Washer, Logic reads one and never gets to Logic. A null entry is passed over without
// being counted, so a null before Logic gives one reading and E_FAIL.
const TypeTestCase kTypeTestCases[] = {
    {"Empty", nullptr, {}, S_OK, 0},
    {"OnlyNull", nullptr, {"", ""}, S_OK, 0},
    {"NullEntriesAreNotLookedAt", nullptr, {"", "Logic"}, E_FAIL, 1},
    {"ProductFirst", nullptr, {"Washer", "Logic"}, S_OK, 1},
    {"FunctionalFirstProductSecond", nullptr, {"Logic", "Washer"}, S_OK, 2},
    {"ProductLast", nullptr, {"Logic", "Link", "LogicShape", "Washer"}, S_OK, 4},
    {"AllLogicalAndFunctional", nullptr, {"Logic", "Link", "LogicShape"}, E_FAIL, 3},
    {"LogicalConnectionFirst", nullptr, {"Link"}, E_FAIL, 1},
    {"LogicalRepresentationFirst", nullptr, {"LogicShape"}, E_FAIL, 1},
    // Either name is enough: here only the entity-relation name is left to tell.
    {"EntityRelationNameAlone",
     [] { KelHost::Fault("KelPLMLifeERObjectServices::GetTypNameSuperType").NullOut(); },
     {"Link"},
     E_FAIL,
     1},
    {"SuperTypeNameAlone",
     [] { KelHost::Fault("KelPLMLifeERObjectServices::IsItEntiteRelation").NullOut(); },
     {"Logic"},
     E_FAIL,
     1},
};

class LogicalAndFunctional : public KelHostTest,
                             public testing::WithParamInterface<TypeTestCase> {};

// Asks the type test directly, without the management around it, so the reading count belongs to
// this one call.
TEST_P(LogicalAndFunctional, AreSelectionsOfTheseTypesOnly) {
    const TypeTestCase& test = GetParam();
    BuildGearboxes();
    if (test.faults) test.faults();
    Components components;
    KelHost::AppendComponents(test.components, components);

    EXPECT_EQ(KelPLMDeleteServices::TestifRFLPTMP(components), test.result);
    // Both counts must equal `asked`: the two services are each consulted for a component,
    // whatever the other one answers.
    EXPECT_EQ(KelHost::CallCount("KelPLMLifeERObjectServices::GetTypNameSuperType"), test.asked);
    EXPECT_EQ(KelHost::CallCount("KelPLMLifeERObjectServices::IsItEntiteRelation"), test.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogicalAndFunctional, testing::ValuesIn(kTypeTestCases),
                         [](const auto& test) { return std::string(test.param.name); });

class FunctionalSelection : public KelHostTest {};

// The same kind of selection for which TestifRFLPTMP answers E_FAIL makes the management return
// S_OK, because there is nothing for it to validate. The zero counts prove that it returns before
// any context or handle is fetched.
TEST_F(FunctionalSelection, IsNotEvenAskedForItsContexts) {
    BuildGearboxes();
    const Outcome outcome = Manage({"Logic", "Link"});
    EXPECT_EQ(outcome.result, S_OK);
    EXPECT_EQ(KelHost::CallCount(kGetContext), 0);
    EXPECT_EQ(KelHost::CallCount(kProxies), 0);
}

// ---- Owners of refused mandatory representation references ----------------------------------

struct OwnerCase {
    const char* name;
    // `owners` runs parallel to `components`: the entry at a position is the owner of the
    // component at that position. It may be shorter.
    NameList excluded, components, owners, accepted;  // "" is a null entry
    NameList remaining;
    // Counts the representation references in `excluded`, since the question is put before the
    // owner is looked up.
    int mandatoryQuestions;
};

void PrintTo(const OwnerCase& test, std::ostream* out) {
    *out << test.name;
}

// In the first row HousingShape is mandatory and stands at position 1 of the components, so the
// owner is Housing, at position 1 of the owners; Housing leaves the accepted list and Washer
// stays. When the shape stands at position 2 and there is only one owner, no owner is found and
// Housing stays.
const OwnerCase kOwnerCases[] = {
    {"MandatoryShapesOwnerGoes",
     {"HousingShape"},
     {"HousingShape", "Housing", "Washer"},
     {"Housing", "", ""},
     {"Washer", "Housing"},
     {"Washer"},
     1},
    {"OptionalDrawingsOwnerStays",
     {"HousingDrawing"},
     {"HousingDrawing", "Housing"},
     {"Housing", ""},
     {"Housing"},
     {"Housing"},
     1},
    {"NoOwnerBeyondTheOwnersList",
     {"HousingShape"},
     {"Washer", "HousingShape"},
     {"Housing"},
     {"Housing"},
     {"Housing"},
     1},
    {"TheOwnerIsWhatTheOwnersListHoldsAtThatPosition",
     {"HousingShape"},
     {"HousingShape"},
     {"Cover"},
     {"Housing", "Cover"},
     {"Housing"},
     1},
    {"EveryAcceptedEntryOfTheOwnerGoes",
     {"HousingShape"},
     {"HousingShape"},
     {"Housing"},
     {"Housing", "Washer", "Housing"},
     {"Washer"},
     1},
    {"AnExcludedEntryNotAmongTheComponentsHasNoOwner",
     {"HousingShape"},
     {"Washer"},
     {"Housing"},
     {"Housing"},
     {"Housing"},
     1},
    {"ANullOwnerTakesNothingOut",
     {"HousingShape"},
     {"HousingShape", ""},
     {"", "Housing"},
     {"Housing", ""},
     {"Housing", "<null>"},
     1},
    {"OnlyRepresentationReferencesAreAskedWhetherMandatory",
     {"Washer", "", "HousingShape"},
     {"Washer", "HousingShape"},
     {"Housing", "Housing"},
     {"Housing"},
     {},
     1},
};

class Owners : public KelHostTest, public testing::WithParamInterface<OwnerCase> {};

// Calls the owner step alone through the test peer, with lists that the complete management would
// not necessarily build, such as Cover as the only owner of HousingShape.
TEST_P(Owners, OfRefusedMandatoryRepresentationsLeaveTheAcceptedList) {
    const OwnerCase& test = GetParam();
    BuildGearboxes();
    Components excluded, components, owners, accepted;
    KelHost::AppendComponents(test.excluded, excluded);
    KelHost::AppendComponents(test.components, components);
    KelHost::AppendComponents(test.owners, owners);
    KelHost::AppendComponents(test.accepted, accepted);

    // The accepted list gives back the reference of what it loses; the others stay as they were.
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::Remove3DPartForExcludedRepRefOf3DPart(
                  excluded, accepted, components, owners),
              S_OK);
    EXPECT_EQ(Names(accepted), test.remaining);
    // The excluded list must come out unchanged. The rows write a null entry as an empty string
    // while Names gives "<null>", so the expected names are translated first.
    EXPECT_EQ(Names(excluded), [&] {
        NameList names;
        for (const std::string& name : test.excluded)
            names.push_back(name.empty() ? "<null>" : name);
        return names;
    }());
    // Still one question when the excluded list also holds Washer and a null entry, as neither is
    // a representation reference.
    EXPECT_EQ(KelHost::CallCount(kIsMandatory), test.mandatoryQuestions);
}

INSTANTIATE_TEST_SUITE_P(Cases, Owners, testing::ValuesIn(kOwnerCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
