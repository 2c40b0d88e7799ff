// What an update run shares with the reply dispatcher: the reply hand-over
// and what the dispatcher stores for the worker. Whoever starts runs owns one
// for as long as its dispatcher lives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "update/ReplyEvent.h"

namespace updater {

class UpdateContext {
  public:
    UpdateContext() = default;
    UpdateContext(const UpdateContext&) = delete;
    UpdateContext& operator=(const UpdateContext&) = delete;

    // 0 success, 255 the run was called off, anything else a device status.
    std::atomic<int> replyStatus{0};
    ReplyEvent replyEvent{replyStatus};
    // Family code low/high, model number low/high. Written by the dispatcher
    // while it delivers an identity reply; read by the worker after its wait.
    std::array<std::uint8_t, 4> deviceIdentity{};
    // Written and read on the worker thread only.
    int stepCount = 0;
};

}  // namespace updater
