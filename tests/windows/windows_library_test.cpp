// SPDX-License-Identifier: Apache-2.0
// KelPLMDeleteServices.dll as a Windows program finds it: by name, next to the executable, with
// its marker exported under its plain C name.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring DirectoryOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ModulePath(HMODULE module) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, buffer, sizeof buffer / sizeof buffer[0]);
    return std::wstring(buffer, length);
}

class LoadedLibrary : public testing::Test {
protected:
    void SetUp() override {
        library_ = LoadLibraryW(L"KelPLMDeleteServices.dll");
        ASSERT_NE(library_, nullptr) << "LoadLibraryW failed with error " << GetLastError();
    }
    void TearDown() override {
        if (library_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(library_));
        }
    }
    HMODULE library_ = nullptr;
};

TEST_F(LoadedLibrary, IsTheOneNextToTheExecutable) {
    EXPECT_EQ(DirectoryOf(ModulePath(library_)), DirectoryOf(ModulePath(nullptr)));
}

TEST_F(LoadedLibrary, MarkerIsExportedUnmangledAndReturnsOne) {
    const FARPROC address = GetProcAddress(library_, "MORVANE_ZUL2_INTERNAL_Tarnwick");
    ASSERT_NE(address, nullptr) << "no export MORVANE_ZUL2_INTERNAL_Tarnwick, error "
                                << GetLastError();
    using Marker = int (*)();
    // Through void (*)(), the generic function pointer type, which GCC lets one cast freely.
    const auto marker = reinterpret_cast<Marker>(reinterpret_cast<void (*)()>(address));
    EXPECT_EQ(marker(), 1);
}

TEST(WindowsDataModel, LongHasThirtyTwoBits) {
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(void*), 8u);
}

}  // namespace
