/*
 * Derives the caption name from the path of the running executable, with a fixed name to fall back
 * on.
 */
#include "shell/win32/ApplicationName.h"

#include <windows.h>

#include <array>
#include <string_view>

#include "shell/win32/WideText.h"

namespace updater::shell::win32 {

std::string ApplicationName() {
    std::array<wchar_t, 32768> path{};
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A length of 0 means failure and one equal to the buffer's size a cut path; both leave the
    // name empty and so reach the fallback.
    std::wstring_view name(path.data(), length < path.size() ? length : 0);
    const std::size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring_view::npos) {
        name.remove_prefix(separator + 1);
    }
    // Ignores case, so "Tool.EXE" gives "Tool"; a file called just ".exe" keeps its name.
    if (name.size() > 4 && CompareStringOrdinal(name.data() + name.size() - 4, 4, L".exe", 4,
                                                TRUE) == CSTR_EQUAL) {
        name.remove_suffix(4);
    }
    const std::string text = Narrow(name);
    return text.empty() ? std::string("kivu-updater") : text;
}

}  // namespace updater::shell::win32
