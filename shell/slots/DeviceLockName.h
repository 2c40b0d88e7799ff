// The name a device's lock goes by: the same for every copy of ours, safe as
// a file name and as a kernel object's name, whatever bytes the port's name
// holds.
#pragma once

#include <string>

namespace updater::shell {

// "kivu-updater device " and the output port's name, with every byte but
// letters, digits, space and ()._- written as %XX; a name that would come out
// longer than 200 bytes is cut and ends in a hash of the whole.
std::string DeviceLockName(const std::string& outputName);

}  // namespace updater::shell
