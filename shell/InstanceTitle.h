// The text that names an instance slot: the window title, and the name under
// which the slot is claimed.
#pragma once

#include <string>

namespace updater::shell {

// Copies that may run side by side, each bound to its own device.
inline constexpr int maxInstanceCount = 20;

// "KIVU RX-14 Tandem System v1.20 Updater" for slot 1, the same followed by
// " (n)" for slot n from 2 on.
std::string InstanceTitle(int instanceNumber);

// "It is forbidden to launch more than 20 instance of this application."
std::string TooManyInstancesText();

}  // namespace updater::shell
