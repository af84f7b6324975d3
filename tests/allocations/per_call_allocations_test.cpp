// SPDX-License-Identifier: Apache-2.0
// The host calls that the services make once per pair of objects (the naming of query rows, the
// exclusion of refused references) allocate nothing: a row hands out its identificator and its
// attribute set with a count, a comparison reads what the objects hold, and the call trace has a
// fixed size. This executable counts every allocation of the process for that.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "../host/HostTestSupport.h"

namespace {

long long allocations = 0;

void* Allocate(std::size_t size) {
    ++allocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}

// Over-aligned blocks come from malloc too (not every C library has aligned_alloc): the block
// handed out is aligned inside a larger one, whose address is kept just before it.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    void* raw = std::malloc(size + align + sizeof(void*));
    if (!raw) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    auto* block = reinterpret_cast<void**>((start + align - 1) / align * align);
    block[-1] = raw;
    return block;
}

void FreeAligned(void* block) {
    if (block) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}

namespace {

class PerCallAllocations : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Frame")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Frame")
            .LockedBy("Frame", "bob");
    }
};

TEST_F(PerCallAllocations, NamingAndExclusionCallsAllocateNothing) {
    Identificators asked{"Bike", "Wheel", "Frame"};
    Identificators refused{"Frame", "Wheel"};
    KelListPtrKelAdpQueryResult rows;
    ASSERT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(asked, rows, nullptr), S_OK);
    ASSERT_EQ(rows.Size(), 3);
    KelAdpQueryResult* row = rows[2];
    long long matches = 0;

    const struct {
        const char* what;
        std::function<void()> call;
    } table[] = {
        {"GetIdentificator of a row, and Release",
         [&] {
             KelIAdpPLMIdentificator* identificator = nullptr;
             row->GetIdentificator(identificator);
             identificator->Release();
         }},
        {"GetAttributeSet of a row, the set dropped",
         [&] {
             KelAdpAttributeSet attributes;
             row->GetAttributeSet(attributes);
         }},
        {"a whole naming pair, as GetObjectNames visits it",
         [&] {
             KelIAdpPLMIdentificator* identificator = nullptr;
             row->GetIdentificator(identificator);
             KelAdpAttributeSet attributes;
             row->GetAttributeSet(attributes);
             for (int j = 1; j <= asked.Size(); ++j) {
                 unsigned char equal = 0;
                 identificator->IsEqual(asked[j], equal);
                 matches += equal;
             }
             identificator->Release();
         }},
        {"IsEqual over refused and references, as RunDelete's exclusion asks it",
         [&] {
             for (int i = 1; i <= asked.Size(); ++i) {
                 for (int k = 1; k <= refused.Size(); ++k) {
                     unsigned char equal = 0;
                     refused[k]->IsEqual(asked[i], equal);
                     matches += equal;
                 }
             }
         }},
        {"AddRef and Release of an identificator",
         [&] {
             asked[1]->AddRef();
             asked[1]->Release();
         }},
    };
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.what);
        entry.call();  // the first call of an operation may set up what the later ones use
        const long long before = allocations;
        for (int i = 0; i < 1000; ++i) entry.call();
        EXPECT_EQ(allocations - before, 0);
    }
    // The calls did their work: the row (Wheel) matched once a pair, and the two refused
    // identificators each matched their reference once a round.
    EXPECT_EQ(matches, 1001 + 2 * 1001);
    for (int r = 1; r <= rows.Size(); ++r) delete rows[r];
}

}  // namespace
