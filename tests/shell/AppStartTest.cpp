/*
 * Checks how the program starts: it claims a numbered instance slot by title, then runs the dialog
 * for it, or shows a refusal when no slot is free. Two fakes stand for the system: one records
 * which titles were tried, the other which dialogs and refusals were asked for. How a path is
 * turned into a caption is tested on its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/UpdaterApplication.h"
#include "shell/ExecutableName.h"
#include "shell/InstanceTitle.h"

namespace updater::shell {
namespace {

// A title in taken counts as held by another instance; a successful claim adds it, so a second
// claim of the same title fails.
class FakeSlots final : public SlotClaimer {
  public:
    std::set<std::string> taken;
    std::vector<std::string> tried;
    bool TryClaim(const std::string& title) override {
        tried.push_back(title);
        return taken.insert(title).second;
    }
};

class FakeFrontEnd final : public AppFrontEnd {
  public:
    std::vector<std::pair<std::string, std::string>> refusals;
    std::vector<int> dialogs;
    void ShowStartRefusal(const std::string& caption, const std::string& text) override {
        refusals.emplace_back(caption, text);
    }
    void RunDialog(int instanceNumber) override { dialogs.push_back(instanceNumber); }
};

TEST(AppStart, ClaimsTheLowestFreeSlotAndRunsItsDialog) {
    FakeSlots slots;
    FakeFrontEnd frontEnd;
    slots.taken = {InstanceTitle(1), InstanceTitle(3)};
    UpdaterApplication app(slots, frontEnd, "kivu-updater");
    EXPECT_EQ(app.InstanceNumber(), 0);

    // InitInstance returns false even after the dialog ran, so success shows in InstanceNumber and
    // the recorded dialog.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.InstanceNumber(), 2);
    EXPECT_EQ(frontEnd.dialogs, std::vector<int>{2});
    EXPECT_TRUE(frontEnd.refusals.empty());
    EXPECT_EQ(slots.tried, (std::vector<std::string>{InstanceTitle(1), InstanceTitle(2)}));
}

TEST(AppStart, RefusesWithoutAWindowWhenAllSlotsAreTaken) {
    FakeSlots slots;
    FakeFrontEnd frontEnd;
    for (int n = 1; n <= maxInstanceCount; ++n) {
        slots.taken.insert(InstanceTitle(n));
    }
    UpdaterApplication app(slots, frontEnd, "kivu-updater");

    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.InstanceNumber(), 0);
    EXPECT_TRUE(frontEnd.dialogs.empty());
    ASSERT_EQ(frontEnd.refusals.size(), 1u);
    EXPECT_EQ(frontEnd.refusals[0].first, "kivu-updater");
    EXPECT_EQ(frontEnd.refusals[0].second,
              "It is forbidden to launch more than 20 instance of this application.");
    EXPECT_EQ(slots.tried.size(), 20u);
}

TEST(ExecutableName, CaptionIsTheBoundedBaseName) {
    // A path without a base name falls back to "updater", control characters are dropped, and 600
    // characters are cut to 255.
    const struct {
        std::string path;
        std::string caption;
    } cases[] = {
        {"/usr/bin/kivu-updater", "kivu-updater"},
        {"kivu-updater", "kivu-updater"},
        {"/opt/dir/", "updater"},
        {"", "updater"},
        {"/x/a\nb\tc", "abc"},
        {"/x/" + std::string(600, 'n'), std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseNameForCaption(c.path), c.caption) << c.path.substr(0, 40);
    }
}

}  // namespace
}  // namespace updater::shell
