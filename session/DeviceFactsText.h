// The device and the package in one line, as the command line and the page
// show them before anything is erased: "model 0x000E (family 0x012C); boot
// tag 01 02 03 04, boot loader kept; package version 0x12 (18)".
#pragma once

#include <string>

#include "update/RunObserver.h"

namespace updater::session {

std::string DeviceFactsText(const DeviceFacts& facts);

// The identity's two numbers: family code and model number (low byte first).
inline unsigned FamilyCode(const DeviceIdentity& identity) {
    return identity[0] | (identity[1] << 8);
}
inline unsigned ModelNumber(const DeviceIdentity& identity) {
    return identity[2] | (identity[3] << 8);
}

}  // namespace updater::session
