// SPDX-License-Identifier: Apache-2.0
// The service frame: result codes, the empty class's assignments, the marker, and the two
// conversions between components and adapter identificators.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

// Pins down the small fixed surface of the delete services: the values of the result codes,
// assignment, the marker function called directly and through the dynamic loader, the two list
// conversions and the version text. The conversion tests share a fixture that adds the references
// A, B and C after the base set-up; they plan faults to make single steps fail and read reference
// counts to see who owns what. The version test compares the macros with the project's version
// and, where git finds a repository, asks it about the commit named.
TEST(ResultCodes, FailuresAreNegativeThirtyTwoBitValuesWhateverTheWidthOfLong) {
    static_assert(E_FAIL < 0 && E_INVALIDARG < 0, "failure codes must be negative");
    // The 32-bit constant is widened with its sign, so this holds where long has 64 bits; the
    // literal 0x80004005 would be positive there.
    EXPECT_EQ(E_FAIL, static_cast<long>(INT32_C(-2147467259)));        // 0x80004005
    EXPECT_EQ(E_INVALIDARG, static_cast<long>(INT32_C(-2147024809)));  // 0x80070057
    // The cast keeps the low 32 bits: 2^32 - 2147467259 = 2147500037, which is 0x80004005.
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(S_OK, 0L);
    EXPECT_EQ(S_FALSE, 1L);
    EXPECT_EQ(KEL_S_DELETED_AFTER_RETRY, 996L);
    EXPECT_GE(KEL_S_DELETED_AFTER_RETRY, 0L) << "a deletion after a retry is a success";
}

TEST(ServiceFrame, AssignmentsReturnTheLeftHandObject) {
    KelPLMDeleteServices left;
    KelPLMDeleteServices right;
    EXPECT_EQ(&(left = right), &left);
    EXPECT_EQ(&(left = KelPLMDeleteServices()), &left);
}

TEST(ServiceFrame, MarkerReturnsOne) {
    EXPECT_EQ(MORVANE_ZUL2_INTERNAL_Tarnwick(), 1);
}

#if !defined(_WIN32)
TEST(ServiceFrame, MarkerIsFoundUnmangledInTheLoadedLibrary) {
    void* library = dlopen(KEL_DELETE_SERVICES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Marker = int (*)();
    // dlsym looks for exactly this string, so a function exported under a mangled C++ name would
    // give null.
    auto marker = reinterpret_cast<Marker>(dlsym(library, "MORVANE_ZUL2_INTERNAL_Tarnwick"));
    ASSERT_NE(marker, nullptr) << dlerror();
    EXPECT_EQ(marker(), 1);
    // Closed last, because marker points into the library's code.
    dlclose(library);
}
#endif

class Conversions : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder().Reference("A").Reference("B").Reference("C");
    }
};

TEST_F(Conversions, ComponentsWithoutIdentificatorLeaveNoEntryAndResultsAreAppended) {
    Components components{"A"};
    components.AddNull();
    components.Add({"B"});
    // The null entry makes no GetAdpID call, so A is call 1 and B is call 2. C's identificator
    // below comes from another operation and does not move the count.
    KelHost::Fault("KelQORNavPLMServices::GetAdpID").OnCall(2).NullOut();  // B has none

    Received<KelListPtrKelIAdpPLMIdentificator> identificators;
    Components earlier{"C"};
    KelIAdpPLMIdentificator* earlierIdentificator = nullptr;
    earlier[1]->GetAdpIdentificator(earlierIdentificator);
    identificators.Append(earlierIdentificator);

    EXPECT_EQ(
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(components, identificators),
        S_OK);
    EXPECT_EQ(Names(identificators), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(KelHost::RefCount(identificators[2]), 1);
    EXPECT_EQ(Names(components), (std::vector<std::string>{"A", "<null>", "B"}));
    // The 1 is the list's own reference: the conversion leaves none behind on its inputs.
    EXPECT_EQ(KelHost::RefCount(components[1]), 1);
    EXPECT_EQ(KelHost::RefCount(components[3]), 1);
}

TEST_F(Conversions, EachComponentMadeCarriesExactlyOneReferenceForTheCaller) {
    Components held{"A"};  // the test already holds A: the session gives the same object back
    Received<KelListPtrKelIAdpPLMIdentificator> identificators;
    {
        // The scope ends before the way back, so by then nothing holds a component of B and a new
        // one has to be made.
        Components source{"A", "B"};
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(source, identificators);
    }
    identificators.Append(nullptr);

    Received<KelListPtrKelIPLMComponent> components;
    EXPECT_EQ(
        KelPLMDeleteServices::GetPLMComponentsFromAdpIdenticicators(identificators, components),
        S_OK);
    ASSERT_EQ(Names(components), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(components[1], held[1]);
    // One reference is held's and one the output list's; B has only the latter.
    EXPECT_EQ(KelHost::RefCount(components[1]), 2);
    EXPECT_EQ(KelHost::RefCount(components[2]), 1);
    EXPECT_EQ(KelHost::RefCount(identificators[1]), 1) << "input entries keep their references";
    EXPECT_EQ(identificators.Size(), 3) << "the caller's list is left as it was";
}

TEST_F(Conversions, IdentificatorsThatGiveNoComponentLeaveTheOutputAsItWas) {
    Received<KelListPtrKelIAdpPLMIdentificator> identificators;
    {
        Components source{"A", "B"};
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(source, identificators);
    }
    // Without OnCall the fault meets each call, so neither A nor B gives a component, and the
    // conversion still answers S_OK.
    KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(identificator)").Fail(E_FAIL);
    Received<KelListPtrKelIPLMComponent> components;
    // An entry put in beforehand tells a list left alone from one that was emptied.
    components.Append(KelHost::Component("C"));

    EXPECT_EQ(
        KelPLMDeleteServices::GetPLMComponentsFromAdpIdenticicators(identificators, components),
        S_OK);
    EXPECT_EQ(Names(components), (std::vector<std::string>{"C"}));
}

// The version macros are the project's version, and the library reports the version it was
// built as: the project's version, then the commit for a build that is not a release's.
TEST(ServiceFrame, VersionIsTheProjectsAndNamesTheCommitBuilt) {
    const std::string macros = std::to_string(KEL_DELETE_SERVICES_VERSION_MAJOR) + "." +
                               std::to_string(KEL_DELETE_SERVICES_VERSION_MINOR) + "." +
                               std::to_string(KEL_DELETE_SERVICES_VERSION_PATCH);
    EXPECT_EQ(macros, KEL_TEST_PROJECT_VERSION);
    // Version 1.2.3 packs to 10203; a minor or patch number of 100 would spill into the next
    // field.
    EXPECT_EQ(KEL_DELETE_SERVICES_VERSION, KEL_DELETE_SERVICES_VERSION_MAJOR * 10000 +
                                               KEL_DELETE_SERVICES_VERSION_MINOR * 100 +
                                               KEL_DELETE_SERVICES_VERSION_PATCH);
    const std::string version = KelPLMDeleteServices::GetVersion();
    ASSERT_EQ(version.substr(0, macros.size()), macros) << version;
#if !defined(_WIN32)
    // Asked of git itself: is the source tree a repository, and is the commit named one of it?
    const std::string git = std::string("git -C '") + KEL_TEST_SOURCE_DIR + "' ";
    if (std::system((git + "rev-parse --show-toplevel >/dev/null 2>&1").c_str()) != 0) {
        EXPECT_EQ(version, macros) << "built without git: the plain version";
        return;
    }
    const std::string::size_type hash = version.find('g', macros.size());
    ASSERT_TRUE(version.size() > macros.size() && version[macros.size()] == '+' &&
                hash != std::string::npos)
        << "a build from a repository names its commit: " << version;
    const std::string commit = version.substr(hash + 1);
    // The exit status is 0 only if the object exists, and ^{commit} rejects the hash of a file or
    // a tree.
    EXPECT_EQ(std::system((git + "cat-file -e " + commit + "^{commit} 2>/dev/null").c_str()), 0)
        << commit << " is not a commit of the repository";
    // With a release tag, the count is of the commits since it.
    const std::string tag = "v" + macros;
    if (std::system((git + "rev-parse -q --verify refs/tags/" + tag + " >/dev/null").c_str()) == 0) {
        // In a text like 1.2.3+4.gabc, macros.size() is 5 and hash is 8, so 8 - 5 - 2 = 1
        // character is taken from index 6: the count, without the separator before the g.
        const std::string count = version.substr(macros.size() + 1, hash - macros.size() - 2);
        FILE* pipe = popen((git + "rev-list --count " + tag + ".." + commit).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char text[32] = {};
        const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
        pclose(pipe);
        ASSERT_TRUE(read);
        // stoi stops at the newline that fgets keeps, so only the digits are compared.
        EXPECT_EQ(count, std::to_string(std::stoi(text))) << version;
    }
#endif
}
