#include "PackageResource.h"

#include <windows.h>

namespace updater {

namespace {

constexpr int packageResourceId = 144;

}  // namespace

std::span<const std::uint8_t> FindPackageResource() {
    // Resources of the program's own image stay mapped for its whole life.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(packageResourceId), L"BIN");
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    const DWORD size = SizeofResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace updater
