// SPDX-License-Identifier: Apache-2.0
// An index of the PLM ids of a block of objects read at once: the position of each id's object,
// in one array of slots (open addressing, linear probing). A lookup reads a slot or two and the
// one object it names; a map of strings would first walk to a node of its own, allocated apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KelHost/KelHost.h"

namespace kelhost {

class PlmIdIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Whether a block of `count` objects can be indexed (positions are kept in 32 bits).
    static bool Fits(std::size_t count) { return count < 0x7fffffffu; }

    // Indexes every object of `objects` (Fits their number): an id held twice is that of its
    // last object. False when some id is.
    bool Build(const std::vector<KelHost::ObjectInfo>& objects) {
        bool distinct = true;
        std::size_t capacity = 16;
        while (capacity < objects.size() * 2) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (std::size_t at = 0; at < objects.size(); ++at) {
            const std::string& plmId = objects[at].plmId;
            const std::uint64_t hash = Hash(plmId);
            const auto check = static_cast<std::uint32_t>(hash >> 32);
            for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
                Slot& slot = slots_[i];
                if (slot.position == 0) {
                    slot = {static_cast<std::uint32_t>(at + 1), check};
                    break;
                }
                if (slot.check == check && objects[slot.position - 1].plmId == plmId) {
                    slot.position = static_cast<std::uint32_t>(at + 1);
                    distinct = false;
                    break;
                }
            }
        }
        return distinct;
    }

    // Forgets every id (the slots stay allocated for the next Build).
    void Clear() { slots_.clear(); }

    // The position in `objects` (those indexed) of the object of `plmId`, or kNone.
    std::size_t Find(const std::vector<KelHost::ObjectInfo>& objects,
                     std::string_view plmId) const {
        if (slots_.empty()) return kNone;
        const std::uint64_t hash = Hash(plmId);
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.position == 0) return kNone;
            if (slot.check == check && objects[slot.position - 1].plmId == plmId) {
                return slot.position - 1;
            }
        }
    }

private:
    // A slot: the position of its object plus one (0: empty), and more bits of the id's hash,
    // so that most slots of other ids are passed without reading their object.
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t check = 0;
    };

    // The low bits choose the slot, the high ones are the check (none where a hash is 32 bits).
    static std::uint64_t Hash(std::string_view plmId) {
        return static_cast<std::uint64_t>(std::hash<std::string_view>()(plmId));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace kelhost
