// SPDX-License-Identifier: Apache-2.0
// Value types: 1-based lists and their index fault, narrow and wide strings, UUIDs, PLM ids.

#include <gtest/gtest.h>

#include <ostream>

#include "KelPlatform.h"

namespace {

// One row of the conversion table. `output` differs from `input` only where the input is malformed
// UTF-8: each bad sequence comes back as the three bytes EF BF BD, and that replacement counts as
// one character in `length`.
struct Utf8Case {
    const char* name;
    const char* input;
    const char* output;  // what ConvertToUtf8 gives back
    int length;          // in characters
};

// The four-byte row splits its literals before "b" because a hex escape takes in every hex digit
// that follows, so \x9Eb would be read as one escape. Its length is 3: the four-byte sequence
// counts as one character.
const Utf8Case kUtf8Cases[] = {
    {"Empty", "", "", 0},
    {"Ascii", "Wheel", "Wheel", 5},
    {"TwoBytes", "V\xC3\xA9lo", "V\xC3\xA9lo", 4},
    {"ThreeBytes", "\xE2\x82\xAC", "\xE2\x82\xAC", 1},
    {"FourBytesBeyondSixteenBits",
     "a\xF0\x9D\x84\x9E"
     "b",
     "a\xF0\x9D\x84\x9E"
     "b",
     3},
    {"TruncatedSequence", "a\xC3", "a\xEF\xBF\xBD", 2},
    {"OverlongForm", "\xC0\xAF", "\xEF\xBF\xBD", 1},
    {"EncodedSurrogate", "\xED\xA0\x80", "\xEF\xBF\xBD", 1},
    {"StrayContinuation", "\x80x", "\xEF\xBF\xBDx", 2},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ConvertsToWideAndBack) {
    const KelUnicodeString text(GetParam().input);
    EXPECT_EQ(text.ConvertToUtf8(), GetParam().output);
    EXPECT_EQ(text.GetLengthInChar(), GetParam().length);
    EXPECT_EQ(text.IsEmpty(), GetParam().length == 0 ? 1 : 0);
    // Converting the output again must give an equal text, so replaced bytes stay stable on a
    // second pass.
    EXPECT_EQ(KelUnicodeString(text.ConvertToUtf8().c_str()) == text, 1);
}

// `name` becomes part of the test's name, so each row needs a unique one made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, Utf8, testing::ValuesIn(kUtf8Cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Strings, ComparisonsAnswerOneOrZero) {
    const KelString wheel("Wheel");
    EXPECT_EQ(wheel == "Wheel", 1);
    EXPECT_EQ(wheel == "Whee", 0);
    EXPECT_EQ(wheel != "Whee", 1);
    EXPECT_EQ(KelString() == nullptr, 1) << "a null text equals the empty string";
    EXPECT_EQ(KelString(nullptr) == KelString(""), 1);
    EXPECT_EQ(KelUnicodeString("a") != KelUnicodeString("b"), 1);
    EXPECT_EQ(wheel.GetLengthInChar(), 5);
}

TEST(Values, UuidsStartNilAndPLMIdsHoldTheirBytes) {
    EXPECT_EQ(KelUuid().IsNil(), 1);
    // The length is passed because the bytes hold a NUL: counting up to it would give 3, not 5.
    const KelPLMID id("PLM\0X", 5);
    EXPECT_EQ(id.Size(), 5);
    EXPECT_EQ(id.ToString(), std::string("PLM\0X", 5));
    EXPECT_EQ(KelPLMID(nullptr, 3).Size(), 0);
    EXPECT_EQ(KelPLMID("abc", -1).Size(), 0);
}

TEST(Lists, EditingKeepsPositionsOneBased) {
    int a = 0, b = 0, c = 0;
    KelRawCollPV list;
    EXPECT_EQ(list.Append(&a), 1);
    EXPECT_EQ(list.Append(nullptr), 2);
    // InsertAt answers the new size, not the position used: inserting at 1 into two entries gives
    // 3.
    EXPECT_EQ(list.InsertAt(1, &c), 3);
    EXPECT_EQ(list.InsertAt(4, &b), 4);  // c, a, null, b
    EXPECT_EQ(list.Locate(&a), 2);
    // Positions start at 1, which leaves 0 free to mean "not found".
    EXPECT_EQ(list.Locate(&list), 0);
    const KelRawCollPV copy(list);
    EXPECT_EQ(copy != list, 0);
    EXPECT_EQ(list.RemoveNulls(), 1);
    EXPECT_EQ(copy != list, 1);
    // RemoveValue answers the position the value had: with the null gone the list is c, a, b, so a
    // was at 2.
    EXPECT_EQ(list.RemoveValue(&a), 2);
    EXPECT_EQ(list.RemoveValue(&a), 0);
    EXPECT_EQ(list[1], &c);
    EXPECT_EQ(list[2], &b);
    EXPECT_EQ(list.RemovePosition(1, 7u), 2) << "as many as there are";
    EXPECT_EQ(list.Size(), 0);

    KelRawCollint numbers;
    numbers.Append(4);
    numbers.Append(5);
    numbers.RemovePosition(1);
    EXPECT_EQ(numbers[1], 5);
}

TEST(ListsDeathTest, AnIndexOutsideTheListStopsTheProcessNamingIt) {
    KelRawCollPV list;
    list.Append(nullptr);
    list.Append(nullptr);
    EXPECT_DEATH(static_cast<void>(list[3]), "KelRawCollPV: index 3 outside 1\\.\\.2");
    EXPECT_DEATH(static_cast<void>(list[0]), "index 0");
    KelListValKelString strings;
    // An empty list reports its range as 1..0.
    EXPECT_DEATH(static_cast<void>(strings[1]), "KelListVal: index 1 outside 1\\.\\.0");
}

}  // namespace
