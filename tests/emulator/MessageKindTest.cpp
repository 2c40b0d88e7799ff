/*
 * Checks the text GoogleTest prints for message kinds, both for single values and for a vector of
 * them.
 */
#include <gtest/gtest.h>

#include "emulator/MessageKind.h"

namespace updater::emulator {
namespace {

// Failures that compare kinds print them by name.
TEST(MessageKind, PrintsByName) {
    EXPECT_EQ(::testing::PrintToString(MessageKind::writeBlock), "WriteBlock");
    EXPECT_EQ(::testing::PrintToString(MessageKind::makerAck), "MakerAck");
    EXPECT_EQ(::testing::PrintToString(MessageKind::other), "other");
    // A container is printed element by element, so the printing of single kinds is used here too.
    EXPECT_EQ(::testing::PrintToString(
                  std::vector{MessageKind::identityRequest, MessageKind::finishUpdate}),
              "{ IdentityRequest, FinishUpdate }");
}

}  // namespace
}  // namespace updater::emulator
