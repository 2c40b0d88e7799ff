// Conversions between the program's UTF-8 texts and the system's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace updater::shell::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace updater::shell::win32
