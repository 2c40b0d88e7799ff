// Feeds arbitrary bytes to the package parser. Whatever it accepts must give
// a plan whose rows stay inside the package and the image buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FirmwarePackage.h"
#include "UpdatePlan.h"

namespace {

using namespace updater;

void CheckAccepted(const FirmwarePackage& parser, std::size_t size) {
    UpdatePlan plan;
    const int stepCount = buildUpdatePlan(parser.getSections(), plan);
    if (parser.getSections()[infoSlot].selected != 1 || stepCount < 2 || stepCount > 16)
        std::abort();
    for (const PlanStep& row : plan) {
        if (row.kind == planStepEmpty) continue;
        if (std::uint64_t{row.imageOffset} + row.payloadLength > size) std::abort();
        if (std::uint64_t{row.imageOffset} + row.flashLength > imageBufferSize) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FirmwarePackage parser;
    // Both sides of the BOOT rule: the seeds' BOOT sections end in spaces.
    for (const BootTag& tag : {BootTag{0, 0, 0, 0}, BootTag{' ', ' ', ' ', ' '}}) {
        if (parser.parse(data, size, MakePackageExpectations(tag)) == packageValid) {
            CheckAccepted(parser, size);
        }
    }
    return 0;
}
