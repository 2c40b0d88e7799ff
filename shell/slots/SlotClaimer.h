// Claims named instance slots. A claim is held until the claimer is destroyed
// or the process ends, however it ends; the system then releases it.
#pragma once

#include <string>

namespace updater::shell {

class SlotClaimer {
  public:
    virtual ~SlotClaimer() = default;

    // True when this process now holds the slot named `title`; false when
    // another holder has it or the name cannot be claimed at all.
    virtual bool TryClaim(const std::string& title) = 0;
};

// Claims the lowest free slot from 1 to maxInstanceCount by its instance
// title. Returns the slot number, or 0 when every slot is taken.
int ClaimLowestSlot(SlotClaimer& claimer);

}  // namespace updater::shell
