// SPDX-License-Identifier: Apache-2.0
// Business-logic validation of reusable objects, component by component, and the conversions
// between components and knowledge-instance handles that go with it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"
#include "KelTestValues.h"

namespace {

// Checks how reusable objects are sorted into excluded and accepted lists, and how their handles
// are made and picked. The tests build the same gearbox product, turn components into handles with
// ProxiesOf, pass both to the delete services, then compare result, lists, messages and reference
// counts. The tables force the validation's answers through faults keyed by the service names
// below, while the Validation fixture lets the host's own rule decide. Components, component
// handles and context handles are matched by position, so their order and number matter
// throughout.
const char* const kValidation = "KelPLMMngtBLServices::LaunchBLValidationForReusable";
const char* const kVolatile = "KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent";
const char* const kExcludedText = "The object cannot be deleted: the business logic refused it.";

using NameList = std::vector<std::string>;

// Gearbox A and Gearbox B both use the standard part Bolt; only Gearbox A uses Nut; Washer is
// not reusable.
void BuildGearboxes() {
    // Bolt has a user in each gearbox and Nut only one, so the host's rule refuses Bolt.1 taken
    // out of GearboxA but accepts Nut.1. GearboxA's use of Bolt is added first, and the tests
    // below count on that instance being Bolt.1.
    KelHost::ProductBuilder()
        .Reference("GearboxA")
        .Reference("GearboxB")
        .Reference("Bolt")
        .Reference("Nut")
        .Reference("Washer")
        .Instance("GearboxA", "Bolt")
        .Instance("GearboxB", "Bolt")
        .Instance("GearboxA", "Nut")
        .Instance("GearboxB", "Washer")
        .Reusable("Bolt")
        .Reusable("Nut");
}

// One handle per entry of `components`, as the platform's proxy service gives them.
KelListValKelIInstance_var ProxiesOf(const KelListPtrKelIPLMComponent& components) {
    // A failed conversion is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the caller then goes on with whatever list came back.
    KelListValKelIInstance_var proxies;
    EXPECT_EQ(KelPLMGenericServices::GetProxiesFromPLMComps(components, proxies), S_OK);
    return proxies;
}

// ---- What each answer of the business logic does -------------------------------------------

struct AnswerCase {
    // Becomes the suffix of the GoogleTest name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // Its length also sets how many components the test passes, three at most.
    std::vector<long> answers;  // the validation's answer for each component, in order
    NameList excluded, accepted;
    int exclusionMessages;
    // E_FAIL as soon as one validation failed, wherever it stands; otherwise the answer for the
    // last component. So S_FALSE then S_OK gives S_OK, although Bolt was excluded.
    long result;
};

// The components are Bolt, Nut and Washer, as many as there are answers.
const AnswerCase kAnswerCases[] = {
    {"OneRefused", {S_FALSE}, {"Bolt"}, {}, 1, S_FALSE},
    {"RefusedThenAcceptedAnswersAccepted", {S_FALSE, S_OK}, {"Bolt"}, {"Nut"}, 1, S_OK},
    {"AcceptedThenRefusedAnswersRefused", {S_OK, S_FALSE}, {"Nut"}, {"Bolt"}, 1, S_FALSE},
    {"EveryRefusalGetsItsOwnMessage",
     {S_FALSE, S_FALSE, S_OK},
     {"Bolt", "Nut"},
     {"Washer"},
     2,
     S_OK},
    {"OtherSuccessCodesAccept", {2, S_OK}, {}, {"Bolt", "Nut"}, 0, S_OK},
    // The running answer of an accepted component is S_OK, whatever success code it had.
    {"AnOtherSuccessCodeLastStillAnswersOk", {S_OK, 2}, {}, {"Bolt", "Nut"}, 0, S_OK},
    {"FailedValidationSortsTheComponentNowhere",
     {S_OK, E_FAIL, S_OK},
     {},
     {"Bolt", "Washer"},
     0,
     E_FAIL},
    // Any failure, not just E_FAIL, leaves a component the business logic never cleared.
    {"OtherFailureCodesSortTheComponentNowhereToo", {E_INVALIDARG}, {}, {}, 0, E_FAIL},
    {"AFailureAmongOthersFailsTheWhole",
     {S_FALSE, static_cast<long>(static_cast<int>(0x8000FFFFu)), S_OK},
     {"Bolt"},
     {"Washer"},
     1,
     E_FAIL},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes; it must stay in the namespace of AnswerCase.
void PrintTo(const AnswerCase& test, std::ostream* out) {
    *out << test.name;
}

class ValidationAnswers : public KelHostTest, public testing::WithParamInterface<AnswerCase> {};

// Forces one answer per component, then checks where each component went and who still holds a
// reference on it.
TEST_P(ValidationAnswers, SortTheComponents) {
    const AnswerCase& test = GetParam();
    BuildGearboxes();
    const NameList all = {"Bolt", "Nut", "Washer"};
    Components components;
    // Takes the first answers.size() names; a case with more than three answers would read past
    // the end of `all`.
    KelHost::AppendComponents(NameList(all.begin(), all.begin() + test.answers.size()), components);
    const KelListValKelIInstance_var proxies = ProxiesOf(components);
    for (std::size_t i = 0; i < test.answers.size(); ++i) {
        // Calls are counted from 1, hence the + 1. Fail also injects success codes such as S_OK or
        // 2, so the host's own rule does not decide here.
        KelHost::Fault(kValidation).OnCall(static_cast<int>(i) + 1).Fail(test.answers[i]);
    }

    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    KelListValKelUnicodeString messages;
    // The same handles serve as components and contexts, which is enough here because the answers
    // are forced.
    EXPECT_EQ(KelPLMDeleteServices::RunValidationForReusableObjects(components, proxies, proxies,
                                                                    excluded, messages, accepted),
              test.result);

    EXPECT_EQ(Names(excluded), test.excluded);
    EXPECT_EQ(Names(accepted), test.accepted);
    // Parentheses, not braces, make this a list of that many copies of the text; zero messages
    // gives an empty list.
    EXPECT_EQ(Texts(messages),
              NameList(static_cast<std::size_t>(test.exclusionMessages), kExcludedText));
    // One call per component even after a failure: S_OK, E_FAIL, S_OK still makes three calls,
    // which is how Washer gets accepted behind a failed Nut.
    EXPECT_EQ(KelHost::CallCount(kValidation), static_cast<int>(test.answers.size()));
    for (int i = 1; i <= components.Size(); ++i) {
        // `components` holds one reference and the output list that received the component a
        // second. A component whose validation failed is in neither list and stays at 1.
        const bool sorted = excluded.Locate(components[i]) || accepted.Locate(components[i]);
        EXPECT_EQ(KelHost::RefCount(components[i]), sorted ? 2 : 1)
            << KelHost::NameOf(components[i]) << ": one reference per list entry";
    }
}

// The lambda gives readable names such as Cases/ValidationAnswers.SortTheComponents/OneRefused in
// place of bare indexes.
INSTANTIATE_TEST_SUITE_P(Cases, ValidationAnswers, testing::ValuesIn(kAnswerCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The host's business rule, end to end --------------------------------------------------

class Validation : public KelHostTest {
protected:
    // The base class opens the fresh session, so it has to run before the gearboxes are built in
    // it.
    void SetUp() override {
        KelHostTest::SetUp();
        BuildGearboxes();
    }
};

TEST_F(Validation, TheRulesOwnMessageComesBeforeTheExclusionText) {
    // Bolt.1 is taken out of Gearbox A, Nut.1 too; Bolt is still used by Gearbox B.
    Components components{"Nut.1", "Bolt.1", "Washer"};
    // Each context stands at the position of its component: both instances are judged as leaving
    // GearboxA, and Washer is its own context.
    Components contexts{"GearboxA", "GearboxA", "Washer"};
    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    KelListValKelUnicodeString messages;
    // Text already in the list must survive: the service appends its messages and does not clear
    // the list.
    messages.Append(KelUnicodeString("earlier"));

    // Bolt.1 is refused, yet the result is S_OK because Washer, the last component, is accepted.
    EXPECT_EQ(
        KelPLMDeleteServices::RunValidationForReusableObjects(
            components, ProxiesOf(components), ProxiesOf(contexts), excluded, messages, accepted),
        S_OK);
    EXPECT_EQ(Names(excluded), NameList{"Bolt.1"});
    EXPECT_EQ(Names(accepted), (NameList{"Nut.1", "Washer"}));
    EXPECT_EQ(Texts(messages), (NameList{"earlier", "Bolt is reused by GearboxB", kExcludedText}));
}

TEST_F(Validation, NullComponentsAndNullProxiesAreSkippedAndFailTheCount) {
    Components components{"Bolt", "Nut", "Washer"};
    // The handles are made while all three components are present, so that position 2 later has a
    // handle but no component.
    KelListValKelIInstance_var proxies = ProxiesOf(components);
    // Overwriting the entry would lose its reference, and the destructor can no longer give it
    // back, so it is released by hand first.
    components[2]->Release();
    components[2] = nullptr;
    KelListValKelIInstance_var withNull;
    withNull.Append(proxies[1]);
    withNull.Append(proxies[2]);
    // Position 3 is the opposite case, Washer without a handle. The null keeps the list at three
    // entries, so the lengths still agree and the mismatch comes from the skipped positions.
    withNull.Append(KelIInstance_var());
    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    KelListValKelUnicodeString messages;

    // One component sorted out of three makes the result E_FAIL, not the S_FALSE that Bolt's
    // refusal alone would give.
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::_RunDeleteValidation(components, withNull, withNull,
                                                                 excluded, messages, accepted),
              E_FAIL);
    EXPECT_EQ(KelHost::CallCount(kValidation), 1) << "only Bolt had a component and a proxy";
    EXPECT_EQ(Names(excluded), NameList{"Bolt"})
        << "a reference is its own context: every use counts";
}

struct MismatchCase {
    const char* name;
    // Lengths of the three input lists, each filled from the front of the same three components or
    // handles, so none may exceed 3.
    int components, componentProxies, contextProxies;
};

// The cases break the match in different places: no handles at all, only the context list short,
// and two handle lists that agree with each other but not with the components.
const MismatchCase kMismatchCases[] = {
    {"NoProxies", 2, 0, 0},
    {"FewerContextProxies", 2, 2, 1},
    {"MoreProxiesThanComponents", 2, 3, 3},
};

void PrintTo(const MismatchCase& test, std::ostream* out) {
    *out << test.name;
}

class ValidationInputs : public KelHostTest, public testing::WithParamInterface<MismatchCase> {};

TEST_P(ValidationInputs, ThatDoNotLineUpAreRefusedBeforeAnyValidation) {
    const MismatchCase& test = GetParam();
    BuildGearboxes();
    Components all{"Bolt", "Nut", "Washer"};
    const KelListValKelIInstance_var handles = ProxiesOf(all);
    Components components;
    // Both `all` and `components` release their entries when destroyed, so each needs a reference
    // of its own on the shared component.
    for (int i = 1; i <= test.components; ++i) KelAppendShared(components, all[i]);
    KelListValKelIInstance_var componentProxies, contextProxies;
    for (int i = 1; i <= test.componentProxies; ++i) componentProxies.Append(handles[i]);
    for (int i = 1; i <= test.contextProxies; ++i) contextProxies.Append(handles[i]);

    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    KelListValKelUnicodeString messages;
    EXPECT_EQ(KelPLMDeleteServices::RunValidationForReusableObjects(
                  components, componentProxies, contextProxies, excluded, messages, accepted),
              E_FAIL);
    // The lengths are compared up front: not even the positions that do line up reach the business
    // logic.
    EXPECT_EQ(KelHost::CallCount(kValidation), 0);
    EXPECT_EQ(excluded.Size() + accepted.Size() + messages.Size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidationInputs, testing::ValuesIn(kMismatchCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The final count covers whole output lists, not just what this call added: Nut from before plus
// Washer makes two entries for one component, hence E_FAIL. Callers need to pass these lists in
// empty.
TEST_F(Validation, EntriesTheListsHeldOnEntryCountAgainstTheComponents) {
    Components components{"Washer"};
    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    accepted.Append(KelHost::Component("Nut"));
    KelListValKelUnicodeString messages;
    EXPECT_EQ(
        KelPLMDeleteServices::RunValidationForReusableObjects(
            components, ProxiesOf(components), ProxiesOf(components), excluded, messages, accepted),
        E_FAIL);
    // The failure comes after the sorting, so Washer is in the list all the same.
    EXPECT_EQ(Names(accepted), (NameList{"Nut", "Washer"}));
}

// ---- Handles -------------------------------------------------------------------------------

TEST_F(Validation, VolatileInstancesAreMadeForThePresentComponentsAndMustMatchTheInput) {
    Components components{"Bolt"};
    components.AddNull();
    components.Add({"Nut"});
    KelListValKelIInstance_var proxies;
    // Two components reach the platform, which gives two handles for three entries.
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::_GetProxiesFromPLMComps(components, proxies), E_FAIL);
    // The two handles stay in the output list despite E_FAIL, so a failed result does not mean an
    // empty list.
    EXPECT_EQ(proxies.Size(), 2);

    Components present{"Bolt", "Nut"};
    // Compared with a recorded count, not a fixed number, because `components` above holds a
    // reference on Bolt too.
    const int before = KelHost::RefCount(present[1]);
    KelListValKelIInstance_var more;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::_GetProxiesFromPLMComps(present, more), S_OK);
    EXPECT_EQ(more.Size(), 2);
    EXPECT_EQ(KelHost::RefCount(present[1]), before) << "the working list gave its references back";

    // The platform's own failure code comes back unchanged here, whereas a failed validation is
    // turned into E_FAIL.
    KelHost::Fault(kVolatile).Fail(E_INVALIDARG);
    KelListValKelIInstance_var none;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::_GetProxiesFromPLMComps(present, none), E_INVALIDARG);
    EXPECT_EQ(none.Size(), 0);
}

TEST_F(Validation, RootsAreTheNonNullHandlesAtTheZeroBasedPositionsInRange) {
    Components components{"Bolt", "Nut", "Washer"};
    KelListValKelIInstance_var handles = ProxiesOf(components);
    struct {
        // Zero-based, while the lists count from 1: position 2 picks handles[3]. With three
        // handles, 3 and -1 are out of range.
        std::vector<int> positions;
        // E_FAIL when fewer handles were appended than positions given. For 0, 2, 3 the first two
        // are still appended; no positions at all is a success.
        long result;
        std::vector<int> picked;  // 1-based positions of the handles appended
    } cases[] = {
        {{0, 2, 3}, E_FAIL, {1, 3}},
        {{2, 0}, S_OK, {3, 1}},
        {{-1}, E_FAIL, {}},
        {{}, S_OK, {}},
    };
    for (const auto& test : cases) {
        KelRawCollint positions;
        for (int position : test.positions) positions.Append(position);
        KelListValKelIInstance_var roots;
        EXPECT_EQ(
            KelPLMDeleteServicesTestPeer::_MapRootsfromBLwithRootProxies(handles, positions, roots),
            test.result);
        // ASSERT, because the loop below indexes `picked` up to roots.Size() and would run past
        // its end on a longer list.
        ASSERT_EQ(roots.Size(), static_cast<int>(test.picked.size()));
        for (int i = 1; i <= roots.Size(); ++i) {
            // Comparing raw pointers shows that the very same handle was appended, in the order of
            // the positions and not of the handles.
            EXPECT_EQ(roots[i].Get(), handles[test.picked[static_cast<std::size_t>(i - 1)]].Get());
        }
    }

    // A null handle is not appended, and the count then falls short.
    KelListValKelIInstance_var withNull;
    // Both positions are in range this time, so only the null handle can cause the failure: one
    // root for two positions.
    withNull.Append(handles[1]);
    withNull.Append(KelIInstance_var());
    KelRawCollint both;
    both.Append(0);
    both.Append(1);
    KelListValKelIInstance_var roots;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::_MapRootsfromBLwithRootProxies(withNull, both, roots),
              E_FAIL);
    EXPECT_EQ(roots.Size(), 1);
}

}  // namespace
