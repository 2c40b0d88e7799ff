// The package tool as its users see it: what info prints, what verify
// accepts and refuses, what build makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FileAccess.h"
#include "PackageTestSupport.h"
#include "PackageTool.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

// The cases below fix the exit codes: 0 for success, 1 when a file or package is refused, 2 when
// the command line itself is wrong.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Calls the tool inside the test process with string streams in place of the console. The
// arguments start at the command, without a program name.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = packaging::RunPackageTool(args, out, err);
    return {code, out.str(), err.str()};
}

// Gives each test its own folder under the test temp directory, so files of one test cannot be
// picked up by another.
class PackageTool : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("package-tool-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An aborted earlier run may have left files here, and a leftover output would break
        // checks such as the one that build wrote nothing. Removing a folder that does not exist
        // is no error.
        fs::remove_all(dir_);
        // A parameterised test's name contains a slash, as in NamesTheFirstFailure/HeaderText, so
        // more than one folder level may have to be made.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An empty name gives the folder itself with a trailing separator, which the usage cases rely
    // on when they put a file name straight after it.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        // WriteWholeFile reports through its returned text, and an empty text means success.
        EXPECT_EQ(packaging::WriteWholeFile(path, bytes), "");
        return path;
    }

    Bytes Read(const std::string& path) const {
        packaging::FileContents file = packaging::ReadWholeFile(path, imageBufferSize);
        EXPECT_TRUE(file.ok()) << file.error;
        return file.bytes;
    }

    std::string StandInFile() const {
        const std::string path = Path("stand-in.bin");
        const ToolRun run = RunTool({"demo", "--out", path});
        EXPECT_EQ(run.code, 0) << run.err;
        return path;
    }

  private:
    fs::path dir_;
};

// A final newline adds no empty last line, because getline yields nothing more after it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The expected lines appear, in this order (other lines may lie between).
void ExpectLinesInOrder(const std::string& output, const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = Lines(output);
    auto at = lines.begin();
    for (const std::string& want : expected) {
        // Compares whole lines, so a changed column width or a trailing space counts as missing.
        // The assertion also guards the step below, which would otherwise move past the end.
        const auto found = std::find(at, lines.end(), want);
        ASSERT_NE(found, lines.end()) << "missing or out of order: " << want << "\n" << output;
        // Searching goes on behind the match, so one output line cannot satisfy two expected ones.
        at = found + 1;
    }
}

// Pins the full layout in numbers. INFO's section ends at 0x100 + 0x1100 = 0x1200, where MAIN
// starts, and MAIN ends at 0x1200 + 0xE1100 = 0xE2300, the 926,464 bytes of the package. Image
// offsets in the plan lie 256 bytes past the section offsets, since they point at the payload: 256
// + 256 = 512 and 4,608 + 256 = 4,864.
TEST_F(PackageTool, InfoOnTheStandInShowsTheEmbeddedLayoutAndPlan) {
    const std::string path = StandInFile();
    // Ties the demo command's file to the bytes that the other tests use directly.
    EXPECT_EQ(Read(path), StandInPackage());
    const ToolRun run = RunTool({"info", path});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string zeroEntry =
        "\"\\0\\0\\0\\0\" 0x00000000     0x00000000     0x00000000    0x00000000   no";
    ExpectLinesInOrder(
        run.out,
        {
            "package: " + path + " (926464 bytes)",
            "header text: \"P716 System Data\"",
            "presentMask: 0x11",
            "versionCode: 1",
            "  0      \"INFO\"     0x00000100     0x00001100     0x00149000    0x00001000   yes",
            "  1      " + zeroEntry,
            "  2      " + zeroEntry,
            "  3      " + zeroEntry,
            "  4      \"MAIN\"     0x00001200     0x000E1100     0x00068000    0x000E1000   yes",
            "  5      " + zeroEntry,
            "  slot 0 (INFO): name \"KIVUP716INFO\", checkedLength 1, checksum expected "
            "0x000000FF computed 0x000000FF: match",
            "  slot 4 (MAIN): name \"KIVUP716MAIN\", checkedLength 857036, checksum expected "
            "0x03F21D06 computed 0x03F21D06: match",
            "validity: valid (parse returned 0)",
            "plan for boot tag 00000000:",
            "  row 0: erase slot 0 (INFO), flashAddress 0x00149000, flashLength 4096, imageOffset "
            "512, payloadLength 4096",
            "  row 1: erase slot 4 (MAIN), flashAddress 0x00068000, flashLength 921600, "
            "imageOffset 4864, payloadLength 921600",
            "  row 2: write slot 4 (MAIN), flashAddress 0x00068000, flashLength 921600, "
            "imageOffset 4864, payloadLength 921600",
            "  row 4: write slot 0 (INFO), flashAddress 0x00149000, flashLength 4096, imageOffset "
            "512, payloadLength 4096",
            "stepCount: 4",
        });
    // With two selected sections INFO's write falls on row 4, and row 3 stays empty. Empty rows
    // are not printed, and stepCount leaves them out as well.
    EXPECT_EQ(run.out.find("row 3"), std::string::npos);
    // The ordered check lets extra lines pass, so the total is fixed too: the 19 lines listed
    // above and 6 others.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 25);  // nothing unexpected
}

// The tag is given as hex digits in the order of BOOT's last four bytes, B0 07 7A 61. Lower-case
// digits are accepted, and the output shows them in upper case.
TEST_F(PackageTool, InfoPlanFollowsTheBootTag) {
    const std::string path = Write("boot.bin", Build(InfoBootMain()));
    const ToolRun equal = RunTool({"info", path, "--boot-tag", "B0077a61"});
    EXPECT_EQ(equal.code, 0) << equal.err;
    // BOOT is left out, so INFO and MAIN give an erase and a write each, four steps in all.
    ExpectLinesInOrder(equal.out, {"plan for boot tag B0077A61:", "stepCount: 4"});
    EXPECT_NE(equal.out.find("not selected: its last four bytes equal the boot tag"),
              std::string::npos);
    EXPECT_EQ(equal.out.find("erase slot 1 (BOOT)"), std::string::npos);

    // A difference in the last bit of the tag is enough to select BOOT, which adds its erase and
    // write and makes six steps.
    const ToolRun differs = RunTool({"info", path, "--boot-tag", "B0077A60"});
    EXPECT_EQ(differs.code, 0) << differs.err;
    EXPECT_NE(differs.out.find("  row 1: erase slot 1 (BOOT)"), std::string::npos);
    ExpectLinesInOrder(differs.out, {"stepCount: 6"});
}

struct Flip {
    const char* name;
    std::size_t offset;
    int code;
    const char* message;
};

void PrintTo(const Flip& c, std::ostream* os) {
    *os << c.name;
}

class PackageToolVerify : public PackageTool, public ::testing::WithParamInterface<Flip> {};

TEST_P(PackageToolVerify, NamesTheFirstFailure) {
    const Flip& c = GetParam();
    Bytes bytes = StandInPackage();
    // Flips a single bit, so the byte surely changes, and a covered payload byte moves the sum by
    // exactly 16. An offset outside the package makes at() throw.
    bytes.at(c.offset) ^= 0x10;
    const std::string path = Write("flipped.bin", bytes);
    const ToolRun run = RunTool({"verify", path});
    EXPECT_EQ(run.code, c.code);
    // An accepted package is reported on the output stream and a refused one on the error stream.
    const std::string& text = c.code == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.code != 0) {
        EXPECT_NE(run.err.find(path + " is not a valid package"), std::string::npos);
    }
}

// MAIN's checksum covers 857,036 bytes, so index 857,035 is the last that matters and 857,036 is
// filler that may change freely. The flip moves MAIN's sum 0x03F21D06 up or down by 16, to
// 0x03F21D16 or 0x03F21CF6, and the message for MainPayloadByte stops at the digits common to
// both. INFO's one covered byte goes from 0xFF to 0xEF. MaskDropsMain turns 0x11 into 0x01, which
// leaves a valid package with INFO alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageToolVerify,
    ::testing::Values(
        Flip{"HeaderText", 2, 1, "header text is \"P7!6 System Data\""},
        Flip{"MainPayloadByte", 4864 + 1000, 1,
             "slot 4 (MAIN): checksum mismatch, expected 0x03F21D06, computed 0x03F2"},
        Flip{"LastCoveredMainByte", 4864 + 857'035, 1, "slot 4 (MAIN): checksum mismatch"},
        Flip{"UncoveredFiller", 4864 + 857'036, 0, "valid package, versionCode 1"},
        Flip{"InfoFirstPayloadByte", 512, 1,
             "slot 0 (INFO): checksum mismatch, expected 0x000000FF, computed 0x000000EF"},
        Flip{"InfoSectionName", 256, 1, "slot 0 (INFO): section name is \"[IVUP716INFO\""},
        Flip{"MainSectionLength", 104 + 4 * 20 + 10, 1, "past the end of the package"},
        Flip{"MaskDropsMain", 96, 0, "valid package, versionCode 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageTool, VerifyAcceptsTheStandIn) {
    const ToolRun run = RunTool({"verify", StandInFile()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("valid package, versionCode 1"), std::string::npos);
}

// The verify command is given no boot tag, so it must check BOOT in every case. Two different
// tails are tried because a fixed tag inside the tool could equal one of them, which would leave
// BOOT unselected and its bad checksum unnoticed.
TEST_F(PackageTool, VerifyChecksBootWhateverItsLastFourBytes) {
    for (const BootTag& tail : {BootTag{0, 0, 0, 0}, BootTag{0xFF, 0xFF, 0xFF, 0xFF}}) {
        Bytes bytes = Build(InfoBootMain());
        // Index of BOOT's last byte: 2,068 - 1 = 2,067, so the four tail bytes start at 2,064.
        const std::size_t bootEnd = SectionAt(bytes, mainSlot) - 1;  // MAIN follows BOOT
        // The stored checksum is left alone. The old tail adds up to 402 and the new ones to 0 and
        // 1,020, so both tails break the sum.
        std::copy(tail.begin(), tail.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(bootEnd - 3));
        const ToolRun run = RunTool({"verify", Write("boot.bin", bytes)});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("slot 1 (BOOT): checksum mismatch"), std::string::npos) << run.err;
    }
}

// Flash ranges that overlap or pass the 31-bit limit are named with the
// sections and ranges at fault; BOOT's range counts only where BOOT is to be
// written.
TEST_F(PackageTool, VerifyAndInfoNameTheFlashRangesAtFault) {
    // INFO 0x149000..0x14912C, BOOT moved onto MAIN 0x68000..0x6A000.
    Bytes bootOnMain = Build(InfoBootMain());
    // BOOT's flash range is as long as its payload, 1,000 or 0x3E8 bytes, and now ends at 0x693E8.
    // It lies wholly inside MAIN's range, so all 1,000 bytes overlap. Range ends in these messages
    // are exclusive.
    PutLe32(bootOnMain, EntryAt(bootSlot) + packageLayout::entryFlashAddress, 0x69000);
    const std::string bootPath = Write("boot-on-main.bin", bootOnMain);
    const char* overlap =
        "slot 4 (MAIN): flash 0x68000..0x6A000 overlaps slot 1 (BOOT) flash 0x69000..0x693E8 "
        "(1000 bytes from 0x69000)";

    const ToolRun verify = RunTool({"verify", bootPath});
    EXPECT_EQ(verify.code, 1);
    // The whole error text is compared, so verify must print this one line and nothing else.
    EXPECT_EQ(verify.err,
              "package-tool: " + bootPath + " is not a valid package: " + overlap + "\n");
    // Without a boot tag argument info treats this BOOT as one to be written, so it refuses the
    // package for the same reason as verify, in the same words.
    const ToolRun info = RunTool({"info", bootPath});
    EXPECT_EQ(info.code, 1);
    ExpectLinesInOrder(info.out,
                       {std::string("validity: invalid (parse returned -3): ") + overlap});
    // The device already holds this BOOT: it is not written, and nothing overlaps.
    const ToolRun infoSameBoot = RunTool({"info", bootPath, "--boot-tag", "B0077A61"});
    EXPECT_EQ(infoSameBoot.code, 0) << infoSameBoot.out;
    ExpectLinesInOrder(infoSameBoot.out, {"validity: valid (parse returned 0)", "stepCount: 4"});

    Bytes wrapping = Build(InfoBootMain());
    // In 32 bits 0xFFFFF000 + 0x2000 would wrap to 0x1000 and seem to lie below the limit. The
    // expected message shows the true end, 0x100001000, which needs more than 32 bits.
    PutLe32(wrapping, EntryAt(mainSlot) + packageLayout::entryFlashAddress, 0xFFFFF000);
    const std::string wrapPath = Write("wrapping.bin", wrapping);
    const char* pastLimit =
        "slot 4 (MAIN): flash range 0xFFFFF000 + 0x2000 passes 0x7FFFFFFF (ends at 0x100001000)";
    const ToolRun verifyWrap = RunTool({"verify", wrapPath});
    EXPECT_EQ(verifyWrap.code, 1);
    EXPECT_NE(verifyWrap.err.find(pastLimit), std::string::npos) << verifyWrap.err;
    const ToolRun infoWrap = RunTool({"info", wrapPath});
    EXPECT_EQ(infoWrap.code, 1);
    ExpectLinesInOrder(infoWrap.out,
                       {std::string("validity: invalid (parse returned -3): ") + pastLimit});
}

// Both ranges are 64 bytes long: INFO covers 0x1000 up to but not including 0x1040, and MAIN
// starts at 0x103F, so they share a single byte. This is the smallest overlap, and it also checks
// the singular "1 byte" in the message.
TEST_F(PackageTool, BuildWritesNothingForOverlappingRanges) {
    const std::string payload = Write("payload", Payload(64));
    const std::string out = Path("overlap.bin");
    const ToolRun run =
        RunTool({"build", "--out", out, "--version", "1", "--section",
                 "MAIN:" + payload + ":0x103F", "--section", "INFO:" + payload + ":0x1000"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "package-tool: slot 4 (MAIN): flash 0x103F..0x107F overlaps slot 0 (INFO) flash "
              "0x1000..0x1040 (1 byte from 0x103F)\n");
    // The refusal has to come before the output file is created, so that no partial package is
    // left behind.
    EXPECT_FALSE(fs::exists(out));
}

// Uses the different spellings that a section argument allows: a slot as name or number, an
// address in hex or decimal (425984 is 0x68000), and the flash length and checked length given or
// left out.
TEST_F(PackageTool, BuildMakesWhatTheBuilderMakes) {
    const Bytes info = Payload(300, 3);
    const Bytes main = Payload(5000, 9);
    const std::string infoFile = Write("info.payload", info);
    const std::string mainFile = Write("main.payload", main);
    const std::string out = Path("built.bin");
    const ToolRun build = RunTool({"build", "--out", out, "--version", "42", "--section",
                                   "INFO:" + infoFile + ":0x149000", "--section",
                                   "4:" + mainFile + ":425984:8192:4000"});
    // Stops the test here on failure, because the output file is read further down.
    ASSERT_EQ(build.code, 0) << build.err;

    packaging::PackageSource source;
    source.versionCode = 42;
    source.sections.push_back({0, info, 0x149000, {}, {}});
    source.sections.push_back({4, main, 0x68000, 8192, 4000});
    // Byte equality with the builder's package shows that each argument reached the right field,
    // which a successful verify alone would not.
    EXPECT_EQ(Read(out), Build(source));

    const ToolRun verify = RunTool({"verify", out});
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_NE(verify.out.find("versionCode 42"), std::string::npos);
}

// A command line that must fail, with its exit code and a part of the error text.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    int code;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageToolUsage : public PackageTool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(PackageToolUsage, RefusesWithAClearMessage) {
    const UsageCase& c = GetParam();
    // Both files exist in every case, so a case about bad arguments cannot fail for want of its
    // payload. The 10 bytes of short.bin are too few for a package header.
    Write("payload", Payload(64));
    Write("short.bin", Payload(10));
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The folder mark is searched for anywhere in the argument, since a section argument has
        // it in the middle, as in INFO:@payload:0.
        for (std::size_t at; (at = arg.find('@')) != std::string::npos;)
            arg.replace(at, 1, Path(""));
    }
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

// The boot tag cases name short.bin, which is no valid package, and still expect 2: the bad option
// is reported ahead of the bad file. Mistakes in a single argument also give 2, while a missing
// payload, a slot given twice (INFO and 0 are the same slot) and a checked length of 65 for 64
// bytes give 1. A range from 0x7FFFF000 with length 0x2000 reaches 0x80001000, just over the
// limit, and one from 0xFFFFF000 would wrap in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageToolUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, 2, "usage:"},
        UsageCase{"UnknownCommand", {"frobnicate"}, 2, "unknown command frobnicate"},
        UsageCase{"InfoWithoutFile", {"info"}, 2, "info takes FILE"},
        UsageCase{
            "ShortBootTag", {"info", "@short.bin", "--boot-tag", "1234567"}, 2, "8 hex digits"},
        UsageCase{
            "BadBootTag", {"info", "@short.bin", "--boot-tag", "1234567G"}, 2, "8 hex digits"},
        UsageCase{"VerifyMissingFile", {"verify", "@missing.bin"}, 1, "not a regular file"},
        UsageCase{"VerifyFolder", {"verify", "@"}, 1, "not a regular file"},
        UsageCase{"VerifyShortFile",
                  {"verify", "@short.bin"},
                  1,
                  "10 bytes, shorter than its 256-byte header"},
        UsageCase{"BuildWithoutSection",
                  {"build", "--out", "@x.bin", "--version", "1"},
                  2,
                  "at least one --section"},
        UsageCase{"BuildVersionTooLarge",
                  {"build", "--out", "@x.bin", "--version", "256", "--section", "INFO:@payload:0"},
                  2,
                  "--version must be 0 to 255"},
        UsageCase{"BuildSlot8",
                  {"build", "--out", "@x.bin", "--version", "1", "--section", "8:@payload:0"},
                  2,
                  "slot must be 0 to 7"},
        UsageCase{"BuildSectionTooShort",
                  {"build", "--out", "@x.bin", "--version", "1", "--section", "INFO:@payload"},
                  2,
                  "expected SLOT:PAYLOADFILE:FLASHADDR"},
        UsageCase{"BuildBadAddress",
                  {"build", "--out", "@x.bin", "--version", "1", "--section", "INFO:@payload:0x1G"},
                  2,
                  "flash address is not a 32-bit number"},
        UsageCase{"BuildAddressTooLarge",
                  {"build", "--out", "@x.bin", "--version", "1", "--section",
                   "INFO:@payload:0x100000000"},
                  2,
                  "flash address is not a 32-bit number"},
        UsageCase{"BuildMissingPayload",
                  {"build", "--out", "@x.bin", "--version", "1", "--section", "INFO:@nothing:0"},
                  1,
                  "not a regular file"},
        UsageCase{
            "BuildCheckedLengthTooLong",
            {"build", "--out", "@x.bin", "--version", "1", "--section", "INFO:@payload:0:64:65"},
            1,
            "checked length 65 exceeds the payload length 64"},
        UsageCase{"BuildSlotTwice",
                  {"build", "--out", "@x.bin", "--version", "1", "--section", "INFO:@payload:0",
                   "--section", "0:@payload:0"},
                  1,
                  "slot 0 is given twice"},
        UsageCase{"BuildRangePassesTheLimit",
                  {"build", "--out", "@x.bin", "--version", "1", "--section",
                   "BOOT:@payload:0x7FFFF000:0x2000", "--section", "INFO:@payload:0"},
                  1,
                  "slot 1 (BOOT): flash range 0x7FFFF000 + 0x2000 passes 0x7FFFFFFF"},
        UsageCase{"BuildRangeWraps",
                  {"build", "--out", "@x.bin", "--version", "1", "--section",
                   "INFO:@payload:0xFFFFF000:0x2000"},
                  1,
                  "slot 0 (INFO): flash range 0xFFFFF000 + 0x2000 passes 0x7FFFFFFF"},
        UsageCase{"DemoWithoutOut", {"demo"}, 2, "demo takes --out FILE"},
        UsageCase{"DemoIntoMissingFolder",
                  {"demo", "--out", "@no/such/folder/x.bin"},
                  1,
                  "cannot create"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater::testing
