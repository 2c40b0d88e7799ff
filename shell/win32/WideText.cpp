/*
 * Converts between UTF-8 and UTF-16 with two calls to the system converter each way: the first
 * measures, the second fills a string of that size. Text that is empty, longer than INT_MAX units
 * or not measurable gives an empty string, so a caller cannot tell these cases apart by the
 * result.
 */
#include "shell/win32/WideText.h"

#include <windows.h>

#include <climits>

namespace updater::shell::win32 {

std::wstring Widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) {
        return {};
    }
    // The input length was given explicitly, so the measured count includes no terminating null
    // and is the string's exact size.
    std::wstring result(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), wide);
    return result;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

}  // namespace updater::shell::win32
