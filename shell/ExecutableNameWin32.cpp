/*
 * Asks Windows for the running module's path, converts it to UTF-8 and reduces it to a caption
 * name; when either step fails, argv0 is used instead.
 */
#include <windows.h>

#include <string>

#include "shell/ExecutableName.h"

namespace updater::shell {

std::string ExecutableBaseName(const char* argv0) {
    // Wide, so that a folder or file name in any language comes out whole.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer's size means the path was cut short, so it is not used.
    if (length > 0 && length < path.size()) {
        // This call only measures; with the length given, no terminating zero is counted.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), nullptr, 0,
                                nullptr, nullptr);
        std::string utf8(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
        if (bytes > 0 && WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length),
                                             utf8.data(), bytes, nullptr, nullptr) == bytes) {
            return BaseNameForCaption(utf8);
        }
    }
    return BaseNameForCaption(argv0 != nullptr ? std::string_view(argv0) : std::string_view());
}

}  // namespace updater::shell
