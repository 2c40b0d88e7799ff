// Validation of well-formed and malformed packages: the stand-in, the order
// of the failures, the checksum arithmetic, the BOOT rule and the directory
// rules.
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

// True when the six compared fields hold their zero state. The tests take this to mean that a slot
// was never filled or was cleared again, so a slot with even one leftover value, such as a name,
// counts as filled.
bool SlotIsZero(const PackageSection& slot) {
    return slot.fileOffset == 0 && slot.length == 0 && slot.flashAddress == 0 &&
           slot.flashLength == 0 && slot.selected == 0 && slot.name == SectionName{};
}

// Folds each byte in with XOR before multiplying, the order that makes this FNV-1a and not FNV-1.
// The product wraps modulo 2^64 through unsigned arithmetic. An empty input returns the starting
// value unchanged.
std::uint64_t Fnv1a64(const Bytes& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325U;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3U;
    return hash;
}

TEST(FirmwarePackage, StandInSelectsInfoAndMainWhateverTheBootTag) {
    for (const BootTag& tag : {BootTag{0, 0, 0, 0}, BootTag{0xFF, 0xFF, 0xFF, 0xFF}, bootTail}) {
        const Parsed parsed = Parse(StandInPackage(), tag);
        ASSERT_EQ(parsed.result, 0);
        // Read through the interface the update run uses.
        const auto sections = parsed.parser->getSections();
        const PackageSection& info = sections[0];
        EXPECT_EQ(info.selected, 1);
        // After a successful parse fileOffset points at the payload, not at the section: INFO's
        // section starts at 256 and its header takes 256 bytes, giving 512. The length shrinks to
        // match, from 4352 in the entry to 4096.
        EXPECT_EQ(info.fileOffset, 512U);
        EXPECT_EQ(info.length, 4096U);
        EXPECT_EQ(info.flashAddress, 0x149000U);
        EXPECT_EQ(info.flashLength, 4096U);
        EXPECT_STREQ(info.name.data(), "KIVUP716INFO");
        const PackageSection& main = sections[4];
        EXPECT_EQ(main.selected, 1);
        // The same adjustment for MAIN: 4608 + 256 = 4864, and 921,856 - 256 = 921,600.
        EXPECT_EQ(main.fileOffset, 4864U);
        EXPECT_EQ(main.length, 921600U);
        EXPECT_EQ(main.flashAddress, 0x68000U);
        EXPECT_EQ(main.flashLength, 921600U);
        EXPECT_STREQ(main.name.data(), "KIVUP716MAIN");
        for (std::size_t i : {1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(SlotIsZero(sections[i])) << i;
        EXPECT_EQ(parsed.parser->getVersionCode(), 1);
    }
}

TEST(FirmwarePackage, StandInHasTheLayoutOfTheEmbeddedPackage) {
    const Bytes& bytes = StandInPackage();
    ASSERT_EQ(bytes.size(), 926'464U);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "P716 System Data");
    EXPECT_EQ(bytes[95], 0);
    // 0x11 has bits 0 and 4 set, the slot numbers of INFO and MAIN.
    EXPECT_EQ(bytes[96], 0x11);
    EXPECT_EQ(bytes[100], 1);
    // These 32 bytes hold entry 6 (224 to 243) and the first 12 bytes of entry 7 (244 to 263).
    // Both entries thus begin with spaces, which is why the zero check further down leaves slots 6
    // and 7 out.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 224, bytes.begin() + 256, [](auto b) { return b == ' '; }));
    // Each row lists the four little-endian words that follow the short name: section offset,
    // section length, flash address and flash length. The section length includes the 256-byte
    // section header and the flash length does not, so 4352 stands beside 4096.
    const std::array<std::array<std::uint32_t, 4>, 2> entries = {{
        {256, 4352, 0x149000, 4096},
        {4608, 921'856, 0x68000, 921'600},
    }};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t entry = EntryAt(k == 0 ? infoSlot : mainSlot);
        EXPECT_EQ(std::string(bytes.begin() + entry, bytes.begin() + entry + 4),
                  k == 0 ? "INFO" : "MAIN");
        for (std::size_t f = 0; f < 4; ++f)
            EXPECT_EQ(GetLe32(bytes, entry + 4 + 4 * f), entries[k][f]);
    }
    for (std::size_t slot : {1, 2, 3, 5}) {
        EXPECT_TRUE(std::all_of(bytes.begin() + EntryAt(slot), bytes.begin() + EntryAt(slot) + 20,
                                [](auto b) { return b == 0; }))
            << slot;
    }
    // The sections follow one another without gaps, and MAIN ends with the
    // package.
    EXPECT_EQ(SectionAt(bytes, infoSlot) + GetLe32(bytes, EntryAt(infoSlot) + entrySectionLength),
              4608U);
    // The end of MAIN, 4608 + 921,856 = 926,464, equals the package size asserted at the top.
    EXPECT_EQ(SectionAt(bytes, mainSlot) + GetLe32(bytes, EntryAt(mainSlot) + entrySectionLength),
              926'464U);

    struct SectionFacts {
        std::size_t offset;
        const char* name;
        // storedLength counts the whole payload, while checkedLength counts the leading bytes the
        // checksum covers. The two differ in both sections: INFO stores 4096 bytes and covers 1,
        // MAIN stores 921,600 and covers 857,036.
        std::uint32_t storedLength, checkedLength;
        std::array<std::uint8_t, 4> checksum;
    };
    for (const SectionFacts& s :
         {SectionFacts{256, "KIVUP716INFO", 4096, 1, {0, 0, 0, 0xFF}},
          SectionFacts{4608, "KIVUP716MAIN", 921'600, 857'036, {0x03, 0xF2, 0x1D, 0x06}}}) {
        EXPECT_EQ(std::string(bytes.begin() + s.offset, bytes.begin() + s.offset + 12), s.name);
        EXPECT_EQ(GetLe32(bytes, s.offset + 12), s.storedLength);
        EXPECT_EQ(GetLe32(bytes, s.offset + 16), s.checkedLength);
        EXPECT_TRUE(std::all_of(bytes.begin() + s.offset + 20, bytes.begin() + s.offset + 252,
                                [](auto b) { return b == ' '; }));
        EXPECT_TRUE(
            std::equal(s.checksum.begin(), s.checksum.end(), bytes.begin() + s.offset + 252));
    }
    // This is the one byte INFO's checksum covers, hence its stored sum of 00 00 00 FF.
    EXPECT_EQ(bytes[512], 0xFF);
    // Filler begins where MAIN's coverage ends: payload start 4864 plus 857,036 covered bytes. The
    // remaining 921,600 - 857,036 = 64,564 bytes are all 0xFF.
    const auto mainFiller = bytes.begin() + 4864 + 857'036;
    EXPECT_EQ(bytes.end() - mainFiller, 64'564);
    EXPECT_TRUE(std::all_of(mainFiller, bytes.end(), [](auto b) { return b == 0xFF; }));
    // Content, not filler: the covered bytes are not one repeated value.
    EXPECT_GT(std::count(bytes.begin() + 4864, mainFiller, std::uint8_t{0xFF}), 0);
    EXPECT_LT(std::count(bytes.begin() + 4864, mainFiller, std::uint8_t{0xFF}), 10'000);
    // Byte for byte the same on every build and platform: FNV-1a (64 bits)
    // of the whole package, as computed outside this code.
    EXPECT_EQ(Fnv1a64(bytes), 0x1F77FFD4291B1B01U);
}

// What a failure leaves in a slot, which shows how far parse got.
enum class SlotState { zero, present, adjusted };

// Infers the parser's progress from fileOffset, which holds the section's own offset once the
// entry is read and moves past the section header once the section is verified. The section offset
// is looked up in the same bytes that were parsed, so an edit under test must leave that entry
// field alone or the answer is meaningless.
SlotState StateOf(const PackageSection& slot, const Bytes& bytes, std::size_t i) {
    if (SlotIsZero(slot)) return SlotState::zero;
    // The zero test has to come first. Whatever is neither zero nor moved past the header falls
    // through to present, including a slot whose offset is unexpected.
    if (slot.fileOffset == SectionAt(bytes, i) + sectionHeaderSize) return SlotState::adjusted;
    return SlotState::present;
}

// One way to break a valid three-section package, with the traces expected afterwards. Parser and
// package tool are both run on the broken bytes, so a case also ties the tool's wording to the
// check that ended the parse.
struct FailureCase {
    const char* name;
    std::function<void(Bytes&)> breakIt;
    std::array<SlotState, 3> infoBootMain;  // slots 0, 1, 4 after the failure
    const char* failureText;                // what the package tool names
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// output instead of a dump of the object's bytes. The other case types below do the same.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture is enough: it supplies the parameter type and the suite name that the
// instantiation refers to.
class FailureOrder : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureOrder, FirstFailureEndsTheParse) {
    const FailureCase& c = GetParam();
    Bytes bytes = Build(InfoBootMain());
    // The untouched package must parse first. Without this control a -3 below could come from the
    // builder's output and not from the edit.
    ASSERT_EQ(Parse(bytes).result, 0);
    c.breakIt(bytes);

    const Parsed parsed = Parse(bytes);
    EXPECT_EQ(parsed.result, -3);
    const std::array<std::size_t, 3> slots = {infoSlot, bootSlot, mainSlot};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(StateOf(parsed.slot(slots[k]), bytes, slots[k]), c.infoBootMain[k])
            << "slot " << slots[k];
    }
    // The version code survives each of these failures, even a wrong header text, so the header
    // fields are filled before the first check can end the parse. A package too short for a header
    // leaves 0 instead; EachParseStartsAfresh covers that.
    EXPECT_EQ(parsed.parser->getVersionCode(), 7);
    // The tool's message is searched for a fragment only, so its remaining details may change
    // without touching this table.
    const std::string failure = packaging::DiagnosePackage(bytes, otherTag).firstFailure;
    EXPECT_NE(failure.find(c.failureText), std::string::npos) << failure;
}

// Flips the lowest bit, which moves the byte's value by exactly 1 up or down. A byte-sum checksum
// over it therefore cannot come out the same, and a text character becomes a different one. An
// offset past the end throws through at().
void Corrupt(Bytes& bytes, std::size_t offset) {
    bytes.at(offset) ^= 0x01;
}

using S = SlotState;
// The table reads as the order of the checks. A bad header text leaves all slots zero. A missing
// INFO is reported only after BOOT and MAIN have been read from the directory. Sections are then
// verified in slot order, so a bad BOOT leaves INFO adjusted, and a bad MAIN leaves both INFO and
// BOOT adjusted. Within one section, a failed name or checksum leaves its offset unmoved.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureOrder,
    ::testing::Values(FailureCase{"HeaderTextFirstChar",
                                  [](Bytes& b) { Corrupt(b, 0); },
                                  {S::zero, S::zero, S::zero},
                                  "header text"},
                      FailureCase{"HeaderTextLastChar",
                                  [](Bytes& b) { b[15] = 'A'; },
                                  {S::zero, S::zero, S::zero},
                                  "header text"},
                      FailureCase{"HeaderTextAndInfoBothWrong",
                                  [](Bytes& b) {
                                      b[4] = '_';
                                      // 0x12 keeps bits 1 and 4 and drops bit 0, so INFO is
                                      // missing too. BOOT and MAIN stay zero because the text
                                      // check ends the parse before the directory is read.
                                      b[presentMaskOffset] = 0x12;
                                  },
                                  {S::zero, S::zero, S::zero},
                                  "header text"},
                      FailureCase{"InfoMaskBitClear",
                                  [](Bytes& b) { b[presentMaskOffset] &= 0xFE; },
                                  {S::zero, S::present, S::present},
                                  "bit 0 of presentMask is clear"},
                      FailureCase{"InfoEntryMisnamed",
                                  [](Bytes& b) { b[EntryAt(0) + 3] = 'X'; },
                                  {S::zero, S::present, S::present},
                                  "entry 0 reads \"INFX\""},
                      FailureCase{"InfoEntryLowerCase",
                                  [](Bytes& b) { std::copy_n("info", 4, b.begin() + EntryAt(0)); },
                                  {S::zero, S::present, S::present},
                                  "entry 0 reads \"info\""},
                      FailureCase{"InfoSectionName",
                                  [](Bytes& b) { Corrupt(b, SectionAt(b, 0) + 11); },
                                  {S::present, S::present, S::present},
                                  "slot 0 (INFO): section name"},
                      FailureCase{"InfoChecksum",
                                  [](Bytes& b) { Corrupt(b, PayloadAt(b, 0) + 299); },
                                  {S::present, S::present, S::present},
                                  "slot 0 (INFO): checksum mismatch"},
                      FailureCase{"BootSectionName",
                                  [](Bytes& b) {
                                      // MAIN's name is valid in itself but belongs to slot 4. A
                                      // section has to carry the name of the slot that points at
                                      // it.
                                      std::copy_n("KIVUP716MAIN", 12, b.begin() + SectionAt(b, 1));
                                  },
                                  {S::adjusted, S::present, S::present},
                                  "slot 1 (BOOT): section name"},
                      FailureCase{"BootChecksum",
                                  [](Bytes& b) { Corrupt(b, PayloadAt(b, 1)); },
                                  {S::adjusted, S::present, S::present},
                                  "slot 1 (BOOT): checksum mismatch"},
                      FailureCase{"MainChecksumStoredOneHigher",
                                  [](Bytes& b) { b[SectionAt(b, 4) + checksumOffset + 3] += 1; },
                                  {S::adjusted, S::adjusted, S::present},
                                  "slot 4 (MAIN): checksum mismatch"},
                      FailureCase{"MainLastCoveredByte",
                                  [](Bytes& b) { Corrupt(b, PayloadAt(b, 4) + 3999); },
                                  {S::adjusted, S::adjusted, S::present},
                                  "slot 4 (MAIN): checksum mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwarePackage, BytesPastTheCheckedLengthAreNotCovered) {
    Bytes bytes = Build(InfoBootMain());  // MAIN covers 4000 of its 5000 bytes
    // Payload byte 4000 is the first one outside the coverage. Together with the
    // MainLastCoveredByte case, which breaks byte 3999, it pins the edge from both sides.
    Corrupt(bytes, PayloadAt(bytes, 4) + 4000);
    EXPECT_EQ(Parse(bytes).result, 0);
}

TEST(FirmwarePackage, ChecksumIsBigEndian) {
    Bytes bytes = Build(InfoOnly());
    const std::size_t checksum = SectionAt(bytes, 0) + checksumOffset;
    // With a single covered byte of 0xFF the sum is 255. Its two byte orders, 00 00 00 FF and FF
    // 00 00 00, are different numbers, so only one can be accepted.
    PutLe32(bytes, SectionAt(bytes, 0) + checkedLengthOffset, 1);
    bytes[PayloadAt(bytes, 0)] = 0xFF;
    const std::array<std::pair<std::array<std::uint8_t, 4>, std::int32_t>, 2> stored = {{
        {{0x00, 0x00, 0x00, 0xFF}, 0}, {{0xFF, 0x00, 0x00, 0x00}, -3},  // little-endian
    }};
    for (const auto& [checksumBytes, expected] : stored) {
        std::copy(checksumBytes.begin(), checksumBytes.end(), bytes.begin() + checksum);
        EXPECT_EQ(Parse(bytes).result, expected);
    }
}

// The checksum is the plain unsigned byte sum of the first checkedLength
// payload bytes, whatever the chunking through the 32,768-byte buffer.
struct SumCase {
    const char* name;
    std::uint32_t checkedLength;
    // Signed, so that a case can store a sum that is too small as well as one that is too large.
    std::int64_t storedMinusSum;  // 0: the right sum is stored
    std::int32_t expected;
};

void PrintTo(const SumCase& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(ChecksumSum, CoversExactlyTheCheckedBytes) {
    const SumCase& c = GetParam();
    packaging::PackageSource source = InfoOnly();
    // 70,000 bytes need three passes through the buffer: 32,768 + 32,768 + 4464.
    Bytes payload = Payload(70'000, 17);
    // Distinct bytes on both sides of each chunk edge catch a lost or
    // doubled byte there.
    for (std::size_t edge : {32'767, 32'768, 65'535, 65'536}) payload[edge] = 0xF0 + edge % 7;
    // The edge bytes work out as 0xF0 and 0xF1 at 32,767 and 32,768, then 0xF1 and 0xF2 at 65,535
    // and 65,536. The wrong sums in the case table rely on the first two.
    source.sections[0].payload = payload;
    Bytes bytes = Build(source);
    // Written after the build, so the stored payload stays 70,000 bytes long while the coverage
    // varies. The builder's checksum no longer fits and is replaced below.
    PutLe32(bytes, SectionAt(bytes, 0) + checkedLengthOffset, c.checkedLength);
    // The sum is recomputed here without the code under test. At most 70,000 * 255 = 17,850,000,
    // it cannot wrap in 32 bits.
    const std::uint32_t sum =
        std::accumulate(payload.begin(), payload.begin() + c.checkedLength, 0U);
    PutBe32(bytes, SectionAt(bytes, 0) + checksumOffset,
            static_cast<std::uint32_t>(sum + c.storedMinusSum));
    EXPECT_EQ(Parse(bytes).result, c.expected);
}

// Each wrong sum imitates one chunking mistake. Coverage of 32,768 ends on byte 32,767, so storing
// 0xF0 too little is what a parser dropping the last byte would compute. Coverage of 32,769 ends
// on byte 32,768, and 0xF1 less or more stands for losing or doubling the first byte of the second
// chunk. Zero coverage still compares the checksum, so a stored 1 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumSum,
    ::testing::Values(SumCase{"Zero", 0, 0, 0}, SumCase{"ZeroNeedsZero", 0, 1, -3},
                      SumCase{"OneChunk", 32'768, 0, 0},
                      SumCase{"OneChunkWithoutLastByte", 32'768, -0xF0, -3},
                      SumCase{"TwoChunks", 32'769, 0, 0},
                      SumCase{"TwoChunksWithoutLastByte", 32'769, -0xF1, -3},
                      SumCase{"TwoChunksEdgeByteTwice", 32'769, 0xF1, -3},
                      SumCase{"TwoFullChunks", 65'536, 0, 0}, SumCase{"ThreeChunks", 65'537, 0, 0},
                      SumCase{"WholePayload", 70'000, 0, 0}, SumCase{"OneLess", 70'000, -1, -3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwarePackage, ByteFFAdds255) {
    packaging::PackageSource source = InfoOnly();
    source.sections[0].payload = Bytes(3, 0xFF);
    Bytes bytes = Build(source);
    ASSERT_EQ(Parse(bytes).result, 0);
    // 3 * 255 = 765. The builder wrote this value and the parse above accepted it, so both sum the
    // bytes as unsigned.
    EXPECT_EQ(ReadBe32(bytes.data() + SectionAt(bytes, 0) + checksumOffset), 765U);
    // Taken as signed, the bytes would sum to -3.
    PutBe32(bytes, SectionAt(bytes, 0) + checksumOffset, 0xFFFFFFFDU);
    EXPECT_EQ(Parse(bytes).result, -3);
}

TEST(FirmwarePackage, SumWrapsModulo2To32) {
    // 16,843,010 bytes of 0xFF sum to 2^32 + 254.
    packaging::PackageSource source = InfoOnly();
    // This is the smallest run of 0xFF bytes that wraps: 16,843,009 of them sum to 2^32 - 1
    // exactly, and one more adds 255, leaving 254. Builder and parser must both drop the carry.
    source.sections[0].payload = Bytes(16'843'010, 0xFF);
    Bytes bytes = Build(source);
    EXPECT_EQ(ReadBe32(bytes.data() + SectionAt(bytes, 0) + checksumOffset), 254U);
    EXPECT_EQ(Parse(bytes).result, 0);
}

struct BootCase {
    const char* name;
    BootTag tag;
    bool breakBootChecksum;
    std::int32_t expected;
    // Compared only when the parse is expected to succeed; the test returns early for a refused
    // package.
    bool bootSelected;
};

void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class BootRule : public ::testing::TestWithParam<BootCase> {};

// A BOOT section whose tail equals the tag is still recorded, with its name and flash range, but
// stays unselected. That makes it different from an absent slot, which is all zero.
TEST_P(BootRule, BootIsRewrittenOnlyWhenItsTailDiffersFromTheTag) {
    const BootCase& c = GetParam();
    Bytes bytes = Build(InfoBootMain());
    // Payload byte 10 is covered by the checksum but is not part of the tail compared with the
    // tag, so this breaks one check without influencing the other.
    if (c.breakBootChecksum) Corrupt(bytes, PayloadAt(bytes, 1) + 10);
    const Parsed parsed = Parse(bytes, c.tag);
    EXPECT_EQ(parsed.result, c.expected);
    if (c.expected != 0) return;
    const PackageSection& boot = parsed.slot(bootSlot);
    EXPECT_EQ(boot.selected, c.bootSelected ? 1 : 0);
    EXPECT_STREQ(boot.name.data(), "KIVUP716BOOT");
    // Only a selected BOOT is verified and moved past its section header. An unselected one keeps
    // the offset and length exactly as its directory entry gives them.
    const std::uint32_t adjust = c.bootSelected ? sectionHeaderSize : 0;
    EXPECT_EQ(boot.fileOffset, SectionAt(bytes, 1) + adjust);
    EXPECT_EQ(boot.length, GetLe32(bytes, EntryAt(1) + entrySectionLength) - adjust);
    EXPECT_EQ(boot.flashAddress, 0x8000U);
    EXPECT_EQ(boot.flashLength, 1000U);
}

// The tail is B0 07 7A 61. Changing only its first or only its last byte shows that the comparison
// reaches both ends, and the reversed tag shows that byte order counts. With an equal tag a broken
// checksum goes unnoticed because the section is not verified; with a different tag the same
// damage ends the parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootRule,
    ::testing::Values(BootCase{"TagEqual", bootTail, false, 0, false},
                      BootCase{"TagEqualBadChecksumNotChecked", bootTail, true, 0, false},
                      BootCase{"FirstByteDiffers", {0xB1, 0x07, 0x7A, 0x61}, false, 0, true},
                      BootCase{"LastByteDiffers", {0xB0, 0x07, 0x7A, 0x60}, false, 0, true},
                      BootCase{"DiffersBadChecksum", {0xB0, 0x07, 0x7B, 0x61}, true, -3, true},
                      BootCase{"ByteOrderReversed", {0x61, 0x7A, 0x07, 0xB0}, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Directory rules: a slot is present only when its entry carries the slot's
// own short name and its mask bit is set.
struct DirectoryCase {
    const char* name;
    // Applied to a valid package holding INFO, BOOT and MAIN; an empty function leaves it as the
    // control.
    std::function<void(Bytes&)> edit;
    std::int32_t expected;
    std::vector<std::size_t> selected;  // slots selected after a successful parse
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectoryRules : public ::testing::TestWithParam<DirectoryCase> {};

// Points entry `slot` at INFO's section with a name of `shortName`; INFO's
// section carries the wrong section name and a checksum no other slot would
// match, so verifying it from any slot but 0 fails.
void AliasEntry(Bytes& bytes, std::size_t slot, const char* shortName) {
    // The entire entry is copied, so offset, length and flash range are INFO's and only the name
    // differs.
    std::copy_n(bytes.begin() + EntryAt(0), entrySize, bytes.begin() + EntryAt(slot));
    // Exactly four bytes are copied with no search for a terminator, so a name made of zero bytes
    // can be passed as well.
    std::copy_n(shortName, 4, bytes.begin() + EntryAt(slot));
}

// INFO and an unnamed 64-byte section in slot 7, whose mask bit is cleared.
Bytes WithSlot7Section() {
    packaging::PackageSource source = InfoOnly();
    source.sections.push_back({7, Payload(64, 21), 0x7000, {}, {}});
    Bytes bytes = Build(source);
    // Leaves only INFO's bit. Callers set bit 7 themselves to bring the slot back.
    bytes[presentMaskOffset] = 0x01;
    return bytes;
}

// An entry that breaks a presence rule is ignored and not treated as an error, so most cases still
// expect 0. A slot that is present goes on to be verified and can then fail the package.
TEST_P(DirectoryRules, PresenceNeedsNameAndMaskBit) {
    const DirectoryCase& c = GetParam();
    Bytes bytes = Build(InfoBootMain());
    c.edit(bytes);
    const Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.result, c.expected);
    if (c.expected != 0) return;
    for (std::size_t i = 0; i < sectionSlotCount; ++i) {
        const bool wanted = std::find(c.selected.begin(), c.selected.end(), i) != c.selected.end();
        EXPECT_EQ(parsed.slot(i).selected, wanted ? 1 : 0) << "slot " << i;
        if (!wanted) {
            // Holds for BOOT because the tag used here differs from its tail, so a present BOOT is
            // also selected. With an equal tag it would be unselected yet filled.
            EXPECT_TRUE(SlotIsZero(parsed.slot(i))) << "slot " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryRules,
    ::testing::Values(
        DirectoryCase{"AllThree", [](Bytes&) {}, 0, {0, 1, 4}},
        DirectoryCase{"MainInPosition3",
                      [](Bytes& b) {
                          std::copy_n(b.begin() + EntryAt(4), entrySize, b.begin() + EntryAt(3));
                          std::fill_n(b.begin() + EntryAt(4), entrySize, 0);
                          // 0x0B sets bits 0, 1 and 3, so the moved entry has its mask bit. It is
                          // ignored all the same, because slot 3 does not accept the name MAIN.
                          b[presentMaskOffset] = 0x0B;
                      },
                      0,
                      {0, 1}},
        DirectoryCase{"MainMaskBitClear", [](Bytes& b) { b[presentMaskOffset] = 0x03; }, 0, {0, 1}},
        DirectoryCase{"BootMaskBitOnly",
                      [](Bytes& b) { std::fill_n(b.begin() + EntryAt(1), entrySize, 0); },
                      0,
                      {0, 4}},
        DirectoryCase{"NamedEntriesInUnnamedSlots",
                      [](Bytes& b) {
                          b[presentMaskOffset] = 0xFF;
                          for (std::size_t slot : {5, 6}) AliasEntry(b, slot, "INFO");
                          // With the whole mask set, only a name that is not empty keeps slot 7
                          // out. Entry 8 needs no edit: it starts at 264, eight bytes into the
                          // section at 256, where the name's last four letters lie.
                          b[EntryAt(7)] = 'Z';  // entry 8 begins with INFO's section name
                      },
                      0,
                      {0, 1, 4}},
        DirectoryCase{"SpaceNamedEntryInSlot6",
                      [](Bytes& b) {
                          // 0x53 sets bits 0, 1, 4 and 6. Spaces are not the same as an empty
                          // name, so slot 6 stays absent although its bit is set.
                          b[presentMaskOffset] = 0x53;
                          AliasEntry(b, 6, "    ");
                      },
                      0,
                      {0, 1, 4}},
        DirectoryCase{"UnnamedSlot5IsVerified",
                      [](Bytes& b) {
                          // 0x33 sets bits 0, 1, 4 and 5. Four zero bytes match the empty name of
                          // slot 5, so the slot is present, gets verified and fails on its section
                          // name.
                          b[presentMaskOffset] = 0x33;
                          AliasEntry(b, 5, "\0\0\0\0");  // INFO's section name is not empty
                      },
                      -3,
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwarePackage, SlotSevenEntryIsReadPastTheHeaderBlock) {
    // Entry 7 lies across the end of the header block (bytes 244 to 263).
    Bytes bytes = WithSlot7Section();
    ASSERT_EQ(Parse(bytes).result, 0);
    // The control: the entry is complete, but with bit 7 clear the slot stays empty.
    EXPECT_TRUE(SlotIsZero(Parse(bytes).slot(7)));
    // 0x81 sets bits 0 and 7. Nothing else changes, so the mask bit alone brings the slot in.
    bytes[presentMaskOffset] = 0x81;
    const Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.slot(7).selected, 1);
    EXPECT_EQ(parsed.slot(7).fileOffset, SectionAt(bytes, 7) + sectionHeaderSize);
    EXPECT_EQ(parsed.slot(7).length, 64U);
    EXPECT_EQ(parsed.slot(7).flashAddress, 0x7000U);
    // The source gave no flash length, so the builder used the payload's 64 bytes.
    EXPECT_EQ(parsed.slot(7).flashLength, 64U);
}

TEST(FirmwarePackage, SlotEightIsNeverPresent) {
    Bytes bytes = WithSlot7Section();
    // Entry 8 (bytes 264 to 283) has the empty name of its slot and points at
    // an appended section that would fail; every mask bit is set, and entries
    // 5 to 7 begin with a space.
    const auto badSection = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 512, 0);
    bytes.back() = 1;  // breaks the section's zero checksum
    bytes[presentMaskOffset] = 0xFF;
    // Bits 5 to 7 are set, so the names have to keep these slots out; zeroed entries would match
    // their empty names.
    std::fill_n(bytes.begin() + EntryAt(5), 3 * entrySize, std::uint8_t{' '});
    // Zeroing comes before the two writes below, which fill fields inside the same 20 bytes.
    std::fill_n(bytes.begin() + EntryAt(8), entrySize, std::uint8_t{0});
    PutLe32(bytes, EntryAt(8) + entrySectionOffset, badSection);
    PutLe32(bytes, EntryAt(8) + entrySectionLength, 512);
    const Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.result, 0);
    EXPECT_TRUE(SlotIsZero(parsed.slot(7)));
    EXPECT_TRUE(SlotIsZero(parsed.slot(8)));
}

TEST(FirmwarePackage, EachParseStartsAfresh) {
    // One parser object is reused on purpose, since leftovers from an earlier parse could not show
    // up in a new one.
    const auto parser = std::make_unique<FirmwarePackage>();
    const Bytes full = Build(InfoBootMain());
    const Bytes infoOnly = Build(InfoOnly());
    ASSERT_EQ(parser->parse(full.data(), full.size(), MakePackageExpectations(otherTag)), 0);
    ASSERT_EQ(parser->parse(infoOnly.data(), infoOnly.size(), MakePackageExpectations(otherTag)),
              0);
    // Starts at 1 because INFO is in both packages. Slots 1 and 4 were filled by the first parse
    // and must have been cleared by the second.
    for (std::size_t i = 1; i < sectionSlotCount; ++i)
        EXPECT_TRUE(SlotIsZero(parser->sections[i])) << i;

    // 100 bytes cannot hold the 256-byte header block. The filler is not zero, so a header copied
    // in part would show in the comparison with an empty one below.
    const Bytes tooShort(100, 0x41);
    EXPECT_EQ(parser->parse(tooShort.data(), tooShort.size(), MakePackageExpectations(otherTag)),
              -3);
    // INFO was selected by the parse before, so a zero slot here shows that clearing happens even
    // when the size check refuses the package.
    EXPECT_TRUE(SlotIsZero(parser->sections[0]));
    EXPECT_EQ(parser->header, decltype(parser->header){});
    EXPECT_EQ(parser->getVersionCode(), 0);
}

}  // namespace
}  // namespace updater::testing
