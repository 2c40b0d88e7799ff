// A winmm.dll planted beside the program is not the one our loader takes:
// the program's folder is never searched. The stand-in beside this test
// program leaves a mark when loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {
namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class PlantedLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Exists(planted)) << "the stand-in is not beside the program";
        DeleteFileW(mark.c_str());
    }
    const std::wstring planted = ProgramFolder() + L"winmm.dll";
    const std::wstring mark = ProgramFolder() + L"planted-winmm-loaded.mark";
};

TEST_F(PlantedLibraryTest, LoaderTakesWinmmFromTheSystemDirectory) {
    ASSERT_TRUE(RestrictLibrarySearchToSystem());
    const WinmmLibrary& library = WinmmLibrary::System();
    ASSERT_TRUE(library.Loaded()) << "the system's winmm.dll was not loaded";
    wchar_t loaded[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(library.Module(), loaded, MAX_PATH), 0u);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(Lower(loaded), Lower(std::wstring(system) + L"\\winmm.dll"));
    EXPECT_FALSE(Exists(mark)) << "the planted winmm.dll was loaded";
    // Whatever loads winmm.dll by name in this process now gets the same.
    EXPECT_EQ(LoadLibraryW(L"winmm.dll"), library.Module());
    EXPECT_FALSE(Exists(mark));
}

// The stand-in does leave its mark when it is loaded, so the check above
// can fail.
TEST_F(PlantedLibraryTest, StandInLeavesItsMarkWhenLoadedByPath) {
    const HMODULE standIn = LoadLibraryExW(planted.c_str(), nullptr, 0);
    ASSERT_NE(standIn, nullptr);
    EXPECT_NE(standIn, WinmmLibrary::System().Module());
    EXPECT_TRUE(Exists(mark));
    FreeLibrary(standIn);
    DeleteFileW(mark.c_str());
}

}  // namespace
}  // namespace updater::midi::winmm
