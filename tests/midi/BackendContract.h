// The MIDI contract (midi/MidiBackend.h) as one set of cases that every
// backend must pass. A backend joins by giving a rig: the backend, and a
// stand-in device that it can plug in, pull out and have echo messages.
//
//   INSTANTIATE_TEST_SUITE_P(VirtualBus, BackendContract,
//                            ::testing::Values(ContractRigMaker{"VirtualBus", MakeBusRig}));
//
// A case the backend cannot do is skipped with the rig's reason, never
// passed without having run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "midi/MidiBackend.h"

namespace updater::midi::test {

// What a rig may be unable to do; each case names what it needs.
enum class RigAbility {
    exclusivePorts,  // a second opener of a port is refused with inUse
    stallSends,      // sends can be held until aborted or timed out
};

class ContractRig {
  public:
    virtual ~ContractRig() = default;
    virtual MidiBackend& Backend() = 0;
    // Plugs in a device whose input and output ports are both named `name`,
    // whose output hands each whole message it receives back on its input.
    // Returns once the backend lists it.
    virtual void Plug(const std::string& name) = 0;
    // Pulls it out; returns once the backend no longer lists it.
    virtual void Unplug(const std::string& name) = 0;
    // Returns once everything under way (messages either way, device-change
    // notices) has reached its handlers.
    virtual void Settle() = 0;
    // From now on every send is taken but never finishes by itself.
    virtual void StallSends() = 0;
    // Why this backend cannot do `ability`, or nothing when it can.
    virtual std::optional<std::string> Lacks(RigAbility ability) const = 0;
};

struct ContractRigMaker {
    std::string name;
    std::function<std::unique_ptr<ContractRig>()> make;
};

inline void PrintTo(const ContractRigMaker& maker, std::ostream* out) {
    *out << maker.name;
}

class BackendContract : public ::testing::TestWithParam<ContractRigMaker> {
  protected:
    void SetUp() override { rig = GetParam().make(); }

    std::unique_ptr<ContractRig> rig;
};

}  // namespace updater::midi::test
