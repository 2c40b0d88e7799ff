#include "UpdatePlan.h"

namespace updater {

namespace {

PlanStep RowFor(std::uint32_t kind, const PackageSection& slot) {
    return PlanStep{kind, slot.flashAddress, slot.flashLength, slot.fileOffset, slot.length};
}

}  // namespace

int buildUpdatePlan(std::span<const PackageSection, sectionSlotCount> sections, UpdatePlan& plan) {
    std::size_t selectedCount = 0;
    for (const PackageSection& slot : sections) {
        if (slot.selected == 1) ++selectedCount;
    }

    plan = {};
    int stepCount = 0;
    // A successful parse never selects slot 8, so INFO's write row (row 2n)
    // stays inside the table; refuse slots that could not have come from one.
    if (selectedCount > planRowCount / 2 - 1) return stepCount;

    std::size_t nextRow = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const PackageSection& slot = sections[i];
        if (slot.selected != 1) continue;
        plan[nextRow++] = RowFor(planStepErase, slot);
        ++stepCount;
        if (i == infoSlot) {
            // Written after everything else; the row before it stays empty.
            plan[2 * selectedCount] = RowFor(planStepWrite, slot);
        } else {
            plan[nextRow++] = RowFor(planStepWrite, slot);
        }
        ++stepCount;
    }
    return stepCount;
}

}  // namespace updater
