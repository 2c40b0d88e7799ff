/*
 * Turns text such as "write#3:drop,2:erase#1:delay=50" into two parallel lists, the faults and the
 * device each is meant for. ParseFaultList splits at commas and takes off the device number,
 * ParseItem splits the rest into kind, occurrence and action, and ParseAction builds the fault.
 * The first bad item ends the work: both lists are emptied and the error names the item by its
 * position, counted from 1.
 */
#include "emulator/options/FaultList.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "support/DecimalNumber.h"
#include "support/PrintableText.h"

namespace updater::emulator {
namespace {

// Kinds left out here, such as makerAck, cannot be aimed at from a fault list.
constexpr std::array<std::pair<std::string_view, MessageKind>, 8> kinds = {{
    {"identity", MessageKind::identityRequest},
    {"open", MessageKind::openSession},
    {"query", MessageKind::queryDeviceInfo},
    {"version", MessageKind::checkVersion},
    {"start", MessageKind::startUpdate},
    {"erase", MessageKind::eraseRange},
    {"write", MessageKind::writeBlock},
    {"finish", MessageKind::finishUpdate},
}};

// The largest value a 7-bit SysEx data byte can hold; it also makes the cast to one byte lossless.
constexpr std::uint8_t maxRefusalStatus = 127;

std::optional<MessageKind> KindNamed(std::string_view name) {
    const auto found = std::find_if(kinds.begin(), kinds.end(),
                                    [name](const auto& entry) { return entry.first == name; });
    if (found == kinds.end()) {
        return std::nullopt;
    }
    return found->second;
}

// One item, or the reason it is not one.
struct ParsedItem {
    // Empty when the item is unusable; `error` then holds the reason.
    std::optional<Fault> fault;
    std::string error;
};

ParsedItem Failed(std::string error) {
    return {std::nullopt, std::move(error)};
}

ParsedItem ParseAction(MessageKind kind, std::string_view action) {
    if (action == "drop") {
        return {Fault::Drop(kind), {}};
    }
    if (action == "corrupt-data") {
        // The default byte to damage, 12, is the first packed data byte only in a WriteBlock.
        if (kind != MessageKind::writeBlock) {
            return Failed("corrupt-data is for write only");
        }
        return {Fault::CorruptReceived(kind), {}};
    }
    const std::size_t equals = action.find('=');
    // Without an equals sign the position is npos and the name is the whole action, so a bare
    // "delay" is recognised and told that it needs a value.
    const std::string_view name = action.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : action.substr(equals + 1);
    const bool known = name == "delay" || name == "refuse" || name == "detach";
    // Also catches "drop=5", since drop was compared as a whole word above.
    if (!known) {
        return Failed("unknown action (drop, delay=MS, refuse=STATUS, corrupt-data, detach=MS)");
    }
    if (equals == std::string_view::npos) {
        return Failed(std::string(name) + " needs a value");
    }
    if (name == "refuse") {
        const auto status = support::ParseDecimal(value, maxRefusalStatus);
        // ParseDecimal is given only an upper limit, so 0 has to be refused separately.
        if (!status || *status == 0) {
            return Failed("the status must be from 1 to 127");
        }
        return {Fault::Refuse(kind, static_cast<std::uint8_t>(*status)), {}};
    }
    const auto ms = support::ParseDecimal(value, maxFaultMilliseconds);
    if (!ms) {
        return Failed("the time must be from 0 to " + std::to_string(maxFaultMilliseconds) + " ms");
    }
    const std::chrono::milliseconds time(*ms);
    if (name == "delay") {
        return {Fault::DelayReply(kind, time), {}};
    }
    // detach=500 brings the ports back after 500 ms, while detach=0 means they stay away.
    return {Fault::Detach(kind, *ms == 0 ? std::nullopt
                                         : std::optional<std::chrono::nanoseconds>(time)),
            {}};
}

ParsedItem ParseItem(std::string_view item) {
    const std::size_t hash = item.find('#');
    // The colon is searched for from the hash on, and a missing hash counts as a missing colon, so
    // one test covers both. "write:drop#1" fails because no colon follows the hash.
    const std::size_t colon = hash == std::string_view::npos ? hash : item.find(':', hash);
    if (colon == std::string_view::npos) {
        return Failed("expected KIND#N:ACTION");
    }
    const std::optional<MessageKind> kind = KindNamed(item.substr(0, hash));
    if (!kind) {
        return Failed("unknown kind (identity, open, query, version, start, erase, write, finish)");
    }
    // For "write#12:drop" the hash is at 5 and the colon at 8, so two characters from 6 are read:
    // "12".
    const auto occurrence = support::ParseDecimal(item.substr(hash + 1, colon - hash - 1),
                                         maxFaultOccurrence);
    if (!occurrence || *occurrence == 0) {
        return Failed("N must be from 1 to " + std::to_string(maxFaultOccurrence));
    }
    ParsedItem parsed = ParseAction(*kind, item.substr(colon + 1));
    if (parsed.fault) {
        // At returns a changed copy, so the result has to be stored back.
        parsed.fault = parsed.fault->At(*occurrence);
    }
    return parsed;
}

}  // namespace

FaultList ParseFaultList(std::string_view text) {
    FaultList list;
    // There is one item more than there are commas, so as many commas as the limit already means
    // one fault too many.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) >= maxFaultCount) {
        list.error = "--faults: more than " + std::to_string(maxFaultCount) + " faults";
        return list;
    }
    std::size_t start = 0;
    // Runs at least once, so an empty text is refused as a bad first item, and a trailing comma as
    // a bad last one.
    for (int number = 1;; ++number) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is far larger than what remains, and substr stops at
        // the end of the text.
        const std::string_view item = text.substr(start, comma - start);
        // "D:KIND#N:ACTION": a kind never starts with a digit.
        int device = 0;
        std::string_view rest = item;
        const std::size_t deviceColon = item.find(':');
        // "2:write#3:drop" gives device 2 and leaves "write#3:drop". Without a number the device
        // stays 0, meaning every one; an explicit 0 is refused.
        if (!item.empty() && item[0] >= '0' && item[0] <= '9' && deviceColon != std::string_view::npos) {
            const auto deviceNumber =
                support::ParseDecimal(item.substr(0, deviceColon), maxFaultDevice);
            if (!deviceNumber || *deviceNumber == 0) {
                list.faults.clear();
                list.devices.clear();
                list.error = "--faults item " + std::to_string(number) + " \"" +
                             support::Printable(std::string(item)) + "\": the device must be from 1 to " +
                             std::to_string(maxFaultDevice);
                return list;
            }
            device = static_cast<int>(*deviceNumber);
            rest = item.substr(deviceColon + 1);
        }
        const ParsedItem parsed = ParseItem(rest);
        if (!parsed.fault) {
            // Both lists are emptied, so a caller never gets the items before the bad one.
            list.devices.clear();
            list.faults.clear();
            list.error = "--faults item " + std::to_string(number) + " \"" +
                         support::Printable(std::string(item)) + "\": " + parsed.error;
            return list;
        }
        list.faults.push_back(*parsed.fault);
        list.devices.push_back(device);
        // The last item has no comma after it; this is the loop's only exit with success.
        if (comma == std::string_view::npos) {
            return list;
        }
        start = comma + 1;
    }
}

}  // namespace updater::emulator
