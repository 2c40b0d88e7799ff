/*
 * Builds the line from left to right: identity numbers, boot tag, then package version.
 */
#include "session/DeviceFactsText.h"

#include <cstdio>

namespace updater::session {
namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    // The width counts digits without the 0x prefix, and a value needing more digits is not cut.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

std::string DeviceFactsText(const DeviceFacts& facts) {
    std::string text = "model " + Hex(ModelNumber(facts.identity), 4) + " (family " +
                       Hex(FamilyCode(facts.identity), 4) + "); ";
    // What became of the boot loader is told only when its tag is known.
    if (facts.bootTag) {
        text += "boot tag";
        for (const std::uint8_t byte : *facts.bootTag) {
            // Room for the space, two digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            text += hex;
        }
        text += facts.bootRewritten ? ", boot loader rewritten" : ", boot loader kept";
    } else {
        text += "boot tag unknown";
    }
    text += "; package version " + Hex(facts.packageVersion, 2) + " (" +
            std::to_string(facts.packageVersion) + ")";
    return text;
}

}  // namespace updater::session
