#include "shell/dialog/PackageVersion.h"

#include <cstdio>
#include <memory>

#include "FirmwarePackage.h"

namespace updater::shell {

std::string PackageVersionText(const PackageLookup& findPackage) {
    const std::span<const std::uint8_t> package =
        findPackage ? findPackage() : std::span<const std::uint8_t>{};
    auto parser = std::make_unique<FirmwarePackage>();  // its scratch buffer is large
    // The device's boot tag only decides whether BOOT is written; any will do.
    if (package.empty() || parser->parse(package.data(), package.size(),
                                         MakePackageExpectations({})) != packageValid) {
        return "unknown";
    }
    const unsigned code = parser->getVersionCode();
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X (%u)", code, code);
    return text;
}

}  // namespace updater::shell
