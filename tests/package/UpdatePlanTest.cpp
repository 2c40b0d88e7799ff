// The update plan: INFO erased first and written last, every other selected
// section erased then written, in slot order.
#include <gtest/gtest.h>

#include <string>

#include "PackageTestSupport.h"
#include "UpdatePlan.h"

namespace updater::testing {
namespace {

// Checks every field of every row against literal numbers. The kinds 1 and 2 are written out here,
// while the other tests use the named constants, so this test would notice if those values
// changed.
TEST(UpdatePlan, StandInGivesFourSteps) {
    const Parsed parsed = Parse(StandInPackage());
    ASSERT_EQ(parsed.result, 0);
    UpdatePlan plan;
    plan.fill(PlanStep{9, 9, 9, 9, 9});  // anything left over must go
    EXPECT_EQ(buildUpdatePlan(parsed.parser->getSections(), plan), 4);

    // The image offset is where the payload starts, 256 bytes into the section: 256 + 256 = 512
    // for INFO and 4,608 + 256 = 4,864 for MAIN.
    const PlanStep eraseInfo{1, 0x149000, 4096, 512, 4096};
    const PlanStep eraseMain{1, 0x68000, 921'600, 4864, 921'600};
    const PlanStep writeMain{2, 0x68000, 921'600, 4864, 921'600};
    const PlanStep writeInfo{2, 0x149000, 4096, 512, 4096};
    // All fields are zero, so an unused row must be cleared completely and not only have its kind
    // reset.
    const PlanStep empty{};
    for (std::size_t row = 0; row < planRowCount; ++row) {
        // Row 3 is expected to be empty: two sections are selected, so INFO's write goes to row 2
        // * 2 = 4 and leaves a gap before it.
        const PlanStep& want = row == 0   ? eraseInfo
                               : row == 1 ? eraseMain
                               : row == 2 ? writeMain
                               : row == 4 ? writeInfo
                                          : empty;
        const PlanStep& got = plan[row];
        // Comparing tuples of references checks all five fields at once without needing an
        // equality operator on PlanStep.
        EXPECT_EQ(std::tie(got.kind, got.flashAddress, got.flashLength, got.imageOffset,
                           got.payloadLength),
                  std::tie(want.kind, want.flashAddress, want.flashLength, want.imageOffset,
                           want.payloadLength))
            << "row " << row;
    }
}

// INFO plus one section in each of the given slots (1 to 7).
packaging::PackageSource InfoPlus(const std::vector<std::size_t>& slots) {
    packaging::PackageSource source = InfoOnly();
    for (std::size_t slot : slots) {
        // Length, seed and address all depend on the slot, so a row filled from the wrong section
        // shows up: slot 2 has 120 bytes at 0x20000, slot 7 has 170 at 0x70000. With 4,096 bytes
        // of flash each, the ranges lie 0x10000 apart and stay below INFO at 0x149000, so none
        // overlap. Sections are added in the order given, which need not be slot order.
        source.sections.push_back({slot,
                                   Payload(100 + 10 * slot, static_cast<std::uint8_t>(slot)),
                                   static_cast<std::uint32_t>(0x10000 * slot),
                                   4096,
                                   {}});
    }
    return source;
}

// One expected row: its index in the plan, the kind of step, and the section slot whose numbers it
// must carry.
struct Row {
    std::size_t row;
    std::uint32_t kind;
    std::size_t slot;
};

struct PlanShape {
    const char* name;
    packaging::PackageSource source;
    BootTag tag;
    std::vector<Row> rows;  // every other row is empty
    int stepCount;
};

// Goes over the whole table, so a step in a row that is not listed fails just as a missing one
// does.
void ExpectPlan(const UpdatePlan& plan, std::span<const PackageSection, sectionSlotCount> sections,
                const std::vector<Row>& rows) {
    for (std::size_t r = 0; r < planRowCount; ++r) {
        const PlanStep& got = plan[r];
        const auto want =
            std::find_if(rows.begin(), rows.end(), [r](const Row& row) { return row.row == r; });
        if (want == rows.end()) {
            EXPECT_EQ(got.kind, planStepEmpty) << "row " << r;
            continue;
        }
        // Expected values come from the parsed sections themselves, so this checks which section
        // landed in which row. An erase row and a write row of the same section carry the same
        // four numbers.
        const PackageSection& slot = sections[want->slot];
        EXPECT_EQ(got.kind, want->kind) << "row " << r;
        EXPECT_EQ(std::tie(got.flashAddress, got.flashLength, got.imageOffset, got.payloadLength),
                  std::tie(slot.flashAddress, slot.flashLength, slot.fileOffset, slot.length))
            << "row " << r << " should be slot " << want->slot;
    }
}

void PrintTo(const PlanShape& c, std::ostream* os) {
    *os << c.name;
}

class PlanShapes : public ::testing::TestWithParam<PlanShape> {};

TEST_P(PlanShapes, RowsFollowTheSelectedSlots) {
    const PlanShape& c = GetParam();
    const Parsed parsed = Parse(Build(c.source), c.tag);
    ASSERT_EQ(parsed.result, 0);
    UpdatePlan plan;
    // Fills the table with a value that is no valid step, so a row that buildUpdatePlan fails to
    // clear cannot pass as empty.
    plan.fill(PlanStep{7, 7, 7, 7, 7});
    EXPECT_EQ(buildUpdatePlan(parsed.parser->getSections(), plan), c.stepCount);
    ExpectPlan(plan, parsed.parser->getSections(), c.rows);
}

constexpr std::uint32_t E = planStepErase;
constexpr std::uint32_t W = planStepWrite;

// With n selected sections, INFO included, INFO's erase is row 0, the i-th other section takes
// rows 2i - 1 and 2i, and INFO's write is row 2n. Row 2n - 1 stays empty and the step count is 2n.
// For INFO, BOOT and MAIN n is 3: the write is on row 6, row 5 is empty and there are six steps.
// In SlotOrderNotFileOrder slot 7 comes first in the file, yet slot 2 gets rows 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanShapes,
    ::testing::Values(PlanShape{"InfoOnly", InfoOnly(), otherTag, {{0, E, 0}, {2, W, 0}}, 2},
                      PlanShape{"InfoBootMain",
                                InfoBootMain(),
                                otherTag,
                                {{0, E, 0}, {1, E, 1}, {2, W, 1}, {3, E, 4}, {4, W, 4}, {6, W, 0}},
                                6},
                      PlanShape{"BootNotSelected",
                                InfoBootMain(),
                                bootTail,
                                {{0, E, 0}, {1, E, 4}, {2, W, 4}, {4, W, 0}},
                                4},
                      PlanShape{"InfoAndSlots1To7",
                                InfoPlus({1, 2, 3, 4, 5, 6, 7}),
                                otherTag,
                                {{0, E, 0},
                                 {1, E, 1},
                                 {2, W, 1},
                                 {3, E, 2},
                                 {4, W, 2},
                                 {5, E, 3},
                                 {6, W, 3},
                                 {7, E, 4},
                                 {8, W, 4},
                                 {9, E, 5},
                                 {10, W, 5},
                                 {11, E, 6},
                                 {12, W, 6},
                                 {13, E, 7},
                                 {14, W, 7},
                                 {16, W, 0}},
                                16},
                      PlanShape{"SlotOrderNotFileOrder",
                                InfoPlus({7, 2}),
                                otherTag,
                                {{0, E, 0}, {1, E, 2}, {2, W, 2}, {3, E, 7}, {4, W, 7}, {6, W, 0}},
                                6}),
    [](const auto& info) { return std::string(info.param.name); });

// Both builds share one plan. The first fills rows 0 to 14 and 16, so without clearing, the steps
// of seven other sections would remain behind the two of the second.
TEST(UpdatePlan, SecondBuildLeavesNoRowOfTheFirst) {
    const Parsed large = Parse(Build(InfoPlus({1, 2, 3, 4, 5, 6, 7})));
    const Parsed small = Parse(Build(InfoOnly()));
    ASSERT_EQ(large.result, 0);
    ASSERT_EQ(small.result, 0);
    UpdatePlan plan;
    ASSERT_EQ(buildUpdatePlan(large.parser->getSections(), plan), 16);
    EXPECT_EQ(buildUpdatePlan(small.parser->getSections(), plan), 2);
    ExpectPlan(plan, small.parser->getSections(), {{0, E, 0}, {2, W, 0}});
}

TEST(UpdatePlan, NineSelectedSlotsCannotOverrunTheTable) {
    // No successful parse selects slot 8; INFO's write row would fall on
    // row 18, so such slots give an empty plan.
    std::array<PackageSection, sectionSlotCount> sections{};
    // All nine sections are marked selected with the same numbers. They even share one flash
    // range, which does not matter here: buildUpdatePlan works on the sections as given, and
    // refusing overlaps is left to the parser.
    for (PackageSection& slot : sections) slot = PackageSection{1024, 4096, 0x1000, 4096, 1, {}};
    UpdatePlan plan;
    plan.fill(PlanStep{7, 7, 7, 7, 7});
    EXPECT_EQ(buildUpdatePlan(sections, plan), 0);
    // The refused table must also be cleared, so that a caller who overlooks the 0 finds no steps
    // in it.
    for (const PlanStep& row : plan) EXPECT_EQ(row.kind, planStepEmpty);

    // Eight of them, slot 8 among them, still fit.
    sections[4].selected = 0;
    // With slot 4 out, INFO and seven others remain, so n is 8 and INFO's write lands on row 16.
    // The limit is on how many slots are selected, not on slot 8 itself.
    EXPECT_EQ(buildUpdatePlan(sections, plan), 16);
    EXPECT_EQ(plan[16].kind, planStepWrite);
}

}  // namespace
}  // namespace updater::testing
