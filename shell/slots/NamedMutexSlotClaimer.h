// Instance slots as named mutexes in the login's object namespace. A claimed
// mutex is never closed by us: the system closes it when the process ends,
// however it ends, and that frees the slot.
#pragma once

#include <string>

#include "shell/slots/SlotClaimer.h"

namespace updater::shell {

class NamedMutexSlotClaimer final : public SlotClaimer {
  public:
    // A name that an object already bears (a mutex of another copy, or an
    // object of another kind) counts as taken.
    bool TryClaim(const std::string& title) override;
};

}  // namespace updater::shell
