// The package the program carries. Whatever package is embedded must pass the
// parser; our generated stand-in must also have, value for value, the layout
// of the package it stands in for.
#include <gtest/gtest.h>

#include <memory>

#include "FirmwarePackage.h"
#include "PackageResource.h"
#include "UpdatePlan.h"

namespace updater {
namespace {

TEST(EmbeddedPackage, IsAValidPackage) {
    const std::span<const std::uint8_t> package = FindPackageResource();
    ASSERT_GE(package.size(), packageLayout::headerSize);
    const auto parser = std::make_unique<FirmwarePackage>();
    ASSERT_EQ(parser->parse(package.data(), package.size(), MakePackageExpectations({})), 0);
    UpdatePlan plan;
    EXPECT_GE(buildUpdatePlan(parser->getSections(), plan), 2);
}

#if defined(UPDATER_EMBEDS_STAND_IN)
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           std::uint32_t{bytes[offset + 3]} << 24;
}

std::uint32_t Be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | bytes[offset + 1] << 16 | bytes[offset + 2] << 8 |
           bytes[offset + 3];
}

TEST(EmbeddedPackage, StandInHasTheEmbeddedLayout) {
    const std::span<const std::uint8_t> package = FindPackageResource();
    ASSERT_EQ(package.size(), 926'464U);
    EXPECT_EQ(package[96], 0x11);  // INFO and MAIN present
    // INFO's and MAIN's section headers: checkedLength and the big-endian
    // checksum.
    EXPECT_EQ(Le32(package, 256 + 16), 1U);
    EXPECT_EQ(Be32(package, 256 + 252), 0x000000FFU);
    EXPECT_EQ(Le32(package, 4608 + 16), 857'036U);
    EXPECT_EQ(Be32(package, 4608 + 252), 0x03F21D06U);

    const auto parser = std::make_unique<FirmwarePackage>();
    ASSERT_EQ(parser->parse(package.data(), package.size(), MakePackageExpectations({})), 0);
    EXPECT_EQ(parser->getVersionCode(), 1);
    const auto sections = parser->getSections();
    struct Slot {
        std::size_t slot;
        std::uint32_t fileOffset, length, flashAddress, flashLength;
    };
    for (const Slot& want :
         {Slot{0, 512, 4'096, 0x149000, 4'096}, Slot{4, 4'864, 921'600, 0x68000, 921'600}}) {
        const PackageSection& got = sections[want.slot];
        EXPECT_EQ(got.selected, 1) << want.slot;
        EXPECT_EQ(got.fileOffset, want.fileOffset) << want.slot;
        EXPECT_EQ(got.length, want.length) << want.slot;
        EXPECT_EQ(got.flashAddress, want.flashAddress) << want.slot;
        EXPECT_EQ(got.flashLength, want.flashLength) << want.slot;
    }
    for (std::size_t slot : {1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(sections[slot].selected, 0) << slot;

    UpdatePlan plan;
    EXPECT_EQ(buildUpdatePlan(sections, plan), 4);
    EXPECT_EQ(plan[0].kind, 1U);
    EXPECT_EQ(plan[0].flashAddress, 0x149000U);
    EXPECT_EQ(plan[1].kind, 1U);
    EXPECT_EQ(plan[1].flashAddress, 0x68000U);
    EXPECT_EQ(plan[2].kind, 2U);
    EXPECT_EQ(plan[2].imageOffset, 4'864U);
    EXPECT_EQ(plan[3].kind, 0U);
    EXPECT_EQ(plan[4].kind, 2U);
    EXPECT_EQ(plan[4].imageOffset, 512U);
}

// The build embeds the stand-in that the package tool generates, byte for
// byte: FNV-1a (64 bits) of the whole package, as computed outside this code.
TEST(EmbeddedPackage, IsTheGeneratedStandIn) {
    std::uint64_t hash = 0xCBF29CE484222325U;
    for (std::uint8_t byte : FindPackageResource()) hash = (hash ^ byte) * 0x100000001B3U;
    EXPECT_EQ(hash, 0x1F77FFD4291B1B01U);
}
#endif

}  // namespace
}  // namespace updater
