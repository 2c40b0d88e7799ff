// The dialog's times are its session's: the restart's settle time and the
// run's limits and pauses.
#pragma once

#include "session/SessionTiming.h"

namespace updater::shell {

using DialogTiming = session::SessionTiming;
using session::restartSettleTime;
using session::ScaledDown;

}  // namespace updater::shell
