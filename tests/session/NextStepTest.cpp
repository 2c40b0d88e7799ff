#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "RunEndingPrinter.h"
#include "session/NextStep.h"

namespace updater::session {
namespace {

constexpr RunEnding allEndings[] = {
    RunEnding::completed,     RunEnding::restartRequested, RunEnding::aborted,
    RunEnding::checked,       RunEnding::cannotOpenMidiOut, RunEnding::timeOutError1,
    RunEnding::timeOutError2, RunEnding::timeOutError3,    RunEnding::illegalDevice,
    RunEnding::transferError, RunEnding::versionRefused,   RunEnding::lowBattery,
};

std::string Readme() {
    std::ifstream file(UPDATER_README);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Every error ending has its sentence, no other ending has one, and the
// README tells a user whose update failed the same words.
TEST(NextStep, EveryErrorEndingHasItsSentenceAndTheReadmeSaysTheSame) {
    const std::string readme = Readme();
    ASSERT_FALSE(readme.empty()) << UPDATER_README;
    for (const RunEnding ending : allEndings) {
        const std::string_view text = NextStepText(ending);
        EXPECT_EQ(text.empty(), !IsError(ending)) << ::testing::PrintToString(ending);
        if (!text.empty()) {
            EXPECT_NE(readme.find(std::string(text)), std::string::npos)
                << ::testing::PrintToString(ending) << ": not in the README";
            // Said as sentences, for a line of its own.
            EXPECT_EQ(text.back(), '.') << text;
        }
    }
}

}  // namespace
}  // namespace updater::session
