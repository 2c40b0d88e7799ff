// Numbers and text from the command line: what is taken as a number, and
// what may be echoed to a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/DecimalNumber.h"
#include "support/PrintableText.h"

namespace updater::support {
namespace {

TEST(ParseDecimal, TakesDigitsOnlyUpToTheMaximum) {
    const struct {
        std::string_view text;
        std::uint32_t max;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"007", 10, 7},
        {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
        // Past 32 bits: must not wrap round to a small number.
        {"4294967296", 0xFFFFFFFFu, std::nullopt},
        {"99999999999", 0xFFFFFFFFu, std::nullopt},
        {"", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"1x", 10, std::nullopt},
        {"0x1", 10, std::nullopt},
        {"1.0", 10, std::nullopt},
        {std::string_view("1\0", 2), 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " (max " + std::to_string(c.max) + ")");
        EXPECT_EQ(ParseDecimal(c.text, c.max), c.value);
    }
}

TEST(Printable, ReplacesControlCharactersOnly) {
    const struct {
        std::string_view text;
        std::string shown;
    } cases[] = {
        {"plain text, 1-2 ~", "plain text, 1-2 ~"},
        {"a\x1b[2Jb", "a?[2Jb"},
        {"tab\tline\nreturn\r", "tab?line?return?"},
        {std::string_view("nul\0end", 7), "nul?end"},
        {"del\x7f", "del?"},
        // UTF-8 passes unchanged: names may be in any language.
        {"K\xc3\xa4se \xe2\x9c\x93", "K\xc3\xa4se \xe2\x9c\x93"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(Printable(c.text), c.shown);
    }
}

}  // namespace
}  // namespace updater::support
