/*
 * Compares versions as plain unsigned numbers; for equal ones acceptNewer says no and
 * acceptNotOlder yes.
 */
#include "emulator/VersionPolicy.h"

namespace updater::emulator {

bool AcceptsVersion(VersionPolicy policy, std::uint32_t offered, std::uint32_t installed) {
    switch (policy) {
        case VersionPolicy::acceptAll:
            return true;
        case VersionPolicy::refuseAll:
            return false;
        case VersionPolicy::acceptNewer:
            return offered > installed;
        case VersionPolicy::acceptNotOlder:
            return offered >= installed;
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

}  // namespace updater::emulator
