// WinMM's wide device names handed on as UTF-8, cut to fit without leaving
// half a character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "midi/winmm/WinmmDeviceNames.h"

namespace updater::midi::winmm {
namespace {

struct NameCase {
    const char* label;
    std::wstring wide;     // as the driver filled szPname (up to 32 characters)
    std::string expected;  // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class DeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameTest, ConvertsToUtf8) {
    const NameCase& c = GetParam();
    wchar_t pname[32] = {};
    std::wmemcpy(pname, c.wide.data(), std::min<std::size_t>(c.wide.size(), 32));
    const std::optional<std::string> name = Utf8DeviceName(pname, 32);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameTest,
    ::testing::Values(
        NameCase{"Ascii", L"KIVU RX Tandem Series", "KIVU RX Tandem Series"},
        NameCase{"Empty", L"", ""},
        NameCase{"ThirtyOneCharactersWhole", std::wstring(31, L'A'), std::string(31, 'A')},
        // Without a terminator the name ends at the record's end; 32 ASCII
        // characters still fit the 40 bytes.
        NameCase{"NoTerminator", std::wstring(32, L'B'), std::string(32, 'B')},
        // The generic Japanese USB audio name: 32 bytes in UTF-8.
        NameCase{"Japanese", L"USB \u30aa\u30fc\u30c7\u30a3\u30aa\u30c7\u30d0\u30a4\u30b9",
                 "USB \xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xaa\xe3\x83\x87"
                 "\xe3\x83\x90\xe3\x82\xa4\xe3\x82\xb9"},
        // 14 three-byte characters take 42 bytes: cut after the 13th (39 bytes).
        NameCase{"CutAtACharacterBoundary", std::wstring(14, L'\u30a2'),
                 [] {
                     std::string s;
                     for (int i = 0; i < 13; ++i) s += "\xe3\x82\xa2";
                     return s;
                 }()}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(DeviceNameTest, NullNameIsRefused) {
    EXPECT_FALSE(Utf8DeviceName(nullptr, 32).has_value());
}

}  // namespace
}  // namespace updater::midi::winmm
