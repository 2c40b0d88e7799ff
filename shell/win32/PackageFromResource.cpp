/*
 * Finds the package among the executable's own resources and returns a view of it without copying.
 */
#include "shell/win32/PackageFromResource.h"

#include <windows.h>

#include "resources/windows/resource.h"

namespace updater::shell::win32 {

std::span<const std::uint8_t> PackageFromResource() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_FIRMWARE_PACKAGE), L"BIN");
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    const DWORD size = SizeofResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    // The memory belongs to the loaded image: nobody frees it, and the view holds as long as the
    // program runs.
    return {static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace updater::shell::win32
