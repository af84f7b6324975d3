// SPDX-License-Identifier: Apache-2.0
// The data layouts of the platform's contract that the library reads through inline code or
// makes on its own stack, as the README's "Writing a platform" states them. A platform's library
// must be built with exactly these; a change here is a change of the contract for every platform.

#include <string>
#include <type_traits>
#include <vector>

#include "KelPlatform.h"

namespace {

// A class with a virtual destructor and one vector: the vtable pointer, then the vector.
struct VirtualWithVector {
    virtual ~VirtualWithVector();
    std::vector<void*> items;
};

}  // namespace

static_assert(sizeof(KelRawCollPV) == sizeof(VirtualWithVector), "KelRawCollPV: vtable + vector");
static_assert(std::is_polymorphic<KelRawCollPV>::value, "KelRawCollPV has a vtable");
static_assert(sizeof(KelListPtrKelIPLMComponent) == sizeof(KelRawCollPV),
              "the typed pointer lists add nothing");
static_assert(sizeof(KelListPtrKelError) == sizeof(KelRawCollPV),
              "the typed pointer lists add nothing");
static_assert(sizeof(KelListValKelString) == sizeof(std::vector<KelString>),
              "a value list is one vector");
static_assert(sizeof(KelListValKelIInstance_var) == sizeof(std::vector<KelIInstance_var>),
              "a value list is one vector");
static_assert(sizeof(KelRawCollint) == sizeof(std::vector<int>), "KelRawCollint: one vector");
static_assert(sizeof(KelString) == sizeof(std::string), "KelString: one std::string");
static_assert(sizeof(KelUnicodeString) == sizeof(std::wstring), "KelUnicodeString: std::wstring");
static_assert(sizeof(KelPLMID) == sizeof(std::string), "KelPLMID: one std::string");
static_assert(sizeof(KelUuid) == 16, "KelUuid: 16 bytes");
static_assert(sizeof(KelAdpAttributeSet) == sizeof(void*), "KelAdpAttributeSet: one pointer");
static_assert(sizeof(KelIInstance_var) == sizeof(void*), "KelIInstance_var: one pointer");
static_assert(sizeof(KelINoxObject_var) == sizeof(void*), "KelINoxObject_var: one pointer");
static_assert(sizeof(KelPLMExtendedNavigationUnlocker) ==
                  sizeof(KelPLMExtendedNavigationUnlockerMode),
              "KelPLMExtendedNavigationUnlocker: its mode");
static_assert(std::has_virtual_destructor<KelAdpResultIterator>::value &&
                  std::has_virtual_destructor<KelAdpQueryResult>::value,
              "the library deletes iterators and rows through their virtual destructors");
