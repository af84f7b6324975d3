// SPDX-License-Identifier: Apache-2.0
// Lists and holders for tests: each gives back the references it holds when the test ends, so
// that the ledger check at the end of every test sees only what the services got wrong.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"
#include "KelRef.h"

// Components of the session, named by display name, one reference each for the test.
class Components : public KelListPtrKelIPLMComponent {
public:
    Components() = default;
    Components(std::initializer_list<std::string> names) { Add(names); }
    explicit Components(const std::vector<std::string>& names) {
        KelHost::AppendComponents(names, *this);
    }
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;
    ~Components() override { KelHost::ReleaseAll(*this); }

    void Add(std::initializer_list<std::string> names) {
        KelHost::AppendComponents(std::vector<std::string>(names), *this);
    }
    // A null entry.
    void AddNull() { Append(nullptr); }
    // Each named component in order, a null entry for each "".
    void AddOrNull(const std::vector<std::string>& names) {
        for (const std::string& name : names) name.empty() ? AddNull() : Add({name});
    }

    // The first entry whose display name is `name`; null when there is none.
    KelIPLMComponent* Named(const std::string& name) const {
        for (int i = 1; i <= Size(); ++i) {
            if (KelHost::NameOf((*this)[i]) == name) return (*this)[i];
        }
        return nullptr;
    }
};

// An output list of the services: it owns what the services put into it.
template <class List>
class Received : public List {
public:
    Received() = default;
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
    ~Received() override { KelHost::ReleaseAll(*this); }
};

// A caller's error monitor.
class Monitor {
public:
    Monitor() : monitor_(KelHost::NewMonitor()) {}
    ~Monitor() {
        if (monitor_) monitor_->Release();
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    KelIAdpErrorMonitor*& Pointer() { return monitor_; }
    std::vector<KelHost::CellInfo> Cells() const { return KelHost::Cells(monitor_); }
    std::vector<std::string> CellObjects() const {
        std::vector<std::string> objects;
        for (const auto& cell : Cells()) objects.push_back(cell.object);
        return objects;
    }

private:
    KelIAdpErrorMonitor* monitor_;
};
