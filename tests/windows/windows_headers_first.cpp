// SPDX-License-Identifier: Apache-2.0
// The platform's result codes seen by a translation unit that includes <windows.h> first, then
// the result codes and the whole platform contract.
//
// Together with windows_headers_last.cpp (the other include order) this proves that the SDK and
// platform/KelResultCodes.h agree: with -Werror a redefinition of a code with another value would
// not even compile, and the tests compare the values both units see.

// <windows.h> first, then the result codes alone, then the whole contract.
// clang-format off
#include <windows.h>
#include "KelResultCodes.h"
#include "KelPlatform.h"
// clang-format on

#include "windows_result_codes.h"

KelCodesSeen KelCodesSeenWithWindowsHeaderFirst() {
    return {sizeof(long), E_FAIL, E_INVALIDARG, S_OK, S_FALSE, sizeof(E_FAIL)};
}

namespace {

TEST(WindowsHeaderFirst, FailureCodesAreNegativeThirtyTwoBitLongs) {
    EXPECT_EQ(sizeof(long), 4u) << "long has 32 bits on Windows";
    EXPECT_LT(E_FAIL, 0);
    EXPECT_EQ(E_FAIL, static_cast<long>(0x80004005));
    EXPECT_LT(E_INVALIDARG, 0);
    EXPECT_EQ(E_INVALIDARG, static_cast<long>(0x80070057));
    EXPECT_EQ(S_OK, 0);
    EXPECT_EQ(S_FALSE, 1);
    EXPECT_TRUE(FAILED(E_FAIL) && FAILED(E_INVALIDARG) && SUCCEEDED(S_OK) && SUCCEEDED(S_FALSE));
    EXPECT_TRUE((std::is_same<decltype(E_FAIL), HRESULT>::value));
}

}  // namespace
