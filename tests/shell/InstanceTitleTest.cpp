/*
 * Pins the exact wording of the window titles per instance slot and of the refusal shown past the
 * limit.
 */
#include <gtest/gtest.h>

#include "shell/InstanceTitle.h"

namespace updater::shell {
namespace {

TEST(InstanceTitle, SlotOneHasNoSuffixOthersCarryTheirNumber) {
    const struct {
        int slot;
        const char* title;
    } cases[] = {
        {1, "KIVU RX-14 Tandem System v1.20 Updater"},
        {2, "KIVU RX-14 Tandem System v1.20 Updater (2)"},
        {3, "KIVU RX-14 Tandem System v1.20 Updater (3)"},
        {20, "KIVU RX-14 Tandem System v1.20 Updater (20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstanceTitle(c.slot), c.title) << "slot " << c.slot;
    }
}

TEST(InstanceTitle, RefusalNamesTheSlotLimit) {
    EXPECT_EQ(maxInstanceCount, 20);
    // The 20 is spelled out here, so a new maxInstanceCount means changing both expectations and
    // the last title case above.
    EXPECT_EQ(TooManyInstancesText(),
              "It is forbidden to launch more than 20 instance of this application.");
}

}  // namespace
}  // namespace updater::shell
