/*
 * Builds the text of the progress bar and holds the percentage rule that the JSON report uses too.
 */
#include "shell/cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>

#include "update/UpdateTexts.h"

namespace updater::shell::cli {

// Compares only what precedes the first % of the message format, since the numbers behind it
// change. A text shorter than that prefix does not match.
bool IsTransferText(std::string_view text) {
    const std::string_view format = LoadText(TextId::dataTransmit);
    const std::string_view prefix = format.substr(0, format.find('%'));
    return text.substr(0, prefix.size()) == prefix;
}

int ProgressPercent(std::int64_t position, std::int64_t high) {
    // An empty range counts as 0 percent, which also avoids dividing by zero.
    if (high <= 0) {
        return 0;
    }
    const std::int64_t clamped = std::clamp<std::int64_t>(position, 0, high);
    return static_cast<int>(clamped * 100 / high);
}

std::string FormatProgressLine(std::int64_t position, std::int64_t high, const std::string& step,
                               const std::string& status, int width) {
    const int percent = ProgressPercent(position, high);
    // Rounded down, so 50 percent of 30 cells fills 15 and the bar is full only at 100.
    const int filled = percent * width / 100;
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += "] ";
    line += number;
    if (!step.empty()) {
        line += "  " + step;
    }
    if (!status.empty()) {
        line += "  " + status;
    }
    return line;
}

}  // namespace updater::shell::cli
