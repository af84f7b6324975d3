// SPDX-License-Identifier: Apache-2.0
// The reference-count ledger: every reference-counted object the host makes, its count, and what
// went wrong with the counts.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HostCore.h"

namespace kelhost {

LedgerObject::LedgerObject(std::string_view description)
    : description_(std::make_unique_for_overwrite<char[]>(description.size() + 1)) {
    description.copy(description_.get(), description.size());
    description_[description.size()] = '\0';
    State().objects.push_back(this);
}

LedgerObject::LedgerObject() {
    State().objects.push_back(this);
}

LedgerObject::~LedgerObject() = default;

// ---- Arena -------------------------------------------------------------------------------------

namespace {

// A block of the arena: this header, then the objects' slots from the first aligned address.
// Each slot keeps, after its object, the address of its block, so that freeing an object finds
// its block without a lookup.
struct ArenaBlock {
    std::size_t live = 0;  // objects allocated in it and not yet freed
    bool filling = true;   // new objects go to it
};

struct Arena {
    ArenaBlock* current = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::size_t nextBlockBytes = 0;
};

// A session's first block is small, so that a session of a few objects costs little; each next
// one twice the size, up to the largest.
constexpr std::size_t kFirstBlockBytes = std::size_t{16} << 10;
constexpr std::size_t kLargestBlockBytes = std::size_t{2} << 20;

// Plain data, so that it is there for as long as any object is: the last ones are freed by the
// state's destructor at the process's exit.
constinit Arena arena;

std::size_t SlotBytes(std::size_t size) {
    return (size + sizeof(ArenaBlock*) + kArenaSlotAlignment - 1) & ~(kArenaSlotAlignment - 1);
}

void ReleaseBlock(ArenaBlock* block) {
    block->~ArenaBlock();
    ::operator delete(static_cast<void*>(block));
}

void StartBlock(std::size_t slot) {
    CloseArenaBlock();
    std::size_t bytes = arena.nextBlockBytes == 0 ? kFirstBlockBytes : arena.nextBlockBytes;
    arena.nextBlockBytes = std::min(bytes * 2, kLargestBlockBytes);
    bytes = std::max(bytes, sizeof(ArenaBlock) + kArenaSlotAlignment + slot);
    char* memory = static_cast<char*>(::operator new(bytes));
    arena.current = new (memory) ArenaBlock();
    const auto first = (reinterpret_cast<std::uintptr_t>(memory) + sizeof(ArenaBlock) +
                        kArenaSlotAlignment - 1) &
                       ~std::uintptr_t{kArenaSlotAlignment - 1};
    arena.next = memory + (first - reinterpret_cast<std::uintptr_t>(memory));
    arena.end = memory + bytes;
}

}  // namespace

void* ArenaAllocate(std::size_t size) {
    const std::size_t slot = SlotBytes(size);
    if (static_cast<std::size_t>(arena.end - arena.next) < slot) StartBlock(slot);
    char* object = arena.next;
    arena.next += slot;
    ++arena.current->live;
    std::memcpy(object + size, &arena.current, sizeof(ArenaBlock*));
    return object;
}

void ArenaFree(void* object, std::size_t size) noexcept {
    if (!object) return;
    ArenaBlock* block = nullptr;
    std::memcpy(&block, static_cast<char*>(object) + size, sizeof(ArenaBlock*));
    if (--block->live == 0 && !block->filling) ReleaseBlock(block);
}

void CloseArenaBlock() {
    ArenaBlock* block = arena.current;
    arena = Arena{nullptr, nullptr, nullptr, arena.nextBlockBytes};
    if (!block) return;
    block->filling = false;
    if (block->live == 0) ReleaseBlock(block);
}

bool LedgerObject::RecordUnusable() const {
    RecordViolation((detached_ ? "use after its session ended: " : "use after release: ") +
                    std::string(Description()));
    return false;
}

unsigned long LedgerObject::RefuseReference() const {
    RecordUnusable();
    return 0;
}

unsigned long LedgerObject::GiveBackReferenceSlowly() {
    if (detached_) {
        // Counted, so that the object is known to be out of everyone's hands, but nothing else
        // happens: what it holds belonged to the ended session.
        RecordViolation("release after its session ended: " + std::string(Description()));
        if (count_ > 0) --count_;
        return static_cast<unsigned long>(count_);
    }
    // The session's own references are never given back by others.
    if (count_ <= sessionHolds_) {
        RecordViolation("release below zero: " + std::string(Description()));
        return 0;
    }
    DropReference();
    return static_cast<unsigned long>(count_ - sessionHolds_);
}

void LedgerObject::HoldForSession() {
    if (count_ == 0) return;
    ++count_;
    ++sessionHolds_;
}

void LedgerObject::DropSessionHold() {
    if (sessionHolds_ == 0) return;
    --sessionHolds_;
    if (detached_) return;
    DropReference();
}

void LedgerObject::DropReference() {
    if (--count_ > 0) return;
    quick_ |= kUnusable;
    LastReferenceGone();
}

LedgerObject* FindLedgerObject(const KelBaseUnknown* object) {
    // Every object the host makes is a LedgerObject beside its interface; a foreign one is not.
    auto* entry = dynamic_cast<const LedgerObject*>(object);
    if (!entry || entry->Detached()) return nullptr;
    return const_cast<LedgerObject*>(entry);
}

std::uint32_t PlmIdKey(const std::string& plmId) {
    auto& keys = State().plmIdKeys;
    return keys.try_emplace(plmId, static_cast<std::uint32_t>(keys.size())).first->second;
}

void RecordViolation(std::string text) {
    State().violations.push_back(std::move(text));
}

void RegisterPlain(const void* object, std::string description) {
    HostState& state = State();
    state.plain[object] = PlainEntry{++state.plainOrder, std::move(description)};
}

void UnregisterPlain(const void* object) {
    State().plain.erase(object);
}

void RetireLedger() {
    HostState& state = State();
    for (LedgerObject* object : state.objects) {
        object->Detach();
        // An object someone may still hold is never freed: a late call on it answers a failure
        // and is recorded. One whose last reference is gone is freed with the next session.
        (object->Dead() ? state.graveyard : state.retained).push_back(object);
    }
    state.objects.clear();
    // The next session's objects go to blocks of their own, which start small again.
    CloseArenaBlock();
    arena.nextBlockBytes = 0;
    // Only objects of the session compare their keys: the detached ones are unusable.
    state.plmIdKeys.clear();
    state.borrowed.clear();
    state.lastError = nullptr;
    state.violations.clear();
    state.plain.clear();
    ForgetParameterArrays();
}

void FreeGraveyard() {
    HostState& state = State();
    for (LedgerObject* object : state.graveyard) delete object;
    state.graveyard.clear();
}

HostState::~HostState() {
    for (LedgerObject* object : objects) delete object;
    for (LedgerObject* object : graveyard) delete object;
    for (LedgerObject* object : retained) delete object;
}

}  // namespace kelhost

namespace KelHost {

int RefCount(KelBaseUnknown* object) {
    const kelhost::LedgerObject* entry = kelhost::FindLedgerObject(object);
    if (!entry || entry->Dead()) return 0;
    return entry->OutsideCount();
}

std::vector<std::string> AliveObjects() {
    std::vector<std::string> alive;
    for (const kelhost::LedgerObject* object : kelhost::State().objects) {
        if (object->OutsideCount() > 0) {
            alive.push_back(std::string(object->Description()) + " (" +
                            std::to_string(object->OutsideCount()) + ")");
        }
    }
    return alive;
}

std::vector<std::string> AlivePlainObjects() {
    std::map<std::uint64_t, std::string> ordered;
    for (const auto& entry : kelhost::State().plain) {
        ordered.emplace(entry.second.order, entry.second.description);
    }
    std::vector<std::string> alive;
    for (auto& entry : ordered) alive.push_back(entry.second);
    return alive;
}

std::vector<std::string> LedgerViolations() {
    return kelhost::State().violations;
}

}  // namespace KelHost
