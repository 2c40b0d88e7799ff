/*
 * Turns environment variables into the settings of the emulated device. The mode, faults, flash
 * file and flash time are first rewritten as command-line arguments and passed through
 * DeviceOptionReader; the other values are parsed here and stored directly. The first unusable
 * value ends the reading with a text in settings.error, while fields filled before it keep their
 * values, so a caller has to look at error before using the rest.
 */
#include "tests/winmm-device/DeviceSettings.h"

#include <windows.h>

#include <vector>

#include "support/DecimalNumber.h"

namespace kivu_test_device {

namespace {

// The variable's value when it is set and not too long for any option.
std::optional<std::string> Variable(const char* name) {
    // One char more than the longest value, for the terminating null.
    std::vector<char> value(updater::emulator::maxOptionValueLength + 1);
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    // On success the call returns the length without the null; for a buffer that is too small it
    // returns the size needed, which is at least value.size(). Zero covers an unset variable and
    // an empty one, so both leave the default in place.
    if (length == 0 || length >= value.size()) return std::nullopt;
    return std::string(value.data(), length);
}

}  // namespace

DeviceSettings ReadDeviceSettings() {
    DeviceSettings settings;
    // The emulator's own option reader checks what the emulator takes.
    std::vector<std::string> arguments;
    if (const auto mode = Variable("KIVU_TEST_DEVICE_MODE")) {
        if (*mode == "normal") {
            arguments.push_back("--normal-mode");
        } else if (*mode == "update") {
            arguments.push_back("--update-mode");
        } else {
            settings.error = "KIVU_TEST_DEVICE_MODE is normal or update";
            return settings;
        }
    }
    if (const auto faults = Variable("KIVU_TEST_DEVICE_FAULTS")) {
        arguments.insert(arguments.end(), {"--faults", *faults});
    }
    if (const auto path = Variable("KIVU_TEST_DEVICE_FLASH_OUT")) {
        arguments.insert(arguments.end(), {"--flash-out", *path});
    }
    // Kept outside an if because its absence matters again after the options have been read.
    const auto flashTime = Variable("KIVU_TEST_DEVICE_FLASH_US_PER_BYTE");
    if (flashTime) arguments.insert(arguments.end(), {"--flash-us-per-byte", *flashTime});

    updater::emulator::DeviceOptionReader reader;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The text from the first refused argument is passed on as it is; an empty one means
        // reading goes on.
        settings.error = reader.Read(arguments, i);
        if (!settings.error.empty()) return settings;
    }
    settings.error = reader.Check();
    if (!settings.error.empty()) return settings;
    // Replaces the whole device member, so the flash time default below has to come after it.
    settings.device = reader.Options();
    // No flash time unless the test asks for it.
    if (!flashTime) settings.device.flashTimePerByte = std::chrono::microseconds(0);

    if (const auto rate = Variable("KIVU_TEST_DEVICE_LINK_RATE")) {
        const auto value = updater::support::ParseDecimal(*rate, 100'000'000);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_LINK_RATE is bytes per second";
            return settings;
        }
        settings.bytesPerSecond = *value;
    }
    // Stays an empty optional when unset, which TestDevice tells apart from a given number, 0
    // included.
    if (const auto bytes = Variable("KIVU_TEST_DEVICE_UNPLUG_AFTER_BYTES")) {
        const auto value = updater::support::ParseDecimal(*bytes, 0xFFFFFFFFu);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_UNPLUG_AFTER_BYTES is a number of bytes";
            return settings;
        }
        settings.unplugAfterBytes = *value;
    }
    if (const auto path = Variable("KIVU_TEST_DEVICE_COUNTS_OUT")) settings.countsOutPath = *path;
    // At most 600000 ms, which is ten minutes.
    if (const auto delay = Variable("KIVU_TEST_DEVICE_HOLD_PAST_RESET_MS")) {
        const auto value = updater::support::ParseDecimal(*delay, 600'000);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_HOLD_PAST_RESET_MS is a number of milliseconds";
            return settings;
        }
        settings.holdPastReset = std::chrono::milliseconds(*value);
    }
    if (const auto messages = Variable("KIVU_TEST_DEVICE_LONG_ERROR_AFTER")) {
        const auto value = updater::support::ParseDecimal(*messages, 0xFFFFFFFFu);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_LONG_ERROR_AFTER is a number of messages";
            return settings;
        }
        settings.longErrorAfter = *value;
    }
    if (const auto on = Variable("KIVU_TEST_DEVICE_MULTI_CLIENT")) {
        // The match is exact, so "ON" or "1" is an error and does not count as off.
        if (*on != "on" && *on != "off") {
            settings.error = "KIVU_TEST_DEVICE_MULTI_CLIENT is on or off";
            return settings;
        }
        settings.multiClient = *on == "on";
    }
    if (const auto delay = Variable("KIVU_TEST_DEVICE_RESTART_LATE_PORTS_MS")) {
        const auto value = updater::support::ParseDecimal(*delay, 600'000);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_RESTART_LATE_PORTS_MS is a number of milliseconds";
            return settings;
        }
        settings.restartLatePorts = std::chrono::milliseconds(*value);
    }
    // With the default of 0, input buffers are filled without a piece limit.
    if (const auto bytes = Variable("KIVU_TEST_DEVICE_INPUT_PIECE_BYTES")) {
        const auto value = updater::support::ParseDecimal(*bytes, 1'000'000);
        if (!value) {
            settings.error = "KIVU_TEST_DEVICE_INPUT_PIECE_BYTES is a number of bytes";
            return settings;
        }
        settings.inputPieceBytes = *value;
    }
    // With drop, a message that finds no buffer loses its remainder at once; with wait, delivery
    // first gives the program two seconds to add one.
    if (const auto dry = Variable("KIVU_TEST_DEVICE_INPUT_WHEN_DRY")) {
        if (*dry != "drop" && *dry != "wait") {
            settings.error = "KIVU_TEST_DEVICE_INPUT_WHEN_DRY is drop or wait";
            return settings;
        }
        settings.dropInputWhenDry = *dry == "drop";
    }
    return settings;
}

}  // namespace kivu_test_device
