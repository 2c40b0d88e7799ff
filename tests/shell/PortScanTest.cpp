/*
 * Checks how port names are matched to the known device names, for a single instance of the
 * program and for numbered ones. The first tests fix the table entries and the expected names
 * built from them. The later ones hand lists of port names to the exact search or the browser
 * search and compare the index that comes back, where -1 stands for no match. The two searches
 * have tables of their own because the browser search accepts more spellings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/PortScan.h"

namespace updater::shell {
namespace {

TEST(PortScan, JapaneseNameIsComparedInUtf8) {
    const std::string expected =
        "USB \xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xAA "
        "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9";
    EXPECT_EQ(knownPortNames[0], expected);
    EXPECT_EQ(ExpectedPortNames(1)[0], expected);
    // Instance 1 uses the bare name; a higher one appends a space and its number in brackets.
    EXPECT_EQ(ExpectedPortNames(3)[0], expected + " (3)");
}

TEST(PortScan, ExpectedNamesKeepTableOrderAndCarryTheSuffix) {
    const auto three = ExpectedPortNames(3);
    EXPECT_EQ(three[1], "USB Audio Device (3)");
    EXPECT_EQ(three[2], "KIVU RX Tandem Series (3)");
    EXPECT_EQ(ExpectedPortNames(1)[2], "KIVU RX Tandem Series");
}

// The position in the port list decides, not the order of the known names. With the series name at
// 0 and "USB Audio Device" at 1 the result is 1, although the series name comes later in the
// table.
TEST(PortScan, SelectsTheLastExactMatchOfTheInstance) {
    const std::string japanese(knownPortNames[0]);
    const struct {
        const char* what;
        int instance;
        std::vector<std::string> names;
        // Index into `names`, or -1 when no port matches.
        int selected;
    } cases[] = {
        {"match at id 1 after another name", 1, {"Midi Through", "USB Audio Device"}, 1},
        {"instance 2 takes its own suffix", 2, {"USB Audio Device", "USB Audio Device (2)"}, 1},
        {"instance 1 ignores the suffixed one", 1, {"USB Audio Device", "USB Audio Device (2)"}, 0},
        {"last of two equal names", 1, {"USB Audio Device", "Other", "USB Audio Device"}, 2},
        {"last match across different known names",
         1,
         {"KIVU RX Tandem Series", "USB Audio Device", "x"},
         1},
        {"other letter case", 1, {"USB AUDIO DEVICE", "usb audio device"}, -1},
        {"trailing space", 1, {"USB Audio Device "}, -1},
        {"leading space", 1, {" USB Audio Device"}, -1},
        {"wrong suffix", 3, {"USB Audio Device (2)", "USB Audio Device(3)"}, -1},
        {"no suffix for instance 3", 3, {"USB Audio Device"}, -1},
        {"no devices", 1, {}, -1},
        {"Japanese name, instance 1", 1, {"x", japanese}, 1},
        {"Japanese name, instance 3", 3, {japanese, japanese + " (3)", "y"}, 1},
        {"series name, instance 20", 20, {"KIVU RX Tandem Series (20)"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindInstancePort(c.names, c.instance), c.selected) << c.what;
    }
}

// The page's rule: the window's first, then the names browsers give.
TEST(PortScan, ThePageAlsoFindsTheNamesBrowsersGive) {
    // The browser endings are matched whole: "MIDI 1" is found, while "MIDI 2" and "MIDI 10" are
    // not. An instance number comes after that ending, as in "MIDI 1 (2)". An exact name wins even
    // when a browser spelling stands later in the list.
    const struct {
        const char* what;
        int instance;
        std::vector<std::string> names;
        int selected;
    } cases[] = {
        {"Linux browser", 1, {"Midi Through Port-0", "KIVU RX Tandem Series MIDI 1"}, 1},
        {"macOS browser", 1, {"KIVU RX Tandem Series Port 1"}, 0},
        {"the second of two, numbered by the page", 2,
         {"KIVU RX Tandem Series MIDI 1", "KIVU RX Tandem Series MIDI 1 (2)"}, 1},
        {"the first of two", 1,
         {"KIVU RX Tandem Series MIDI 1", "KIVU RX Tandem Series MIDI 1 (2)"}, 0},
        {"an exact name goes first", 1,
         {"KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"}, 0},
        {"another port of the card", 1, {"KIVU RX Tandem Series MIDI 2"}, -1},
        {"a name that only begins so", 1, {"KIVU RX Tandem Series MIDI 10"}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindBrowserInstancePort(c.names, c.instance), c.selected) << c.what;
    }
}

}  // namespace
}  // namespace updater::shell
