// What an update run tells whoever watches it, on the run's own thread: the
// status line's texts, the step counter, the progress of each section and of
// the whole plan, and what it learnt of the device before it changed
// anything. The run never touches a control; each watcher shows this its own
// way (a window, a console line, JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "PackageExpectations.h"
#include "protocol/DeviceConstants.h"

namespace updater {

enum class SectionKind { erase, write };

struct RunProgress {
    SectionKind section = SectionKind::erase;
    // The section as a bar shows it: `position` in 0..`high` (an erase has a
    // small scale of its own, a write counts bytes).
    std::int32_t position = 0;
    std::int32_t high = 0;
    // Firmware bytes acknowledged by the device over the whole plan, and the
    // plan's total; erases add nothing.
    std::uint64_t planBytesDone = 0;
    std::uint64_t planBytesTotal = 0;
};

// The device and the package as the run found them, before StartUpdate.
struct DeviceFacts {
    DeviceIdentity identity{};
    std::optional<BootTag> bootTag;  // none when the device could not report it
    bool bootRewritten = false;      // the package's BOOT section goes into the plan
    std::uint8_t packageVersion = 0;
    std::uint64_t planBytes = 0;     // what the plan writes
    int stepCount = 0;
};

class RunObserver {
  public:
    virtual void OnStatusText(std::string_view text) = 0;
    // The step counter: `step` of `stepCount`; 0 before the first row.
    virtual void OnStep(int step, int stepCount) = 0;
    // A section begins: the bar takes its range (its position is unchanged).
    virtual void OnSectionStarted(const RunProgress& progress) = 0;
    virtual void OnProgress(const RunProgress& progress) = 0;
    // The device is identified and the package checked against it; the
    // version check comes next.
    virtual void OnDeviceKnown(const DeviceFacts& facts) { (void)facts; }

  protected:
    ~RunObserver() = default;
};

}  // namespace updater
