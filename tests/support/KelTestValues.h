// SPDX-License-Identifier: Apache-2.0
// The platform's value lists as standard vectors and back, so that a test compares a list the
// services filled with the values it expects, and builds an input list from a literal.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "KelCollections.h"
#include "KelStrings.h"

// The UTF-8 text of each entry, in order.
inline std::vector<std::string> Texts(const KelListValKelUnicodeString& list) {
    std::vector<std::string> texts;
    for (int i = 1; i <= list.Size(); ++i) texts.push_back(list[i].ConvertToUtf8());
    return texts;
}

// The entries of an integer list, in order.
inline std::vector<int> Values(const KelRawCollint& list) {
    std::vector<int> values;
    for (int i = 1; i <= list.Size(); ++i) values.push_back(list[i]);
    return values;
}

// An integer list holding `values`, in order.
inline KelRawCollint Ints(std::initializer_list<int> values) {
    KelRawCollint list;
    for (int value : values) list.Append(value);
    return list;
}
