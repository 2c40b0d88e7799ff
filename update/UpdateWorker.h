// One update run, from the identity check to "Version update completed.", on
// the worker thread that BeginUpdate starts.
#pragma once

#include "update/UpdateSession.h"

namespace updater {

// Runs the whole update and returns 0 on every path. Every ending but the
// abort hands the controls back.
int UpdateWorker(UpdateSession& session);

}  // namespace updater
