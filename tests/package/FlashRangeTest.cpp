// Flash ranges: every section that will be written must end by 0x7FFFFFFF
// and must lie apart from every other such section, or a later write could
// spoil INFO, written last. The parser refuses, the package tool names the
// ranges, and the builder makes no such package.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PackageDiagnosis.h"
#include "PackageTestSupport.h"

namespace updater::testing {
namespace {

using namespace packageLayout;

// InfoBootMain writes INFO to 0x149000..0x14912C (300 bytes), BOOT to
// 0x8000..0x83E8 (1,000 bytes) and MAIN to 0x68000..0x6A000 (8,192 bytes).
void SetFlash(Bytes& b, std::size_t slot, std::uint32_t address, std::uint32_t length) {
    PutLe32(b, EntryAt(slot) + entryFlashAddress, address);
    PutLe32(b, EntryAt(slot) + entryFlashLength, length);
}

void SetFlashAddress(Bytes& b, std::size_t slot, std::uint32_t address) {
    PutLe32(b, EntryAt(slot) + entryFlashAddress, address);
}

struct RangeCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    BootTag tag;          // bootTail leaves BOOT unselected
    const char* failure;  // what the package tool names; empty: the package is valid
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(FlashRanges, SelectedRangesEndByTheLimitAndLieApart) {
    const RangeCase& c = GetParam();
    Bytes bytes = Build(InfoBootMain());
    c.edit(bytes);
    const bool isValid = std::string(c.failure).empty();
    EXPECT_EQ(Parse(bytes, c.tag).result, isValid ? 0 : -3);
    EXPECT_EQ(packaging::DiagnosePackage(bytes, c.tag).firstFailure, c.failure);
}

constexpr const char* valid = "";

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashRanges,
    ::testing::Values(
        RangeCase{"Control", [](Bytes&) {}, otherTag, valid},
        // The 31-bit limit.
        RangeCase{"EndsAtTheLimit", [](Bytes& b) { SetFlashAddress(b, mainSlot, 0x7FFFDFFF); },
                  otherTag, valid},
        RangeCase{"PassesTheLimitByOne", [](Bytes& b) { SetFlashAddress(b, mainSlot, 0x7FFFE000); },
                  otherTag,
                  "slot 4 (MAIN): flash range 0x7FFFE000 + 0x2000 passes 0x7FFFFFFF "
                  "(ends at 0x80000000)"},
        RangeCase{"BootPastTheLimit", [](Bytes& b) { SetFlash(b, bootSlot, 0x7FFFF000, 0x2000); },
                  otherTag,
                  "slot 1 (BOOT): flash range 0x7FFFF000 + 0x2000 passes 0x7FFFFFFF "
                  "(ends at 0x80001000)"},
        // In 32 bits this range would end at 0x1000, below the limit and
        // apart from every other range.
        RangeCase{"WrapsAround32Bits", [](Bytes& b) { SetFlash(b, bootSlot, 0xFFFFF000, 0x2000); },
                  otherTag,
                  "slot 1 (BOOT): flash range 0xFFFFF000 + 0x2000 passes 0x7FFFFFFF "
                  "(ends at 0x100001000)"},
        RangeCase{"EmptyRangeAtTheLimit", [](Bytes& b) { SetFlash(b, mainSlot, 0x7FFFFFFF, 0); },
                  otherTag, valid},
        RangeCase{"EmptyRangePastTheLimit", [](Bytes& b) { SetFlash(b, mainSlot, 0x80000000, 0); },
                  otherTag,
                  "slot 4 (MAIN): flash range 0x80000000 + 0x0 passes 0x7FFFFFFF "
                  "(ends at 0x80000000)"},
        RangeCase{"UnselectedBootWraps",
                  [](Bytes& b) { SetFlash(b, bootSlot, 0xFFFFF000, 0x2000); }, bootTail, valid},
        // Overlaps.
        RangeCase{"MainReachesInfoByOneByte",
                  [](Bytes& b) { SetFlash(b, mainSlot, 0x68000, 0xE1001); }, otherTag,
                  "slot 4 (MAIN): flash 0x68000..0x149001 overlaps slot 0 (INFO) flash "
                  "0x149000..0x14912C (1 byte from 0x149000)"},
        RangeCase{"MainTouchesInfoFromBelow",
                  [](Bytes& b) { SetFlash(b, mainSlot, 0x68000, 0xE1000); }, otherTag, valid},
        RangeCase{"MainStartsOnInfosLastByte",
                  [](Bytes& b) { SetFlashAddress(b, mainSlot, 0x14912B); }, otherTag,
                  "slot 4 (MAIN): flash 0x14912B..0x14B12B overlaps slot 0 (INFO) flash "
                  "0x149000..0x14912C (1 byte from 0x14912B)"},
        RangeCase{"MainTouchesInfoFromAbove",
                  [](Bytes& b) { SetFlashAddress(b, mainSlot, 0x14912C); }, otherTag, valid},
        RangeCase{"BootInsideMain", [](Bytes& b) { SetFlashAddress(b, bootSlot, 0x69000); },
                  otherTag,
                  "slot 4 (MAIN): flash 0x68000..0x6A000 overlaps slot 1 (BOOT) flash "
                  "0x69000..0x693E8 (1000 bytes from 0x69000)"},
        RangeCase{"BootOnMainsRange", [](Bytes& b) { SetFlash(b, bootSlot, 0x68000, 0x2000); },
                  otherTag,
                  "slot 4 (MAIN): flash 0x68000..0x6A000 overlaps slot 1 (BOOT) flash "
                  "0x68000..0x6A000 (8192 bytes from 0x68000)"},
        RangeCase{"UnselectedBootOnMainsRange",
                  [](Bytes& b) { SetFlash(b, bootSlot, 0x68000, 0x2000); }, bootTail, valid},
        RangeCase{"UnselectedBootOnInfosRange",
                  [](Bytes& b) { SetFlashAddress(b, bootSlot, 0x149000); }, bootTail, valid},
        RangeCase{"EmptyRangeInsideAnother", [](Bytes& b) { SetFlash(b, bootSlot, 0x69000, 0); },
                  otherTag, valid},
        RangeCase{"EmptyRangesAtInfosStart",
                  [](Bytes& b) {
                      SetFlash(b, bootSlot, 0x149000, 0);
                      SetFlash(b, mainSlot, 0x149000, 0);
                  },
                  otherTag, valid},
        // The ranges are compared once every selected section has passed
        // the other checks, so those are named first.
        RangeCase{"ChecksumNamedBeforeTheOverlap",
                  [](Bytes& b) {
                      SetFlash(b, mainSlot, 0x68000, 0xE1001);
                      b.at(PayloadAt(b, mainSlot)) ^= 0x01;
                  },
                  otherTag,
                  "slot 4 (MAIN): checksum mismatch, expected 0x0007CB70, computed 0x0007CB6F"},
        RangeCase{"InfoMissingNamedBeforeTheRange",
                  [](Bytes& b) {
                      SetFlash(b, bootSlot, 0xFFFFF000, 0x2000);
                      b[presentMaskOffset] &= 0xFE;
                  },
                  otherTag, "slot 0 (INFO) is not present: bit 0 of presentMask is clear"}),
    [](const auto& info) { return std::string(info.param.name); });

// The checks that come first leave partial results behind; the range check
// comes after all of them, so a package refused for its ranges alone has
// every selected section verified and adjusted.
TEST(FlashRanges, AreComparedAfterEverySectionIsVerified) {
    Bytes bytes = Build(InfoBootMain());
    SetFlash(bytes, mainSlot, 0x68000, 0xE1001);
    const Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.result, -3);
    for (std::size_t slot : {infoSlot, bootSlot, mainSlot}) {
        EXPECT_EQ(parsed.slot(slot).selected, 1) << slot;
        EXPECT_EQ(parsed.slot(slot).fileOffset, SectionAt(bytes, slot) + sectionHeaderSize) << slot;
    }
}

TEST(FlashRanges, StandInRangesTouchWithoutOverlapping) {
    Bytes bytes = StandInPackage();
    // MAIN ends where INFO begins.
    EXPECT_EQ(GetLe32(bytes, EntryAt(mainSlot) + entryFlashAddress), 0x68000U);
    EXPECT_EQ(GetLe32(bytes, EntryAt(mainSlot) + entryFlashLength), 0xE1000U);
    EXPECT_EQ(GetLe32(bytes, EntryAt(infoSlot) + entryFlashAddress), 0x149000U);
    EXPECT_EQ(GetLe32(bytes, EntryAt(infoSlot) + entryFlashLength), 0x1000U);
    EXPECT_EQ(Parse(bytes).result, 0);

    SetFlashAddress(bytes, infoSlot, 0x148FFF);
    EXPECT_EQ(Parse(bytes).result, -3);
    EXPECT_EQ(packaging::DiagnosePackage(bytes, otherTag).firstFailure,
              "slot 4 (MAIN): flash 0x68000..0x149000 overlaps slot 0 (INFO) flash "
              "0x148FFF..0x149FFF (1 byte from 0x148FFF)");
}

// The builder makes no package the parser would refuse for its ranges, also
// when flash addresses and lengths are left at their defaults.
struct BuilderCase {
    const char* name;
    std::vector<packaging::SectionSource> sections;
    const char* error;  // empty: the builder makes the package
};

void PrintTo(const BuilderCase& c, std::ostream* os) {
    *os << c.name;
}

class BuilderFlashRanges : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderFlashRanges, RefusesWhatTheParserWouldRefuse) {
    const BuilderCase& c = GetParam();
    packaging::PackageSource source;
    source.sections = c.sections;
    const packaging::BuiltPackage built = packaging::BuildPackage(source);
    EXPECT_EQ(built.error, c.error);
    if (built.ok()) {
        EXPECT_EQ(Parse(built.bytes, {0xFF, 0xFF, 0xFF, 0xFF}).result, 0);
    } else {
        EXPECT_TRUE(built.bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderFlashRanges,
    ::testing::Values(
        BuilderCase{"DefaultAddresses",
                    {{infoSlot, Payload(64), {}, {}, {}}, {mainSlot, Payload(64), {}, {}, {}}},
                    "slot 4 (MAIN): flash 0x0..0x40 overlaps slot 0 (INFO) flash 0x0..0x40 "
                    "(64 bytes from 0x0)"},
        BuilderCase{
            "DefaultLengthsTouch",
            {{infoSlot, Payload(64), 0x1000, {}, {}}, {mainSlot, Payload(64), 0x1040, {}, {}}},
            ""},
        // Named in slot order, whatever the order of the sections.
        BuilderCase{
            "DefaultLengthsOverlapByOne",
            {{mainSlot, Payload(64), 0x103F, {}, {}}, {infoSlot, Payload(64), 0x1000, {}, {}}},
            "slot 4 (MAIN): flash 0x103F..0x107F overlaps slot 0 (INFO) flash "
            "0x1000..0x1040 (1 byte from 0x103F)"},
        BuilderCase{"EmptyPayloadsShareAnAddress",
                    {{infoSlot, Payload(64), 0x1000, {}, {}},
                     {bootSlot, {}, 0x1000, {}, {}},
                     {mainSlot, {}, 0x1000, {}, {}}},
                    ""},
        // BOOT counts: whether it is written depends on the device.
        BuilderCase{
            "BootOverlapsInfo",
            {{infoSlot, Payload(64), 0x1000, {}, {}}, {bootSlot, Payload(64), 0x0FC1, {}, {}}},
            "slot 1 (BOOT): flash 0xFC1..0x1001 overlaps slot 0 (INFO) flash "
            "0x1000..0x1040 (1 byte from 0x1000)"},
        BuilderCase{"EndsAtTheLimit", {{infoSlot, Payload(64), 0x7FFFFFBF, {}, {}}}, ""},
        BuilderCase{"PassesTheLimit",
                    {{infoSlot, Payload(64), 0x7FFFFFC0, {}, {}}},
                    "slot 0 (INFO): flash range 0x7FFFFFC0 + 0x40 passes 0x7FFFFFFF "
                    "(ends at 0x80000000)"},
        BuilderCase{"FlashLengthWraps",
                    {{infoSlot, Payload(64), 0x2000, 0xFFFFF000, {}}},
                    "slot 0 (INFO): flash range 0x2000 + 0xFFFFF000 passes 0x7FFFFFFF "
                    "(ends at 0x100001000)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater::testing
