// The program's name as its own message boxes show it in their caption.
#pragma once

#include <string>

namespace updater::shell::win32 {

// The executable file's base name without ".exe" ("kivu-updater").
std::string ApplicationName();

}  // namespace updater::shell::win32
