// SPDX-License-Identifier: Apache-2.0
// The management services behind the validation of reusable objects: type names, the mandatory
// flag of representation references, and the business rule for reusable parts.

#include <ostream>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace {

// One object to create and the answers expected about its type. The super type and the entity are
// separate columns because they can differ: RFLPLMFunctionalReference is its own named super type,
// while its entity is QORReference.
struct TypeCase {
    const char* name;
    KelHost::Kind kind;
    const char* type;
    const char* superTypeName;       // GetTypNameSuperType
    const char* entityRelationName;  // IsItEntiteRelation
    // Types that IsAKindOf must confirm and types it must deny for the object.
    std::vector<std::string> kindOf, notKindOf;
};

// An own type such as WheelPart resolves to QORReference in both columns. RFLQORLogicalConnection
// resolves to itself in both and is not a kind of QORReference, although it is created as a
// reference.
const TypeCase kTypeCases[] = {
    {"PlainReference",
     KelHost::Kind::Reference,
     "QORReference",
     "QORReference",
     "QORReference",
     {"QORReference"},
     {"QORRepReference"}},
    {"OwnTypeDerivesFromItsKind",
     KelHost::Kind::Reference,
     "WheelPart",
     "QORReference",
     "QORReference",
     {"WheelPart", "QORReference"},
     {"QORInstance"}},
    {"FunctionalReferenceIsNamedItselfOverAProductEntity",
     KelHost::Kind::Reference,
     "RFLPLMFunctionalReference",
     "RFLPLMFunctionalReference",
     "QORReference",
     {"RFLPLMFunctionalReference", "QORReference"},
     {"RFLQORLogicalReference"}},
    {"LogicalRepReferenceIsARepReference",
     KelHost::Kind::RepReference,
     "RFLQORLogicalRepReference",
     "RFLQORLogicalRepReference",
     "QORRepReference",
     {"QORRepReference"},
     {"QORReference"}},
    {"ConnectionIsAnEntityOfItsOwn",
     KelHost::Kind::Reference,
     "RFLQORLogicalConnection",
     "RFLQORLogicalConnection",
     "RFLQORLogicalConnection",
     {"RFLQORLogicalConnection"},
     {"QORReference"}},
    {"RepReferenceOfItsOwnType",
     KelHost::Kind::RepReference,
     "ShapeRep",
     "QORRepReference",
     "QORRepReference",
     {"ShapeRep", "QORRepReference"},
     {"QORReference"}},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the bytes of the struct.
void PrintTo(const TypeCase& test, std::ostream* out) {
    *out << test.name;
}

class TypeNames : public KelHostTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(TypeNames, FollowTheTypeToItsNamedSuperTypeAndItsEntity) {
    const TypeCase& test = GetParam();
    KelHost::ProductBuilder builder;
    // Kinds other than RepReference are created as plain references, so a case of another kind
    // needs its own branch here.
    if (test.kind == KelHost::Kind::RepReference) {
        builder.RepReference("Object", test.type);
    } else {
        builder.Reference("Object", test.type);
    }
    Ref<KelIPLMComponent> object(KelHost::Component("Object"));

    KelString superType, entity;
    // These two services answer 1 on success, unlike the ones that return S_OK.
    EXPECT_EQ(KelPLMLifeERObjectServices::GetTypNameSuperType(object.Get(), superType), 1);
    EXPECT_EQ(KelPLMLifeERObjectServices::IsItEntiteRelation(object.Get(), entity), 1);
    EXPECT_STREQ(superType.CastToCharPtr(), test.superTypeName);
    EXPECT_STREQ(entity.CastToCharPtr(), test.entityRelationName);
    KelINoxObject_var handle(object.Get());
    for (const std::string& type : test.kindOf) {
        EXPECT_NE(KelPLMGenericServices::IsAKindOf(handle, type.c_str()), 0) << type;
    }
    for (const std::string& type : test.notKindOf) {
        EXPECT_EQ(KelPLMGenericServices::IsAKindOf(handle, type.c_str()), 0) << type;
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, TypeNames, testing::ValuesIn(kTypeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The instances are numbered per part: Bolt.1 sits in GearboxA, Bolt.2 in GearboxB and Nut.1 in
// GearboxA. Bolt therefore has one use left when either instance goes, and Nut has none, which is
// what the validation tests turn on.
class ReusableServices : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        // Gearbox A and B both use Bolt; Gearbox A alone uses Nut. Housing has a mandatory shape
        // and an optional drawing.
        KelHost::ProductBuilder()
            .Reference("GearboxA")
            .Reference("GearboxB")
            .Reference("Bolt")
            .Reference("Nut")
            .Reference("Housing")
            .RepReference("HousingShape")
            .RepReference("HousingDrawing")
            .Instance("GearboxA", "Bolt")
            .Instance("GearboxB", "Bolt")
            .Instance("GearboxA", "Nut")
            .RepInstance("Housing", "HousingShape")
            .RepInstance("Housing", "HousingDrawing")
            .Reusable("Bolt")
            .Reusable("Nut")
            .Mandatory("HousingShape")
            .Mandatory("Housing");
    }

    // Validates one object against its context. Both go into one list, so proxy 1 is the object
    // and proxy 2 the context; for a reference the caller passes the same name twice. A refusal
    // adds its text to messages, which is not cleared here, so texts add up over several calls.
    static long Validate(const std::string& name, const std::string& context,
                         KelListValKelUnicodeString& messages) {
        Owned<KelListPtrKelIPLMComponent> components;
        KelHost::AppendComponents({name, context}, components);
        KelListValKelIInstance_var proxies;
        EXPECT_EQ(KelPLMGenericServices::GetProxiesFromPLMComps(components, proxies), S_OK);
        KelListValKelString parameters;
        return KelPLMMngtBLServices::LaunchBLValidationForReusable(proxies[1], parameters, messages,
                                                                   proxies[2], 2);
    }
};

TEST_F(ReusableServices, AReusablePartTakenOutOfOneAssemblyIsRefusedWhileAnotherUsesIt) {
    KelListValKelUnicodeString messages;
    // Taking out Bolt.1 leaves Bolt.2, so the message names GearboxB, the assembly that still uses
    // the part and not the one it is taken from.
    EXPECT_EQ(Validate("Bolt.1", "GearboxA", messages), S_FALSE);
    EXPECT_EQ(Validate("Bolt.2", "GearboxB", messages), S_FALSE);
    EXPECT_EQ(Validate("Nut.1", "GearboxA", messages), S_OK) << "Nut is used nowhere else";
    EXPECT_EQ(Validate("Bolt", "Bolt", messages), S_FALSE) << "a reference is its own context";
    // Nut.1 could go because no other use remained; the reference Nut cannot, because GearboxA
    // still uses it.
    EXPECT_EQ(Validate("Nut", "Nut", messages), S_FALSE);
    EXPECT_EQ(Validate("GearboxA", "GearboxA", messages), S_OK) << "not reusable";
    // Six calls, two of them accepted without a text, leave four messages. The check is an ASSERT
    // because the lines below index the list.
    ASSERT_EQ(messages.Size(), 4);
    EXPECT_EQ(messages[1].ConvertToUtf8(), "Bolt is reused by GearboxB");
    EXPECT_EQ(messages[2].ConvertToUtf8(), "Bolt is reused by GearboxA");
    EXPECT_EQ(messages[3].ConvertToUtf8(), "Bolt is reused by GearboxA, GearboxB");
    EXPECT_EQ(messages[4].ConvertToUtf8(), "Nut is reused by GearboxA");
}

// A request that takes every use of a reusable part away with it is judged on what stays: the
// handles made in one call are the objects deleted together.
TEST_F(ReusableServices, AReusablePartIsJudgedAgainstTheUsesThatStayAfterTheRequest) {
    struct Case {
        const char* what;
        std::vector<std::string> request;  // the handles made together, validated one by one
        std::vector<long> results;
        std::vector<std::string> messages;
    };
    // With Bolt and GearboxA in the request, Bolt.1 goes along with its assembly and Bolt.2 stays,
    // so the one message names GearboxB. With Bolt.1 and Bolt, both are refused for that same use,
    // and the text is given twice, not merged.
    const std::vector<Case> cases = {
        {"the part and every use of it", {"Bolt.1", "Bolt.2", "Bolt"}, {S_OK, S_OK, S_OK}, {}},
        {"every use without the part", {"Bolt.1", "Bolt.2"}, {S_OK, S_OK}, {}},
        {"the assemblies, whose instances go with them",
         {"Bolt", "GearboxA", "GearboxB"},
         {S_OK, S_OK, S_OK},
         {}},
        {"one assembly and the part: the other use stays",
         {"Bolt", "GearboxA"},
         {S_FALSE, S_OK},
         {"Bolt is reused by GearboxB"}},
        {"the part and one use: the other use stays",
         {"Bolt.1", "Bolt"},
         {S_FALSE, S_FALSE},
         {"Bolt is reused by GearboxB", "Bolt is reused by GearboxB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owned<KelListPtrKelIPLMComponent> components, contexts, owners;
        KelHost::AppendComponents(c.request, components);
        // The contexts come back in the order of the components, so one index serves both lists.
        ASSERT_EQ(KelPLMGenericServices::GetContext(components, contexts, owners), S_OK);
        KelListValKelIInstance_var proxies, contextProxies;
        ASSERT_EQ(KelPLMGenericServices::GetProxiesFromPLMComps(components, proxies), S_OK);
        // The contexts get a call of their own, apart from the request: Bolt.1 has GearboxA as its
        // context, but a request for Bolt.1 does not delete GearboxA.
        ASSERT_EQ(KelPLMGenericServices::GetProxiesFromPLMComps(contexts, contextProxies), S_OK);
        KelListValKelUnicodeString messages;
        for (std::size_t i = 0; i < c.request.size(); ++i) {
            KelListValKelString parameters;
            // The vectors of the case count from 0 and the Kel lists from 1: results[0] belongs to
            // proxies[1].
            const int at = static_cast<int>(i) + 1;
            EXPECT_EQ(KelPLMMngtBLServices::LaunchBLValidationForReusable(
                          proxies[at], parameters, messages, contextProxies[at], 2),
                      c.results[i])
                << c.request[i];
        }
        std::vector<std::string> texts;
        for (int i = 1; i <= messages.Size(); ++i) texts.push_back(messages[i].ConvertToUtf8());
        // Comparing the whole list also catches a text given by an accepted object and texts in
        // the wrong order.
        EXPECT_EQ(texts, c.messages);
    }
}

// SetUp marks Housing as mandatory too, yet 0 is expected for it, because it is a part and not a
// representation reference. HousingDrawing is the right kind but was never marked.
TEST_F(ReusableServices, OnlyARepresentationReferenceIsMandatory) {
    struct {
        const char* name;
        unsigned char mandatory;
    } cases[] = {{"HousingShape", 1}, {"HousingDrawing", 0}, {"Housing", 0}};
    for (const auto& test : cases) {
        KelIPLMComponent* component = KelHost::Component(test.name);
        // 7 is neither answer, so a call that leaves the flag unwritten fails the comparison.
        unsigned char mandatory = 7;
        KelPLMRepCharacteristicServices::IsMandatory(component, mandatory);
        EXPECT_EQ(mandatory, test.mandatory) << test.name;
        // Component hands over a reference that is held here by a raw pointer, so it is released
        // by hand. The check above is an EXPECT, which lets a failing case still get here.
        component->Release();
    }
}

TEST_F(ReusableServices, ARepresentationReferenceIsOwnedByThePartItBelongsTo) {
    Owned<KelListPtrKelIPLMComponent> components, contexts, owners;
    // The representation and its instance are both asked about, since both must lead to Housing.
    // Bolt.1 is the contrast: a product instance has a context, GearboxA, but a null owner.
    KelHost::AppendComponents({"HousingShape", "HousingShape.1", "Bolt.1"}, components);
    ASSERT_EQ(KelPLMGenericServices::GetContext(components, contexts, owners), S_OK);
    EXPECT_EQ(Names(contexts), (std::vector<std::string>{"Housing", "Housing", "GearboxA"}));
    EXPECT_EQ(Names(owners), (std::vector<std::string>{"Housing", "Housing", "<null>"}));
}

}  // namespace
