// How Web MIDI's port names become list names: the scan finds instance n by
// the suffix " (n)", and browsers give every device of one product one name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/MidiDeviceName.h"
#include "midi/webmidi/ListedNames.h"

namespace updater::midi::webmidi {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> listed;
};

class WebMidiListedNames : public ::testing::TestWithParam<Case> {};

TEST_P(WebMidiListedNames, NumbersEachFurtherPortOfOneName) {
    EXPECT_EQ(ListedNames(GetParam().names), GetParam().listed);
}

const std::string kLong(45, 'x');
// "é" is two bytes: a cut must not split it.
const std::string kAccented = std::string(35, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebMidiListedNames,
    ::testing::Values(
        Case{"none", {}, {}},
        Case{"distinct names stay as they are",
             {"KIVU RX Tandem Series", "Synth"},
             {"KIVU RX Tandem Series", "Synth"}},
        Case{"the second and third device of one name get (2) and (3)",
             {"KIVU RX Tandem Series", "Synth", "KIVU RX Tandem Series", "KIVU RX Tandem Series"},
             {"KIVU RX Tandem Series", "Synth", "KIVU RX Tandem Series (2)",
              "KIVU RX Tandem Series (3)"}},
        Case{"a long name is cut to make room for its suffix",
             {kLong, kLong},
             {std::string(kLongestPortName, 'x'), std::string(kLongestPortName - 4, 'x') + " (2)"}},
        Case{"a cut falls between characters",
             {kAccented, kAccented},
             {std::string(35, 'a') + "\xC3\xA9\xC3\xA9", std::string(35, 'a') + " (2)"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace updater::midi::webmidi
