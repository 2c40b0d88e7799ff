/*
 * Looks up the program's texts by number and fills in their decimal placeholders. The lookup
 * returns views of string literals, which stay valid for the whole program, while formatting
 * builds a new string.
 */
#include "update/UpdateTexts.h"

#include <array>
#include <utility>

namespace updater {
namespace {

// The size is written out: a row too many fails to compile, but a row too few leaves an empty
// entry with number 0.
constexpr std::array<std::pair<TextId, std::string_view>, 15> textTable = {{
    {TextId::timeOutError1, "Time out error(1)"},
    {TextId::timeOutError2, "Time out error(2)"},
    {TextId::timeOutError3, "Time out error(3)"},
    {TextId::illegalDevice, "Illegal device connected."},
    {TextId::readyForUpdate, "Ready for firmware update! Please restart the device."},
    {TextId::transferError, "Transfer error occurred."},
    {TextId::updateCompleted, "Version update completed."},
    {TextId::inProgress, "In Progress."},
    {TextId::cannotOpenMidiIn, "Can't open MIDI In device."},
    {TextId::errorCaption, "Error"},
    {TextId::cannotOpenMidiOut, "Can't open MIDI Out device."},
    {TextId::erasingFlash, "Erasing Flash memory."},
    {TextId::dataTransmit, "Data transmit  %d / %d "},
    {TextId::versionRefused, "Cannot be updated to this version."},
    {TextId::lowBattery, "Low Battery"},
}};

}  // namespace

std::string_view LoadText(TextId id) {
    for (const auto& [number, text] : textTable) {
        if (number == id) {
            return text;
        }
    }
    return {};
}

std::string FormatText(std::string_view format, std::initializer_list<long long> values) {
    std::string out;
    out.reserve(format.size() + 16);
    const long long* next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // "Data transmit  %d / %d " with {3, 12} becomes "Data transmit  3 / 12 ". A lone % at the
        // end is copied as it is, and surplus values are ignored.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd' &&
            next != values.end()) {
            out += std::to_string(*next++);
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace updater
