// The MIDI contract on the in-process virtual bus.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "midi/virtual/VirtualBus.h"
#include "tests/midi/BackendContract.h"

namespace updater::midi::test {
namespace {

class BusRig final : public ContractRig {
  public:
    MidiBackend& Backend() override { return bus_; }
    VirtualBus& Bus() { return bus_; }

    void Plug(const std::string& name) override {
        // The handle is known only once Attach returns; nothing is sent to
        // the device before that, since its ports are not open yet.
        auto handle = std::make_shared<VirtualBusDeviceSide::DeviceHandle>(0);
        *handle = bus_.Attach(name, name, [this, handle](std::span<const std::uint8_t> bytes) {
            bus_.SendToHost(*handle, bytes);
        });
        std::lock_guard lock(mutex_);
        devices_[name] = *handle;
    }

    void Unplug(const std::string& name) override {
        VirtualBusDeviceSide::DeviceHandle handle = 0;
        {
            std::lock_guard lock(mutex_);
            handle = devices_[name];
            devices_.erase(name);
        }
        bus_.Detach(handle);
    }

    void Settle() override { bus_.Flush(); }
    void StallSends() override { bus_.SetSendsNeverComplete(true); }
    std::optional<std::string> Lacks(RigAbility) const override { return std::nullopt; }

  private:
    std::mutex mutex_;  // devices_
    std::map<std::string, VirtualBusDeviceSide::DeviceHandle> devices_;
    VirtualBus bus_;  // last, so its threads stop before the rest goes
};

// The bus as tests use it (no link delay), and with the demo's cable, whose
// sends and echoes take their time on the bus's threads.
std::unique_ptr<ContractRig> MakeBusRig(LinkModel link) {
    auto rig = std::make_unique<BusRig>();
    rig->Bus().SetLinkModel(link);
    return rig;
}

INSTANTIATE_TEST_SUITE_P(
    VirtualBus, BackendContract,
    ::testing::Values(ContractRigMaker{"NoLinkDelay", [] { return MakeBusRig({}); }},
                      ContractRigMaker{"DemoCable",
                                       [] {
                                           return MakeBusRig(
                                               {.bytesPerSecond = 75'000,
                                                .latency = std::chrono::microseconds(1000)});
                                       }}),
    [](const ::testing::TestParamInfo<ContractRigMaker>& info) { return info.param.name; });

}  // namespace
}  // namespace updater::midi::test
