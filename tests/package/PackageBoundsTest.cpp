// Packages that would make a later step read or write outside the package or
// the image buffer are refused; the same packages just inside the limits are
// accepted.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "ByteOrder.h"
#include "PackageDiagnosis.h"
#include "PackageTestSupport.h"

namespace updater::testing {
namespace {

using namespace packageLayout;

// InfoBootMain: INFO at 256 (556 bytes), BOOT at 812 (1,256 bytes), MAIN at
// 2,068 (5,256 bytes, 4,000 of its 5,000 payload bytes checked), 7,324 bytes.
constexpr std::size_t mainPayload = 2068 + 256;

// The write goes through PutLe32, so a bad offset fails the test instead of corrupting memory. A
// directory entry lies outside the section checksums: MAIN's flash range can be changed here and
// the package still parses with 0.
void SetEntry(Bytes& b, std::size_t slot, std::size_t field, std::uint32_t value) {
    PutLe32(b, EntryAt(slot) + field, value);
}

// Makes slot's checksum cover checkedLength bytes again.
void SetCheckedLength(Bytes& b, std::size_t slot, std::uint32_t checkedLength) {
    // Both places are found through the directory, so slot's entry must still be intact when this
    // runs. The checked length is little-endian while the checksum after it is big-endian.
    PutLe32(b, SectionAt(b, slot) + checkedLengthOffset, checkedLength);
    // The checksum is the plain 32-bit sum of the first checkedLength payload bytes. Nothing here
    // limits that length, so it must stay within the bytes that b really holds.
    const auto payload = b.begin() + static_cast<std::ptrdiff_t>(PayloadAt(b, slot));
    PutBe32(b, SectionAt(b, slot) + checksumOffset,
            std::accumulate(payload, payload + checkedLength, 0U));
}

// One damaged or borderline package: edit changes a fresh InfoBootMain package in place, and tag
// decides whether BOOT counts as selected. An expected value of 0 means accepted and -3 refused.
struct BoundsCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    BootTag tag;
    std::int32_t expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would dump the struct's raw bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageBounds : public ::testing::TestWithParam<BoundsCase> {};

// The parser and the diagnosis get the same bytes and the same tag, so a case fails if either of
// them judges the package differently.
TEST_P(PackageBounds, RefusesWhatALaterStepCouldNotReadSafely) {
    const BoundsCase& c = GetParam();
    Bytes bytes = Build(InfoBootMain());
    c.edit(bytes);
    EXPECT_EQ(Parse(bytes, c.tag).result, c.expected);
    // The package tool's walk agrees with the parser, and reads in bounds too.
    const std::string failure = packaging::DiagnosePackage(bytes, c.tag).firstFailure;
    // An empty firstFailure stands for a valid package, so it must be empty exactly when parse is
    // expected to return 0.
    EXPECT_EQ(failure.empty(), c.expected == 0) << failure;
}

// A write row takes flashLength bytes from the image starting at the payload. MAIN's payload
// starts at 2,068 + 256 = 2,324, so 2,324 + maxFlashLength is exactly imageBufferSize. The limit
// is the buffer's end, not the package's: the range may be far longer than the 5,000 payload
// bytes.
constexpr auto maxFlashLength = static_cast<std::uint32_t>(imageBufferSize - mainPayload);

// MAIN's flash range grown to flashLength, moved above INFO's and BOOT's
// flash so that it overlaps neither.
void LongMainRange(Bytes& b, std::uint32_t flashLength) {
    // Left at 0x68000, a range longer than 0xE1000 bytes would run into INFO at 0x149000, and the
    // overlap would be refused whatever the buffer limit says.
    SetEntry(b, mainSlot, entryFlashAddress, 0x200000);
    SetEntry(b, mainSlot, entryFlashLength, flashLength);
}

// Limits are tested in pairs where possible, one value that just fits and one that is a single
// byte too far. The bootTail cases show which rules still bind an unselected BOOT: its section
// must lie inside the package, but its checked length and flash length are not held against it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageBounds,
    ::testing::Values(
        BoundsCase{"Control", [](Bytes&) {}, otherTag, 0},
        BoundsCase{"Empty", [](Bytes& b) { b.clear(); }, otherTag, -3},
        BoundsCase{"ShorterThanHeader", [](Bytes& b) { b.resize(255); }, otherTag, -3},
        BoundsCase{"HeaderOnly", [](Bytes& b) { b.resize(256); }, otherTag, -3},
        BoundsCase{"Entry7CutOffByTheEnd",
                   [](Bytes& b) {
                       // The 256-byte header is complete at this size, but entry 7 starts at 244
                       // and is 20 bytes long, so it would end at 264.
                       b.resize(260);
                       // Bit 7 alone marks slot 7 as the one present section, so the cut entry has
                       // to be looked at.
                       b[presentMaskOffset] = 0x80;
                       // Clears the 16 bytes of entry 7 that remain, which otherwise hold the
                       // start of INFO's section from 256 on.
                       std::fill(b.begin() + 244, b.end(), 0);
                   },
                   otherTag, -3},
        BoundsCase{"ExactlyTheImageBuffer", [](Bytes& b) { b.resize(imageBufferSize, 0); },
                   otherTag, 0},
        BoundsCase{"LargerThanTheImageBuffer", [](Bytes& b) { b.resize(imageBufferSize + 1, 0); },
                   otherTag, -3},
        BoundsCase{"SectionShorterThanItsHeader",
                   [](Bytes& b) { SetEntry(b, mainSlot, entrySectionLength, 255); }, otherTag, -3},
        BoundsCase{"SectionLengthZero",
                   [](Bytes& b) { SetEntry(b, infoSlot, entrySectionLength, 0); }, otherTag, -3},
        BoundsCase{"SectionEndsOnePastTheEnd", [](Bytes& b) { b.pop_back(); }, otherTag, -3},
        BoundsCase{"OffsetPlusLengthWrapsIn32Bits",
                   [](Bytes& b) {
                       // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which would look like an
                       // end well inside the 7,324 bytes.
                       SetEntry(b, mainSlot, entrySectionOffset, 0xFFFFFF00);
                       SetEntry(b, mainSlot, entrySectionLength, 0x200);
                   },
                   otherTag, -3},
        BoundsCase{"LengthAllOnes",
                   [](Bytes& b) { SetEntry(b, mainSlot, entrySectionLength, 0xFFFFFFFF); },
                   otherTag, -3},
        BoundsCase{"UnselectedBootPastTheEnd",  // its tail could not even be compared
                   [](Bytes& b) { SetEntry(b, bootSlot, entrySectionLength, 0x100000); }, bootTail,
                   -3},
        BoundsCase{"AbsentSlotPastTheEnd",
                   [](Bytes& b) {
                       // Bits 0 and 1 keep INFO and BOOT, and bit 4 for MAIN is cleared. The
                       // oversized length below then belongs to an absent slot and is ignored.
                       b[presentMaskOffset] = 0x03;
                       SetEntry(b, mainSlot, entrySectionLength, 0x100000);
                   },
                   otherTag, 0},
        BoundsCase{"CheckedLengthIsThePayload",
                   [](Bytes& b) { SetCheckedLength(b, mainSlot, 5000); }, otherTag, 0},
        BoundsCase{"CheckedLengthOnePastThePayload",
                   [](Bytes& b) {
                       // Done in two steps because MAIN's payload ends with the package, at 2,324
                       // + 5,000 = 7,324; summing 5,001 bytes would read past the vector.
                       SetCheckedLength(b, mainSlot, 5000);
                       PutLe32(b, SectionAt(b, mainSlot) + checkedLengthOffset, 5001);
                   },
                   otherTag, -3},
        BoundsCase{"CheckedLengthReachesIntoTheNextSection",  // whose first byte the sum includes
                   [](Bytes& b) {
                       // Gives a correct sum over BOOT's whole payload, to which one byte is added
                       // below.
                       SetCheckedLength(b, bootSlot, 1000);
                       const std::size_t header = SectionAt(b, bootSlot);
                       // BOOT's payload ends at 812 + 256 + 1,000 = 2,068, where MAIN's section
                       // begins, so byte 1,001 exists in the package but belongs to MAIN.
                       PutLe32(b, header + checkedLengthOffset, 1001);
                       const std::uint32_t sum = ReadBe32(b.data() + header + checksumOffset);
                       // With MAIN's first byte added the stored sum is right for 1,001 bytes. A
                       // checksum comparison would pass, so the refusal has to come from comparing
                       // the checked length with the payload length.
                       PutBe32(b, header + checksumOffset, sum + b[SectionAt(b, mainSlot)]);
                   },
                   otherTag, -3},
        BoundsCase{
            "CheckedLengthAllOnes",
            [](Bytes& b) { PutLe32(b, SectionAt(b, mainSlot) + checkedLengthOffset, 0xFFFFFFFF); },
            otherTag, -3},
        BoundsCase{
            "UnselectedBootCheckedLengthAllOnes",
            [](Bytes& b) { PutLe32(b, SectionAt(b, bootSlot) + checkedLengthOffset, 0xFFFFFFFF); },
            bootTail, 0},
        BoundsCase{"WriteRowEndsAtTheImageBufferEnd",
                   [](Bytes& b) { LongMainRange(b, maxFlashLength); }, otherTag, 0},
        BoundsCase{"WriteRowOnePastTheImageBuffer",
                   [](Bytes& b) { LongMainRange(b, maxFlashLength + 1); }, otherTag, -3},
        BoundsCase{"FlashLengthAllOnes",
                   [](Bytes& b) { SetEntry(b, mainSlot, entryFlashLength, 0xFFFFFFFF); }, otherTag,
                   -3},
        BoundsCase{"UnselectedBootFlashLengthAllOnes",  // gets no write row
                   [](Bytes& b) { SetEntry(b, bootSlot, entryFlashLength, 0xFFFFFFFF); }, bootTail,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The stated length of 1,000 is more than the 256-byte header needs, so the null pointer is what
// gets refused. The parameterised cases register under Cases/PackageBounds, which lets this plain
// test share the suite name.
TEST(PackageBounds, NullImageIsRefused) {
    const auto parser = std::make_unique<FirmwarePackage>();
    EXPECT_EQ(parser->parse(nullptr, 1000, MakePackageExpectations(otherTag)), -3);
}

}  // namespace
}  // namespace updater::testing
