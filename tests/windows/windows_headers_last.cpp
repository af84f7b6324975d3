// SPDX-License-Identifier: Apache-2.0
// The platform's result codes seen by a translation unit that includes the platform's headers
// first and uses the codes before it includes <windows.h> (see windows_headers_first.cpp for the
// other order). KelResultCodes.h must then stand on its own: <winerror.h> alone does not declare
// the HRESULT its codes are cast to.

#include <cstddef>

// The result codes alone first, then the rest of the contract.
// clang-format off
#include "KelResultCodes.h"
#include "KelPlatform.h"
// clang-format on

namespace {

// Evaluated where only the platform's headers have been seen.
const long failBeforeWindowsHeader = E_FAIL;
const long invalidArgumentBeforeWindowsHeader = E_INVALIDARG;
const long okBeforeWindowsHeader = S_OK;
const long okWithReservationBeforeWindowsHeader = S_FALSE;
const std::size_t sizeOfCodeBeforeWindowsHeader = sizeof(E_FAIL);

}  // namespace

#include <windows.h>

#include "windows_result_codes.h"

KelCodesSeen KelCodesSeenWithWindowsHeaderLast() {
    return {sizeof(long),
            failBeforeWindowsHeader,
            invalidArgumentBeforeWindowsHeader,
            okBeforeWindowsHeader,
            okWithReservationBeforeWindowsHeader,
            sizeOfCodeBeforeWindowsHeader};
}

namespace {

TEST(WindowsHeaderLast, FailureCodesAreNegativeThirtyTwoBitLongs) {
    EXPECT_EQ(sizeof(long), 4u) << "long has 32 bits on Windows";
    EXPECT_LT(failBeforeWindowsHeader, 0);
    EXPECT_EQ(failBeforeWindowsHeader, static_cast<long>(0x80004005));
    EXPECT_LT(invalidArgumentBeforeWindowsHeader, 0);
    EXPECT_EQ(invalidArgumentBeforeWindowsHeader, static_cast<long>(0x80070057));
    EXPECT_EQ(okBeforeWindowsHeader, 0);
    EXPECT_EQ(okWithReservationBeforeWindowsHeader, 1);
    // The SDK, seen now, agrees with what the platform's headers gave before it.
    EXPECT_EQ(failBeforeWindowsHeader, E_FAIL);
    EXPECT_EQ(invalidArgumentBeforeWindowsHeader, E_INVALIDARG);
    EXPECT_TRUE(FAILED(failBeforeWindowsHeader) && FAILED(invalidArgumentBeforeWindowsHeader));
    EXPECT_TRUE(SUCCEEDED(okBeforeWindowsHeader) &&
                SUCCEEDED(okWithReservationBeforeWindowsHeader));
}

TEST(WindowsHeaders, BothIncludeOrdersSeeTheSameCodes) {
    const KelCodesSeen first = KelCodesSeenWithWindowsHeaderFirst();
    const KelCodesSeen last = KelCodesSeenWithWindowsHeaderLast();
    EXPECT_EQ(first.sizeOfLong, last.sizeOfLong);
    EXPECT_EQ(first.fail, last.fail);
    EXPECT_EQ(first.invalidArgument, last.invalidArgument);
    EXPECT_EQ(first.ok, last.ok);
    EXPECT_EQ(first.okWithReservation, last.okWithReservation);
    EXPECT_EQ(first.sizeOfCode, last.sizeOfCode);
    EXPECT_EQ(last.sizeOfCode, 4u);
}

}  // namespace
