// SPDX-License-Identifier: Apache-2.0
// Errors with planned message parameters, reporters filled with them, and the read-back of the
// parameter groups a cell's error received, for the error-conversion tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KelHost/KelHost.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

// The four counts GetNLSParametersArray gives with all parts: whole message, parts 1 to 3.
struct Counts {
    int whole = 0, part1 = 0, part2 = 0, part3 = 0;
};

// An error of key `key` whose parameter array is `array` and whose counts are `counts`, exactly
// as a platform may give them (the array is padded with "" where a count reaches beyond it).
inline KelHost::FaultError PlannedError(const std::string& key, std::vector<std::string> array,
                                        Counts counts) {
    KelHost::FaultError error;
    error.catalog = "KelConversionTest";
    error.key = key;
    error.severity = 3;
    error.part1 = std::move(array);
    error.wholeCount = counts.whole;
    error.part1Count = counts.part1;
    error.part2Count = counts.part2;
    error.part3Count = counts.part3;
    return error;
}

// An error with one parameter in each part, named after the key: "<key>.1" and so on.
inline KelHost::FaultError SimpleError(const std::string& key) {
    return PlannedError(key, {key + ".1", key + ".2", key + ".3"}, {3, 1, 1, 1});
}

// An error whose GetNLSParametersArray gives no array at all.
inline KelHost::FaultError ErrorWithoutParameters(const std::string& key) {
    KelHost::FaultError error = SimpleError(key);
    error.noParameters = true;
    return error;
}

// A platform error for the test, with one reference that it gives back at the end.
class TestError {
public:
    explicit TestError(const KelHost::FaultError& planned)
        : error_(KelHost::NewPlannedError(planned)) {}
    ~TestError() { error_->Release(); }
    TestError(const TestError&) = delete;
    TestError& operator=(const TestError&) = delete;
    KelError* Get() const { return error_; }

private:
    KelError* error_;
};

// The parameter groups of a cell, as read back from its error; an empty group was never set.
struct Groups {
    std::vector<std::string> whole, part1, part2, part3;
    bool operator==(const Groups& other) const {
        return whole == other.whole && part1 == other.part1 && part2 == other.part2 &&
               part3 == other.part3;
    }
};

inline Groups GroupsOf(const KelHost::CellInfo& cell) {
    return {cell.whole, cell.part1, cell.part2, cell.part3};
}

inline void PrintTo(const Groups& groups, std::ostream* out) {
    auto print = [&](const char* name, const std::vector<std::string>& texts) {
        *out << name << "{";
        for (const auto& text : texts) *out << " " << text;
        *out << " } ";
    };
    print("whole", groups.whole);
    print("part1", groups.part1);
    print("part2", groups.part2);
    print("part3", groups.part3);
}

// How often each of the four setters was called in this session.
inline std::vector<long long> SetterCalls() {
    return {KelHost::CallCount("KelError::SetNLSParameters"),
            KelHost::CallCount("KelError::SetNLSPart1Parameters"),
            KelHost::CallCount("KelError::SetNLSPart2Parameters"),
            KelHost::CallCount("KelError::SetNLSPart3Parameters")};
}

// Adds one entry per planned error to `reporter`, named after its key.
inline void AddEntries(KelHost::Reporter& reporter,
                       const std::vector<KelHost::FaultError>& errors) {
    for (const KelHost::FaultError& planned : errors) {
        TestError error(planned);
        KelIReporterInfo* entry = nullptr;
        reporter.AddInfo(entry, KelUnicodeString(planned.key.c_str()), error.Get());
        if (entry) entry->Release();
    }
}

// Adds an entry without error.
inline void AddEntryWithoutError(KelHost::Reporter& reporter) {
    KelIReporterInfo* entry = nullptr;
    reporter.AddInfo(entry, KelUnicodeString("no error"), nullptr);
    if (entry) entry->Release();
}

// The keys of a monitor's cells, "<object>:<key>" each.
inline std::vector<std::string> CellKeys(const Monitor& monitor) {
    std::vector<std::string> keys;
    for (const auto& cell : monitor.Cells()) keys.push_back(cell.object + ":" + cell.key);
    return keys;
}
