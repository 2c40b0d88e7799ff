// One update run, from the identity check to "Version update completed.", on
// the worker thread that a session starts.
#pragma once

#include "update/RunEnding.h"
#include "update/RunSetup.h"

namespace updater {

// Runs the whole update and returns how it ended. It reports progress to the
// run's observer and shows no box: the ending is for whoever started the run.
RunEnding UpdateWorker(RunSetup& run);

}  // namespace updater
