// The contract's cases; each backend's rig runs them (BackendContract.h).
#include "tests/midi/BackendContract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <span>
#include <vector>

#include "tests/midi/MidiPrinters.h"

namespace updater::midi::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// For waits on a backend's threads; a fault shows as a failure, not a hang.
constexpr auto kPatience = 10s;

Bytes Message(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

SendClock::time_point Deadline() {
    return SendClock::now() + kPatience;
}

// Where an input delivers, for the test to wait on.
class Inbox final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t> message) override {
        {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message.begin(), message.end());
        }
        arrived_.notify_all();
    }
    void OnDropped() override {
        {
            std::lock_guard lock(mutex_);
            ++dropped_;
        }
        arrived_.notify_all();
    }
    // Waits until `count` messages have come; all that came by then.
    std::vector<Bytes> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
        return messages_;
    }
    int Dropped() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Bytes> messages_;
    int dropped_ = 0;
};

// The index `name` is listed at, or -1.
int IndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// A device's two ports, open.
struct OpenDevice {
    Inbox inbox;
    std::unique_ptr<InputConnection> input;
    std::unique_ptr<OutputConnection> output;
};

// Opens both ports of `name` as listed now; check input and output.
void Open(MidiBackend& backend, const std::string& name, OpenDevice& device) {
    const int in = IndexOf(backend.InputNames(), name);
    const int out = IndexOf(backend.OutputNames(), name);
    ASSERT_GE(in, 0) << name << " is not listed as an input";
    ASSERT_GE(out, 0) << name << " is not listed as an output";
    device.input = backend.OpenInput(in, device.inbox);
    device.output = backend.OpenOutput(out);
    ASSERT_NE(device.input, nullptr) << name;
    ASSERT_NE(device.output, nullptr) << name;
}

// Each message whole and in order, however long, up to the longest; one
// longer is dropped whole and the next still comes whole.
TEST_P(BackendContract, WholeMessagesGoOutAndComeBackInOrder) {
    rig->Plug("Contract Echo");
    OpenDevice device;
    ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), "Contract Echo", device));

    const std::size_t lengths[] = {2, 6, 255, 256, 257, 4096, 8193, kLongestMessage};
    std::vector<Bytes> sent;
    for (const std::size_t length : lengths) {
        sent.push_back(Message(length, static_cast<std::uint8_t>(sent.size())));
        EXPECT_EQ(device.output->Send(sent.back(), Deadline()), SendResult::sent) << length;
    }
    EXPECT_EQ(device.inbox.WaitFor(sent.size()), sent);
    EXPECT_EQ(device.inbox.Dropped(), 0);

    EXPECT_EQ(device.output->Send(Message(kLongestMessage + 1, 9), Deadline()), SendResult::sent);
    sent.push_back(Message(15, 10));
    EXPECT_EQ(device.output->Send(sent.back(), Deadline()), SendResult::sent);
    EXPECT_EQ(device.inbox.WaitFor(sent.size()), sent);
    EXPECT_EQ(device.inbox.Dropped(), 1) << "the over-long message was not dropped whole";
}

// Each index opens the device listed there, for several devices at once.
TEST_P(BackendContract, EachIndexOpensTheDeviceListedThere) {
    const std::vector<std::string> names = {"Contract A", "Contract B", "Contract C"};
    for (const auto& name : names) rig->Plug(name);
    const std::vector<std::string> inputs = rig->Backend().InputNames();
    const std::vector<std::string> outputs = rig->Backend().OutputNames();
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_LT(IndexOf(inputs, names[i - 1]), IndexOf(inputs, names[i])) << "inputs";
        EXPECT_LT(IndexOf(outputs, names[i - 1]), IndexOf(outputs, names[i])) << "outputs";
    }

    std::vector<std::unique_ptr<OpenDevice>> devices;
    for (const auto& name : names) {
        devices.push_back(std::make_unique<OpenDevice>());
        ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), name, *devices.back()));
    }
    // Each device's own message comes back on its own input, and only there.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Bytes message = Message(20, static_cast<std::uint8_t>(i));
        EXPECT_EQ(devices[i]->output->Send(message, Deadline()), SendResult::sent) << names[i];
        EXPECT_EQ(devices[i]->inbox.WaitFor(1), std::vector<Bytes>{message}) << names[i];
    }
    rig->Settle();
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(devices[i]->inbox.WaitFor(1).size(), 1u) << names[i] << " heard another's";
    }
}

// An index where no device is listed any more, or never was, opens nothing.
TEST_P(BackendContract, AnOpenOfAPortThatIsGoneIsRefused) {
    rig->Plug("Contract Stays");
    rig->Plug("Contract Goes");
    const int goneIn = IndexOf(rig->Backend().InputNames(), "Contract Goes");
    const int goneOut = IndexOf(rig->Backend().OutputNames(), "Contract Goes");
    ASSERT_GE(goneIn, 0);
    ASSERT_GE(goneOut, 0);
    rig->Unplug("Contract Goes");

    const struct {
        const char* what;
        int in;
        int out;
    } cases[] = {
        {"unplugged", goneIn, goneOut},
        {"negative", -1, -1},
        {"past the list", static_cast<int>(rig->Backend().InputNames().size()),
         static_cast<int>(rig->Backend().OutputNames().size())},
    };
    for (const auto& c : cases) {
        Inbox inbox;
        OpenRefusal why = OpenRefusal::inUse;
        EXPECT_EQ(rig->Backend().OpenInput(c.in, inbox, why), nullptr) << c.what;
        EXPECT_EQ(why, OpenRefusal::refused) << c.what;
        why = OpenRefusal::inUse;
        EXPECT_EQ(rig->Backend().OpenOutput(c.out, why), nullptr) << c.what;
        EXPECT_EQ(why, OpenRefusal::refused) << c.what;
    }
    // The device that stayed still opens.
    OpenDevice stays;
    ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), "Contract Stays", stays));
}

TEST_P(BackendContract, ASecondOpenerOfAPortIsToldItIsInUse) {
    if (const auto reason = rig->Lacks(RigAbility::exclusivePorts)) GTEST_SKIP() << *reason;
    rig->Plug("Contract Held");
    OpenDevice first;
    ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), "Contract Held", first));
    const int in = IndexOf(rig->Backend().InputNames(), "Contract Held");
    const int out = IndexOf(rig->Backend().OutputNames(), "Contract Held");

    Inbox second;
    OpenRefusal why = OpenRefusal::refused;
    EXPECT_EQ(rig->Backend().OpenInput(in, second, why), nullptr);
    EXPECT_EQ(why, OpenRefusal::inUse);
    why = OpenRefusal::refused;
    EXPECT_EQ(rig->Backend().OpenOutput(out, why), nullptr);
    EXPECT_EQ(why, OpenRefusal::inUse);

    // Closed, the port is free again.
    first.input.reset();
    first.output.reset();
    EXPECT_NE(rig->Backend().OpenInput(in, second), nullptr);
    EXPECT_NE(rig->Backend().OpenOutput(out), nullptr);
}

// A send to a device that went away ends at once rather than at its
// deadline, saying that the device is gone (so that a run need not resend
// into nothing), and the ports still close.
TEST_P(BackendContract, ASendToAVanishedDeviceSaysItIsGoneRatherThanHangs) {
    rig->Plug("Contract Vanishes");
    OpenDevice device;
    ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), "Contract Vanishes", device));
    rig->Unplug("Contract Vanishes");
    EXPECT_EQ(device.output->Send(Message(64, 1), Deadline()), SendResult::gone);
    device.input.reset();
    device.output.reset();
}

TEST_P(BackendContract, DeviceChangeNoticesArriveAndStopAfterUnsubscribe) {
    std::atomic<int> leaving{0};
    std::atomic<int> staying{0};
    const int leaves = rig->Backend().SubscribeDeviceChange([&] { ++leaving; });
    const int stays = rig->Backend().SubscribeDeviceChange([&] { ++staying; });

    rig->Plug("Contract Notice");
    rig->Settle();
    EXPECT_GE(leaving.load(), 1) << "no notice of a device that came";
    EXPECT_GE(staying.load(), 1) << "no notice of a device that came";

    rig->Backend().UnsubscribeDeviceChange(leaves);
    const int afterUnsubscribe = leaving.load();
    const int before = staying.load();
    rig->Unplug("Contract Notice");
    rig->Settle();
    EXPECT_GT(staying.load(), before) << "no notice of a device that went";
    EXPECT_EQ(leaving.load(), afterUnsubscribe) << "a notice after the unsubscribe";
    rig->Backend().UnsubscribeDeviceChange(stays);
}

// Abort ends a send under way, and every send after it, as aborted.
TEST_P(BackendContract, AbortMakesASendReturnAborted) {
    if (const auto reason = rig->Lacks(RigAbility::stallSends)) GTEST_SKIP() << *reason;
    rig->Plug("Contract Stalls");
    OpenDevice device;
    ASSERT_NO_FATAL_FAILURE(Open(rig->Backend(), "Contract Stalls", device));
    rig->StallSends();
    const Bytes message = Message(64, 2);
    auto underWay =
        std::async(std::launch::async, [&] { return device.output->Send(message, Deadline()); });
    // Until the abort the send has nothing to end on but its deadline.
    EXPECT_EQ(underWay.wait_for(20ms), std::future_status::timeout);
    device.output->Abort();
    EXPECT_EQ(underWay.get(), SendResult::aborted);
    EXPECT_EQ(device.output->Send(message, Deadline()), SendResult::aborted);
}

}  // namespace
}  // namespace updater::midi::test
