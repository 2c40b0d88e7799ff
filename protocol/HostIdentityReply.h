// The program's own Identity Reply, naming the last identity the worker
// accepted. The worker sets the identity; the timer thread takes a whole frame
// at a time, never half of an update.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/HostMessages.h"
#include "protocol/SharedIdentity.h"

namespace updater {

class HostIdentityReply {
  public:
    void SetIdentity(const DeviceIdentity& accepted) { identity_.Store(accepted); }
    std::array<std::uint8_t, hostIdentityReplyLength> Frame() const {
        return BuildHostIdentityReply(identity_.Load());
    }

  private:
    SharedIdentity identity_;  // four 0x00 bytes until an identity is accepted
};

}  // namespace updater
