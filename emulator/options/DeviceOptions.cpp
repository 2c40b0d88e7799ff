/*
 * Collects device options from a command line one at a time. The caller tests an argument with
 * IsDeviceOption, passes it to Read, which also consumes its value, and calls Check after the last
 * one. Problems come back as text, with an empty string for success.
 */
#include "emulator/options/DeviceOptions.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "emulator/options/FaultList.h"
#include "support/DecimalNumber.h"

namespace updater::emulator {
namespace {

constexpr std::array<std::string_view, 2> flagNames = {"--normal-mode", "--update-mode"};
// Read must have a branch for each name here: one without it would be parsed as the flash time in
// its last else.
constexpr std::array<std::string_view, 3> valueOptionNames = {"--flash-us-per-byte", "--faults",
                                                              "--flash-out"};

}  // namespace

bool DeviceOptionReader::IsDeviceOption(const std::string& argument) {
    return std::find(flagNames.begin(), flagNames.end(), argument) != flagNames.end() ||
           TakesValue(argument);
}

bool DeviceOptionReader::TakesValue(const std::string& argument) {
    return std::find(valueOptionNames.begin(), valueOptionNames.end(), argument) !=
           valueOptionNames.end();
}

bool DeviceOptionReader::WasGiven(const std::string& option) const {
    return std::find(given_.begin(), given_.end(), option) != given_.end();
}

std::string DeviceOptionReader::Read(const std::vector<std::string>& arguments,
                                     std::size_t& index) {
    const std::string& option = arguments[index];
    if (WasGiven(option)) {
        return option + " given twice";
    }
    // Recorded before the value is checked, so an option with a bad value still counts as given.
    given_.push_back(option);
    if (option == "--normal-mode") {
        options_.startMode = DeviceMode::normal;
        return {};
    }
    if (option == "--update-mode") {
        options_.startMode = DeviceMode::update;
        return {};
    }
    // Only presence and length are tested, so in "--flash-out --faults" the second word is taken
    // as the path.
    if (index + 1 >= arguments.size() || arguments[index + 1].empty() ||
        arguments[index + 1].size() > maxOptionValueLength) {
        return option + " needs a value";
    }
    // Leaves `index` on the value, so a caller's loop that steps by one goes on to the next
    // option.
    const std::string& value = arguments[++index];
    if (option == "--flash-out") {
        options_.flashOutPath = value;
    } else if (option == "--faults") {
        FaultList list = ParseFaultList(value);
        if (!list.error.empty()) {
            return list.error;
        }
        // Both lists are replaced together, because entry i of one belongs to entry i of the
        // other.
        options_.faults = std::move(list.faults);
        options_.faultDevices = std::move(list.devices);
    } else {
        const auto perByte = support::ParseDecimal(value, maxFlashMicrosecondsPerByte);
        if (!perByte) {
            return option + " must be from 0 to " + std::to_string(maxFlashMicrosecondsPerByte);
        }
        options_.flashTimePerByte = std::chrono::microseconds(*perByte);
    }
    return {};
}

// Read accepts both mode options and keeps the later one; the clash is reported only here,
// whatever their order.
std::string DeviceOptionReader::Check() const {
    if (WasGiven("--normal-mode") && WasGiven("--update-mode")) {
        return "--normal-mode and --update-mode exclude each other";
    }
    return {};
}

}  // namespace updater::emulator
