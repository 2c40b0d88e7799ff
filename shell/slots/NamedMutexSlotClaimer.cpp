#include "shell/slots/NamedMutexSlotClaimer.h"

#include "shell/slots/NamedMutex.h"

#include <windows.h>

#include <string>

namespace updater::shell {

namespace {

// Instance titles are ASCII; a byte outside it makes no name.
bool ToWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte > 0x7F) {
            return false;
        }
        wide += static_cast<wchar_t>(byte);
    }
    return !wide.empty() && wide.size() < MAX_PATH;
}

}  // namespace

bool NamedMutexSlotClaimer::TryClaim(const std::string& title) {
    std::wstring name;
    if (!ToWide(title, name)) {
        return false;
    }
    return TryCreateNamedMutex(name) != nullptr;  // held until the process ends
}

}  // namespace updater::shell
