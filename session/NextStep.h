// What a user is to do after an ending that is an error, in plain words: the
// second line under the ending's own text, on the command line and the page
// (the window shows the specified text alone). The README's "If an update
// fails" gives the same sentences.
#pragma once

#include <string_view>

#include "update/RunEnding.h"

namespace updater::session {

// What happened and what to do; empty for an ending that is not an error.
std::string_view NextStepText(RunEnding ending);

}  // namespace updater::session
