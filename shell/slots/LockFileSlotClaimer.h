// Instance slots as lock files: one file per slot, named by the slot's
// instance title, held with flock. The lock belongs to the open file, so the
// system drops it when the process ends, however it ends.
#pragma once

#include <string>
#include <vector>

#include "shell/slots/SlotClaimer.h"
#include "shell/slots/SlotDirectory.h"

namespace updater::shell {

class LockFileSlotClaimer final : public SlotClaimer {
  public:
    // Takes over `directory.fd`. With no directory every claim fails.
    explicit LockFileSlotClaimer(SlotDirectory directory);
    ~LockFileSlotClaimer() override;
    LockFileSlotClaimer(const LockFileSlotClaimer&) = delete;
    LockFileSlotClaimer& operator=(const LockFileSlotClaimer&) = delete;

    // A name that cannot be opened as a regular file (a directory, a link, a
    // pipe) counts as taken, as does a file another process has locked.
    bool TryClaim(const std::string& title) override;

  private:
    int directoryFd_;
    std::vector<int> heldFds_;
};

}  // namespace updater::shell
