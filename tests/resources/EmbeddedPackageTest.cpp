#include <gtest/gtest.h>

#include <memory>

#include "DemoPackage.h"
#include "FirmwarePackage.h"
#include "PackageResource.h"
#include "UpdatePlan.h"

namespace updater {
namespace {

TEST(EmbeddedPackage, IsAValidPackage) {
    const std::span<const std::uint8_t> package = FindPackageResource();
    ASSERT_GE(package.size(), packageLayout::headerSize);
    EXPECT_EQ(FindPackageResource().data(), package.data());  // one resource, always the same
    const auto parser = std::make_unique<FirmwarePackage>();
    ASSERT_EQ(parser->parse(package.data(), package.size(), MakePackageExpectations({})), 0);
    UpdatePlan plan;
    EXPECT_GE(buildUpdatePlan(parser->getSections(), plan), 2);
}

#if defined(UPDATER_EMBEDS_STAND_IN)
TEST(EmbeddedPackage, IsTheGeneratedStandIn) {
    const std::span<const std::uint8_t> package = FindPackageResource();
    const packaging::BuiltPackage standIn = packaging::MakeDemoPackage();
    ASSERT_TRUE(standIn.ok()) << standIn.error;
    ASSERT_EQ(package.size(), packaging::demoPackage::packageSize);
    EXPECT_TRUE(std::equal(package.begin(), package.end(), standIn.bytes.begin()));
}
#endif

}  // namespace
}  // namespace updater
