/*
 * Checks which messages in a sequence a planned fault hits. Each message is announced to the plan
 * with Take, which returns the faults that apply to it, and the outcome is written as a short
 * string for comparison. Occurrences are counted separately for each fault from the moment it was
 * added.
 */
#include <gtest/gtest.h>

#include <string>

#include "emulator/FaultPlan.h"

namespace updater::emulator {
namespace {

// The actions hit by each of the next `n` messages of `kind`, one letter each
// ('d' drop, 'r' refuse, 'l' lose reply, ...), '-' for none.
std::string Hits(FaultPlan& plan, MessageKind kind, int n) {
    // Every message adds its letters and one space. Three messages hit by two faults, one fault
    // and none give "rl l - ".
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string one;
        for (const Fault& f : plan.Take(kind)) {
            one += f.action == FaultAction::drop        ? 'd'
                   : f.action == FaultAction::refuse    ? 'r'
                   : f.action == FaultAction::loseReply ? 'l'
                                                        : '?';
        }
        out += one.empty() ? "-" : one;
        out += ' ';
    }
    return out;
}

TEST(FaultPlan, OccurrencesCountPerKindFromWhenTheFaultWasAdded) {
    const struct {
        const char* name;
        Fault fault;
        std::string hits;  // over the next six WriteBlocks
    } cases[] = {
        {"next", Fault::Drop(MessageKind::writeBlock), "d - - - - - "},
        {"next three", Fault::Drop(MessageKind::writeBlock).Times(3), "d d d - - - "},
        {"only the fourth", Fault::Drop(MessageKind::writeBlock).At(4), "- - - d - - "},
        {"always", Fault::Drop(MessageKind::writeBlock).Always(), "d d d d d d "},
        {"none", Fault::Drop(MessageKind::writeBlock).Times(0), "- - - - - - "},
        {"another kind", Fault::Drop(MessageKind::eraseRange).Always(), "- - - - - - "},
    };
    for (const auto& c : cases) {
        FaultPlan plan;
        // The result is ignored on purpose: these five messages only move the plan along. "Only
        // the fourth" must still mean the fourth message after Add, not the fourth ever seen.
        Hits(plan, MessageKind::writeBlock, 5);  // seen before the fault: not counted
        plan.Add(c.fault);
        EXPECT_EQ(Hits(plan, MessageKind::writeBlock, 6), c.hits) << c.name;
    }
}

TEST(FaultPlan, SeveralFaultsApplyInTheOrderAdded) {
    FaultPlan plan;
    plan.Add(Fault::Refuse(MessageKind::eraseRange, 9).Times(2));
    // Uses up one of the two refusals. The next erase is then hit by the last refusal and the
    // first lost reply, the one after by the second lost reply alone, and the third by nothing.
    Hits(plan, MessageKind::eraseRange, 1);
    plan.Add(Fault::LoseReply(MessageKind::eraseRange).Times(2));
    plan.Add(Fault::Drop(MessageKind::writeBlock));
    EXPECT_EQ(Hits(plan, MessageKind::eraseRange, 3), "rl l - ");
    EXPECT_EQ(Hits(plan, MessageKind::writeBlock, 2), "d - ");

    plan.Add(Fault::Drop(MessageKind::openSession).Always());
    // Clearing removes even a fault that would otherwise never run out.
    plan.Clear();
    EXPECT_EQ(Hits(plan, MessageKind::openSession, 1), "- ");
}

}  // namespace
}  // namespace updater::emulator
