/*
 * Holds the package in a static vector and lends out views of it, which a later ServePackage call
 * would invalidate.
 */
#include "PackageResource.h"
#include "ServedPackage.h"

#include <utility>

namespace updater {
namespace {

std::vector<std::uint8_t>& Served() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

}  // namespace

void ServePackage(std::vector<std::uint8_t> bytes) {
    Served() = std::move(bytes);
}

std::span<const std::uint8_t> FindPackageResource() {
    return Served();
}

}  // namespace updater
