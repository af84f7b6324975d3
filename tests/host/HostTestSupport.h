// SPDX-License-Identifier: Apache-2.0
// Small holders for the host's own tests: each gives back what it holds when the test ends, so
// that the ledger check of KelHostTest sees only what the host got wrong.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "KelHostTest.h"

// Owns one reference on a platform object.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* pointer) : pointer_(pointer) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    // The slot for an out-pointer; what was held is given back first.
    T*& Out() {
        Reset();
        return pointer_;
    }
    void Reset() {
        if (T* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
    }
    // Forgets the pointer without giving anything back (the test gave it back itself).
    void Forget() { pointer_ = nullptr; }
    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// A pointer list that owns one reference per non-null entry.
template <class List>
class Owned : public List {
public:
    Owned() = default;
    ~Owned() override { KelHost::ReleaseAll(*this); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The identificator of the object named `name` (display name or PLM id), one reference.
inline KelIAdpPLMIdentificator* IdentificatorOf(const std::string& name) {
    KelIPLMComponent* component = KelHost::Component(name);
    if (!component) return nullptr;
    KelIAdpPLMIdentificator* identificator = nullptr;
    component->GetAdpIdentificator(identificator);
    component->Release();
    return identificator;
}

class Identificators : public Owned<KelListPtrKelIAdpPLMIdentificator> {
public:
    Identificators(std::initializer_list<std::string> names) {
        for (const std::string& name : names)
            Append(name.empty() ? nullptr : IdentificatorOf(name));
    }
};

// The UTF-8 texts of a NLS parameter array.
inline std::vector<std::string> Texts(const KelUnicodeString* array, int count) {
    std::vector<std::string> texts;
    for (int i = 0; array && i < count; ++i) texts.push_back(array[i].ConvertToUtf8());
    return texts;
}
