// One update run, from the identity check to "Version update completed.", on
// the worker thread that BeginUpdate starts.
#pragma once

#include "update/RunEnding.h"
#include "update/UpdateSession.h"

namespace updater {

// Runs the whole update and returns how it ended. Every ending but the abort
// hands the controls back; the window sees the same as before, the return
// value is for whoever started the run.
RunEnding UpdateWorker(UpdateSession& session);

}  // namespace updater
