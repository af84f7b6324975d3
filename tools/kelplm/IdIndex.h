// SPDX-License-Identifier: Apache-2.0
// The structure's objects by a text of theirs (the PLM id, the display name): the position of
// each text's first object, in one array of slots (open addressing, linear probing). A lookup
// reads a slot or two and the one object it names; a map of strings would first walk to a node of
// its own, allocated apart. Every command that names objects looks each of them up, and an
// account of a large deletion every object removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KelHost/KelHost.h"

namespace kelplm {

template <std::string KelHost::ObjectInfo::*Key>
class FieldIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Makes room for `count` objects, and forgets every one indexed before.
    void Reset(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // Indexes the object at position `at` of `objects` (at most as many as Reset made room for):
    // kNone, or the position of the first object indexed with the same text, which stays the
    // one the text finds.
    std::size_t Insert(const std::vector<KelHost::ObjectInfo>& objects, std::size_t at) {
        const std::string& text = objects[at].*Key;
        const std::uint64_t hash = Hash(text);
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.position == 0) {
                slot = {at + 1, check};
                return kNone;
            }
            if (slot.check == check && objects[slot.position - 1].*Key == text) {
                return slot.position - 1;
            }
        }
    }

    // Indexes every object of `objects`.
    void Build(const std::vector<KelHost::ObjectInfo>& objects) {
        Reset(objects.size());
        for (std::size_t at = 0; at < objects.size(); ++at) Insert(objects, at);
    }

    // The position in `objects` (those indexed) of the first object of that text, or kNone.
    std::size_t Find(const std::vector<KelHost::ObjectInfo>& objects, std::string_view text) const {
        if (slots_.empty()) return kNone;
        const std::uint64_t hash = Hash(text);
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.position == 0) return kNone;
            if (slot.check == check && objects[slot.position - 1].*Key == text) {
                return slot.position - 1;
            }
        }
    }

private:
    // A slot: the position of its object plus one (0: empty), and more bits of the text's hash,
    // so that most slots of other texts are passed without reading their object.
    struct Slot {
        std::size_t position = 0;
        std::uint32_t check = 0;
    };

    // The low bits choose the slot, the high ones are the check (none where a hash is 32 bits).
    static std::uint64_t Hash(std::string_view text) {
        return static_cast<std::uint64_t>(std::hash<std::string_view>()(text));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

using IdIndex = FieldIndex<&KelHost::ObjectInfo::plmId>;

}  // namespace kelplm
