// On a web page the package is served beside the page: the page fetches it and
// hands it over before the first run, and FindPackageResource returns it.
#pragma once

#include <cstdint>
#include <vector>

namespace updater {

// Called once, before the first run: the package FindPackageResource returns
// from then on. Empty: no package could be fetched, which the run's checks
// then report as they would report a bad one.
void ServePackage(std::vector<std::uint8_t> bytes);

}  // namespace updater
