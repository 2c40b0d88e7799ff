// The one-line progress display of the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace updater::shell::cli {

// "[##########..........]  50%  2/4  Data transmit  4096 / 8192 ": a bar of
// `width` cells, the percentage of `position` in 0..high, then the step
// counter and the status text when there are any.
std::string FormatProgressLine(std::int64_t position, std::int64_t high, const std::string& step,
                               const std::string& status, int width = 30);

// The status texts of the transfer ("Data transmit ..."), which the progress
// display carries instead of a line of their own.
bool IsTransferText(std::string_view text);

// Whole percent of `position` in 0..high, clamped to 0..100.
int ProgressPercent(std::int64_t position, std::int64_t high);

}  // namespace updater::shell::cli
