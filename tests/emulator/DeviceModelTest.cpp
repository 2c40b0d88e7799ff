/*
 * Drives the device model with host messages and checks its reply, the time it reports as busy,
 * its mode and its flash. A transfer needs an order of steps: the restart into update mode, an
 * accepted StartUpdate, then erases and writes, and FinishUpdate to return to normal mode. Refused
 * or ignored commands are checked against a flash filled beforehand with a known byte. Messages
 * the model does not take as meant for it get an empty reply, not an error status.
 */
#include <gtest/gtest.h>

#include "HostCommands.h"
#include "emulator/DeviceModel.h"
#include "emulator/DeviceStatusCodes.h"
#include "emulator/MessageKind.h"

namespace updater::emulator {
namespace {

using namespace testing;
using namespace std::chrono_literals;
// One past the last flash address, so flashEnd - 1 is the last valid byte.
constexpr std::uint32_t flashEnd = FlashMemory::size;

class DeviceModelTest : public ::testing::Test {
  protected:
    // Keeps the reply only. Tests that need the busy time or the restart request call Handle
    // themselves.
    Bytes Answer(const Bytes& message) { return model.Handle(message).reply; }
    // Restarted into update mode with StartUpdate accepted.
    void BeginTransfer() {
        // The restart has to come first: in normal mode StartUpdate would answer restartRequired.
        // The assertion below returns from this helper only, so a failure here does not by itself
        // stop the calling test.
        model.CompleteRestart();
        ASSERT_EQ(Answer(StartUpdate()), Status(deviceStatus::ok));
    }
    Bytes Flash(std::uint32_t address, std::size_t length) {
        // value() throws when the read yields nothing, so a bad range in a test shows up as a
        // failure and not as empty data.
        return model.Flash().Read(address, length).value();
    }

    // GoogleTest builds a new fixture for each test, but the rows of a table inside one test share
    // this model, so its settings carry over from row to row unless the loop sets them again.
    DeviceModel model;
};

TEST_F(DeviceModelTest, IdentityReplyFollowsTheSettings) {
    // What a device with no settings made answers: channel 0, identity 2C 01 0E 00, version bytes
    // 00 01 00 00.
    const Bytes defaultReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01,
                                0x0E, 0x00, 0x00, 0x01, 0x00, 0x00,    0xF7};
    EXPECT_EQ(Answer(IdentityRequest()), defaultReply);
    // A request to 0x7F is answered too, and the reply names the device's own channel 0, not 0x7F.
    EXPECT_EQ(Answer({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}), defaultReply) << "all-call";
    EXPECT_TRUE(Answer({0xF0, 0x7E, 0x05, 0x06, 0x01, 0xF7}).empty()) << "another channel";

    ASSERT_TRUE(model.SetIdentity({0x2C, 0x01, 0x0F, 0x00}));
    ASSERT_TRUE(model.SetVersionBytes({'1', '2', '0', '0'}));
    ASSERT_TRUE(model.SetChannel(0x05));
    EXPECT_EQ(Answer({0xF0, 0x7E, 0x05, 0x06, 0x01, 0xF7}),
              (Bytes{0xF0, 0x7E, 0x05, 0x06, 0x02, makerId, 0x2C, 0x01, 0x0F, 0x00, '1', '2', '0',
                     '0', 0xF7}));
    EXPECT_TRUE(Answer(IdentityRequest()).empty()) << "channel 0 is no longer ours";
}

// A data byte in SysEx must stay below 0x80, and each of the first three calls has one byte above
// that.
TEST_F(DeviceModelTest, SettersRefuseBytesThatCannotTravelInSysEx) {
    EXPECT_FALSE(model.SetIdentity({0x80, 0x01, 0x0E, 0x00}));
    EXPECT_FALSE(model.SetVersionBytes({0x00, 0x00, 0x00, 0xFF}));
    EXPECT_FALSE(model.SetBootTag({0x00, 0x90, 0x00, 0x00}));
    // 0x7F fits in seven bits but is the all-call address, so it can't be one device's channel.
    EXPECT_FALSE(model.SetChannel(0x7F));
    // A refused setter leaves the earlier value in place.
    EXPECT_EQ(model.Identity(), supportedIdentities[0]);
}

TEST_F(DeviceModelTest, SessionAndDeviceInfoAnsweredInBothModes) {
    ASSERT_TRUE(model.SetBootTag({0x10, 0x20, 0x30, 0x40}));
    const Bytes infoReply = {0xF0, makerId, 0x00, 0x2C, 0x64, 0x45,
                             0x10, 0x20,    0x30, 0x40, 0x00, 0xF7};
    for (const DeviceMode mode : {DeviceMode::normal, DeviceMode::update}) {
        model.SetMode(mode);
        EXPECT_EQ(Answer(OpenSession()), Status(deviceStatus::ok));
        EXPECT_EQ(Answer(QueryDeviceInfo()), infoReply);
    }
}

// A low battery outranks the mode: both battery rows get lowBattery, and the one in normal mode
// asks for no restart.
TEST_F(DeviceModelTest, StartUpdateDependsOnModeAndBattery) {
    const struct {
        DeviceMode mode;
        bool batteryLow;
        std::uint8_t status;
        bool restart;
    } cases[] = {
        {DeviceMode::normal, false, deviceStatus::restartRequired, true},
        {DeviceMode::update, false, deviceStatus::ok, false},
        {DeviceMode::normal, true, deviceStatus::lowBattery, false},
        {DeviceMode::update, true, deviceStatus::lowBattery, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        model.SetMode(c.mode);
        model.SetBatteryLow(c.batteryLow);
        // Handle only reports that a restart is wanted. The mode stays as it was until the caller
        // runs CompleteRestart.
        const ModelOutcome outcome = model.Handle(StartUpdate());
        EXPECT_EQ(outcome.reply, Status(c.status));
        EXPECT_EQ(outcome.restartRequested, c.restart);
        EXPECT_EQ(model.Mode(), c.mode) << "the mode changes only with the restart";
    }
}

// Offering 200 against 127 needs both septets. They are 72 and 1, each below 127, so a model that
// read just one of them would refuse.
TEST_F(DeviceModelTest, CheckVersionPolicies) {
    const struct {
        VersionPolicy policy;
        std::uint32_t installed;
        std::uint32_t offered;
        std::uint8_t status;
    } cases[] = {
        {VersionPolicy::acceptAll, 9, 1, deviceStatus::ok},
        {VersionPolicy::refuseAll, 0, 200, deviceStatus::versionRefused},
        {VersionPolicy::acceptNewer, 5, 6, deviceStatus::ok},
        {VersionPolicy::acceptNewer, 5, 5, deviceStatus::versionRefused},
        {VersionPolicy::acceptNewer, 127, 200, deviceStatus::ok},  // two septets
        {VersionPolicy::acceptNotOlder, 5, 5, deviceStatus::ok},
        {VersionPolicy::acceptNotOlder, 5, 4, deviceStatus::versionRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // Sets the rule and the installed version together, so no row depends on the one before.
        model.SetVersionPolicy(c.policy, c.installed);
        EXPECT_EQ(Answer(CheckVersion(c.offered)), Status(c.status));
    }
}

// Erasing sets bytes to 0xFF and writing can only turn 1 bits into 0.
TEST_F(DeviceModelTest, EraseThenWriteFollowsNorRules) {
    BeginTransfer();
    // Starting from 0x00 makes the erase visible, and the bytes just before and just after the
    // range prove that it stops at its edges.
    model.Flash().Fill(0x00);
    EXPECT_EQ(Answer(EraseRange(0x68000, 0x2000)), Status(deviceStatus::ok));
    EXPECT_EQ(Flash(0x68000, 0x2000), Bytes(0x2000, 0xFF));
    EXPECT_EQ(Flash(0x67FFF, 1), Bytes{0x00});
    EXPECT_EQ(Flash(0x6A000, 1), Bytes{0x00});

    Bytes block(4096);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The pattern starts 0x03, 0x0A; the second write below relies on these two values.
        block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    EXPECT_EQ(Answer(WriteBlock(0x68000, block)), Status(deviceStatus::ok));
    EXPECT_EQ(Flash(0x68000, 4096), block);

    // Written again without an erase: only bits can be cleared.
    EXPECT_EQ(Answer(WriteBlock(0x68000, {0xF0, 0x0F})), Status(deviceStatus::ok));
    // Old and new bytes are ANDed: 0x03 & 0xF0 is 0x00 and 0x0A & 0x0F is 0x0A. A plain overwrite
    // would leave 0xF0, 0x0F.
    EXPECT_EQ(Flash(0x68000, 2), (Bytes{static_cast<std::uint8_t>(block[0] & 0xF0),
                                        static_cast<std::uint8_t>(block[1] & 0x0F)}));

    // Edges: no data, and the last bytes of the flash.
    EXPECT_EQ(Answer(WriteBlock(0x69000, {})), Status(deviceStatus::ok));
    EXPECT_EQ(Answer(WriteBlock(flashEnd - 3, {0x01, 0x02, 0x03})), Status(deviceStatus::ok));
    // This area still holds the 0x00 from Fill, and no write can set a bit there. The device
    // answers ok all the same, so the status does not prove that the data was stored.
    EXPECT_EQ(Flash(flashEnd - 3, 3), (Bytes{0x00, 0x00, 0x00})) << "never erased";
}

// Each damaged message starts as a good one and differs in one respect, so the expected status can
// be traced to that change.
TEST_F(DeviceModelTest, RefusedCommandsLeaveTheFlashAlone) {
    const Bytes data(100, 0x00);
    Bytes badCrc = WriteBlock(0x1000, data);
    // The last byte before the end byte belongs to the CRC. Flipping bit 0 keeps it below 0x80, so
    // the message is still valid SysEx and gets as far as the CRC check.
    badCrc[badCrc.size() - 2] ^= 0x01;
    Bytes badData = WriteBlock(0x1000, data);
    badData[13] ^= 0x01;
    Bytes shortBlock = WriteBlock(0x1000, data);
    // Takes out the seven bytes before the end byte and keeps the end byte itself; without it the
    // message would get no answer at all.
    shortBlock.erase(shortBlock.end() - 8, shortBlock.end() - 1);  // the length field says more
    Bytes longBlock = WriteBlock(0x1000, data);
    longBlock.insert(longBlock.end() - 1, 0x00);
    // An erase has no data length to disagree with, so an extra byte here counts as a bad frame,
    // while the same change to a write is a bad length.
    Bytes longErase = EraseRange(0x1000, 0x1000);
    longErase.insert(longErase.end() - 1, 0x00);
    const Bytes tinyBlock = {0xF0, makerId, 0x00, 0x2C, 0x02, 0xF7};

    // The range rows miss by as little as one byte: 100 bytes at flashEnd - 99 end one past the
    // flash. For the wrapping erase, 0xFFFFF000 + 0x2000 is 0x1000 in 32 bits, which looks valid
    // if the sum is allowed to overflow.
    const struct {
        const char* name;
        bool updating;
        Bytes message;
        std::uint8_t status;
    } cases[] = {
        {"write, CRC field wrong", true, badCrc, deviceStatus::badCrc},
        {"write, data corrupted", true, badData, deviceStatus::badCrc},
        {"write, shorter than its length", true, shortBlock, deviceStatus::badLength},
        {"write, longer than its length", true, longBlock, deviceStatus::badLength},
        {"write, no header", true, tinyBlock, deviceStatus::badLength},
        {"write past the end", true, WriteBlock(flashEnd - 99, data), deviceStatus::outOfRange},
        {"write far out", true, WriteBlock(0x7FFFFFFF, data), deviceStatus::outOfRange},
        {"erase past the end", true, EraseRange(flashEnd - 0x1000, 0x1001),
         deviceStatus::outOfRange},
        {"erase wrapping around", true, EraseRange(0xFFFFF000, 0x2000), deviceStatus::outOfRange},
        {"erase, wrong length", true, longErase, deviceStatus::badFrame},
        {"write before StartUpdate", false, WriteBlock(0x1000, data), deviceStatus::notUpdating},
        {"erase before StartUpdate", false, EraseRange(0x1000, 0x1000), deviceStatus::notUpdating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per row, so that a StartUpdate accepted in one row can't let a later row's
        // command through.
        model = DeviceModel();
        // The rows with updating false are in update mode as well, so their notUpdating comes from
        // the missing StartUpdate and not from the mode.
        model.CompleteRestart();
        if (c.updating) {
            BeginTransfer();
        }
        // 0xA5 has both set and cleared bits, so a stray erase and a stray write of zeros would
        // both show.
        model.Flash().Fill(0xA5);
        const ModelOutcome outcome = model.Handle(c.message);
        EXPECT_EQ(outcome.reply, Status(c.status));
        EXPECT_EQ(outcome.busy, 0ns);
        // Compares the whole flash, as a misread address could do its damage far from the one in
        // the message.
        EXPECT_EQ(Flash(0, flashEnd), Bytes(flashEnd, 0xA5));
    }
}

// Here the device was never restarted, so the mode alone is enough for the refusal.
TEST_F(DeviceModelTest, NormalModeRefusesTheTransfer) {
    model.Flash().Fill(0xA5);
    EXPECT_EQ(Answer(EraseRange(0x1000, 0x1000)), Status(deviceStatus::notUpdating));
    EXPECT_EQ(Answer(WriteBlock(0x1000, {0x00})), Status(deviceStatus::notUpdating));
    EXPECT_EQ(Flash(0x1000, 0x1000), Bytes(0x1000, 0xA5));
}

// CheckVersion(2) is accepted against 1 and remembered; FinishUpdate then makes 2 the installed
// version.
TEST_F(DeviceModelTest, FinishUpdateEndsTheUpdateAndInstallsTheVersion) {
    model.SetVersionPolicy(VersionPolicy::acceptNewer, 1);
    model.CompleteRestart();
    ASSERT_EQ(Answer(CheckVersion(2)), Status(deviceStatus::ok));
    ASSERT_EQ(Answer(StartUpdate()), Status(deviceStatus::ok));
    EXPECT_EQ(Answer(FinishUpdate()), Status(deviceStatus::ok));
    EXPECT_EQ(model.Mode(), DeviceMode::normal);
    EXPECT_EQ(model.InstalledVersion(), 2u);
    // Now 2 is offered against an installed 2, and acceptNewer wants a strictly higher number.
    EXPECT_EQ(Answer(CheckVersion(2)), Status(deviceStatus::versionRefused));
    EXPECT_EQ(Answer(EraseRange(0, 0x1000)), Status(deviceStatus::notUpdating));
    EXPECT_EQ(Answer(FinishUpdate()), Status(deviceStatus::ok))
        << "also when nothing was under way";
    // The second FinishUpdate had no update to close and must not disturb the installed version.
    EXPECT_EQ(model.InstalledVersion(), 2u);
}

// The timing is 3 ms per erased sector and 2 us per written byte. Handle returns the busy time at
// once and does not wait; the caller has to apply it.
TEST_F(DeviceModelTest, FlashTimeKeepsTheDeviceBusy) {
    model.SetFlashTiming({3ms, 2us});
    BeginTransfer();
    // The range runs from 0x1800 to 0x27FF and so crosses 0x2000: two sectors at 3 ms each,
    // although its length is only 0x1000.
    EXPECT_EQ(model.Handle(EraseRange(0x1800, 0x1000)).busy, 6ms) << "two sectors touched";
    // The data bytes count, not the longer packed form: 1000 * 2 us.
    EXPECT_EQ(model.Handle(WriteBlock(0x1800, Bytes(1000, 0x00))).busy, 2000us);
    EXPECT_EQ(model.Handle(OpenSession()).busy, 0ns);
}

// Byte 3 names the device a maker command is for: the first byte of its
// identity. Any other byte there, even another byte of the same identity,
// gets no answer and changes nothing.
TEST_F(DeviceModelTest, MakerCommandsForAnotherDeviceByteAreIgnored) {
    // An update must be under way, or a FinishUpdate that was wrongly obeyed would leave no trace.
    BeginTransfer();
    model.Flash().Fill(0xA5);
    const Bytes commands[] = {OpenSession(),
                              QueryDeviceInfo(),
                              CheckVersion(1),
                              EraseRange(0x1000, 0x1000),
                              WriteBlock(0x1000, Bytes(16, 0x00)),
                              FinishUpdate(),
                              StartUpdate()};
    for (const std::uint8_t wrong :
         {std::uint8_t{0x01}, std::uint8_t{0x0E}, std::uint8_t{0x00}, std::uint8_t{0x2D}}) {
        // Works on a copy, since byte 3 is overwritten below. The trace classifies the command
        // before that change, so it names the intended one.
        for (Bytes command : commands) {
            SCOPED_TRACE(::testing::Message()
                         << "byte 3 = " << int{wrong} << ", " << ClassifyHostMessage(command));
            command[3] = wrong;
            EXPECT_TRUE(Answer(command).empty());
        }
    }
    EXPECT_TRUE(model.Updating()) << "FinishUpdate was not carried out";
    EXPECT_EQ(Flash(0x1000, 0x1000), Bytes(0x1000, 0xA5));

    // The byte follows the identity the device is given.
    ASSERT_TRUE(model.SetIdentity({0x31, 0x02, 0x0E, 0x00}));
    EXPECT_TRUE(Answer(OpenSession()).empty()) << "0x2C is no longer this device";
    // The reply carries the new device byte too, so it is spelled out here.
    EXPECT_EQ(Answer(OpenSession(0x31)), (Bytes{0xF0, makerId, 0x00, 0x31, 0x00, 0x00, 0xF7}));
}

// Silence is the answer to all of these, even for an unknown code in a well-formed frame addressed
// to this device.
TEST_F(DeviceModelTest, MessagesWithoutAnAnswer) {
    const struct {
        const char* name;
        Bytes message;
    } cases[] = {
        {"empty", {}},
        {"not SysEx", {0x90, 0x40, 0x7F}},
        {"no end byte", {0xF0, makerId, 0x00, 0x2C, 0x52}},
        {"8-bit byte inside", {0xF0, makerId, 0x00, 0x2C, 0x52, 0x80, 0xF7}},
        {"too short to read", {0xF0, makerId, 0xF7}},
        {"another maker", {0xF0, 0x41, 0x00, 0x2C, 0x52, 0xF7}},
        {"unknown code", {0xF0, makerId, 0x00, 0x2C, 0x33, 0xF7}},
        {"host MakerAck", {0xF0, makerId, 0x00, 0x2C, 0x00, 0x00, 0xF7}},
        {"host Identity Reply",
         {0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01, 0x0E, 0x00, '1', '0', '0', '0', 0xF7}},
        {"identity request, extra byte", {0xF0, 0x7E, 0x00, 0x06, 0x01, 0x00, 0xF7}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Answer(c.message).empty()) << c.name;
    }
}

}  // namespace
}  // namespace updater::emulator
