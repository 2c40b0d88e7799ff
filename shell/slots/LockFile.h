// One lock file in a directory, held with flock: the way both the instance
// slots and the device locks are held. The lock belongs to the open file, so
// it ends with the descriptor, or with the process however it ends.
#pragma once

#include <string>

namespace updater::shell {

// The open, locked descriptor of `name` in directory `directoryFd`, created
// when missing; -1 when another holder has it, or when the name is not a
// regular file of its own (a directory, a link, a pipe) or cannot be opened.
int TryLockFileAt(int directoryFd, const std::string& name);

}  // namespace updater::shell
