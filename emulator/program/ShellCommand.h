// The hooks a user gives as commands, e.g. a script that unbinds a USB
// gadget from its controller and binds it again.
#pragma once

#include <string>

namespace updater::emulator {

// Runs `command` through /bin/sh -c and waits for it. Returns its exit
// status, or -1 when it could not be started or did not exit normally.
int RunShellCommand(const std::string& command);

}  // namespace updater::emulator
