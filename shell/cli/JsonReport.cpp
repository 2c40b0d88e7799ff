/*
 * Turns each report call into one line of JSON on the given stream. The public methods take the
 * lock, build their own fields as text with the Field helpers and pass them to Event, which adds
 * the common start, closes the object and flushes. Text from outside goes through JsonString, so
 * quotes, control characters and broken bytes cannot split a line or end a string early. The lock
 * covers both the stream and the last percentages written, since devices report from several
 * threads.
 */
#include "shell/cli/JsonReport.h"

#include <cstdio>

#include "session/DeviceFactsText.h"
#include "session/NextStep.h"
#include "shell/cli/ProgressLine.h"

namespace updater::shell::cli {
namespace {

// The length of the UTF-8 sequence at `text[i]`, 0 when it is not valid.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
    // bytes above 0xF4 would pass U+10FFFF, so none of them starts one.
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a text cut off in
    // mid-sequence.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Continuation bytes have the form 10xxxxxx, so the top two bits are compared with 0x80.
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Begins with a comma because schema and event always stand before it. The value is inserted as it
// is: strings must have gone through JsonString, while null, true and false are passed bare.
std::string Field(const char* name, const std::string& json) {
    return std::string(",\"") + name + "\":" + json;
}

std::string Field(const char* name, long long value) {
    return Field(name, std::to_string(value));
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '"' || byte == '\\') {
                json += '\\';
                json += static_cast<char>(byte);
            } else if (byte == '\n') {
                json += "\\n";
            } else if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                json += escaped;
            } else {
                json += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            json += "\\uFFFD";
            ++i;
        } else {
            json.append(text.substr(i, length));
            i += length;
        }
    }
    return json + "\"";
}

// These strings are output that scripts read, so changing one changes the report's format. The
// switch has no default; a value outside the list falls through to "unknown".
const char* EndingName(RunEnding ending) {
    switch (ending) {
        case RunEnding::completed: return "completed";
        case RunEnding::restartRequested: return "restartRequested";
        case RunEnding::aborted: return "aborted";
        case RunEnding::checked: return "checked";
        case RunEnding::cannotOpenMidiOut: return "cannotOpenMidiOut";
        case RunEnding::timeOutError1: return "timeOutError1";
        case RunEnding::timeOutError2: return "timeOutError2";
        case RunEnding::timeOutError3: return "timeOutError3";
        case RunEnding::illegalDevice: return "illegalDevice";
        case RunEnding::transferError: return "transferError";
        case RunEnding::versionRefused: return "versionRefused";
        case RunEnding::lowBattery: return "lowBattery";
    }
    return "unknown";
}

// Takes no lock itself: the caller must hold mutex_, which is not recursive. A null device leaves
// out device and port, as for events about the whole program.
void JsonReport::Event(const char* event, const DeviceLabel* device, const std::string& fields) {
    std::string line = "{\"schema\":" + std::to_string(jsonSchemaVersion) +
                       ",\"event\":" + JsonString(event);
    if (device != nullptr) {
        line += Field("device", device->number) + Field("port", JsonString(device->name));
    }
    line += fields;
    line += "}\n";
    out_ << line;
    // Flushed per event, so that a script reading a pipe sees each line at once and not when a
    // buffer fills.
    out_.flush();
}

void JsonReport::Started(const DeviceLabel& device) {
    std::lock_guard lock(mutex_);
    // -1 cannot come out of ProgressPercent, so the first progress of a run differs from the
    // stored pair and is written, even at 0 percent.
    lastPercent_[device.number] = {-1, -1};
    Event("started", &device,
          Field("in_port", JsonString(device.inName)) + Field("in", device.in) +
              Field("out", device.out));
}

void JsonReport::Status(const DeviceLabel& device, std::string_view text) {
    // The transfer's own texts come with every block; "progress" says it all.
    if (IsTransferText(text)) {
        return;
    }
    std::lock_guard lock(mutex_);
    Event("status", &device, Field("text", JsonString(text)));
}

void JsonReport::Step(const DeviceLabel& device, int step, int stepCount) {
    std::lock_guard lock(mutex_);
    Event("step", &device, Field("step", step) + Field("steps", stepCount));
}

// Compares the pair of section and plan percentages with the last one written for this device. In
// a section of 8192, positions 4096 and 4100 both give 50, so the second is dropped unless the
// plan's percentage has moved.
void JsonReport::Progress(const DeviceLabel& device, const ProgressView& view) {
    std::lock_guard lock(mutex_);
    const RunProgress& p = view.progress;
    // One line per whole percent of the section or of the plan, not per block.
    const std::pair<int, int> percent{ProgressPercent(p.position, p.high), view.percent};
    auto& last = lastPercent_[device.number];
    // Position 0 is written even when both percentages are unchanged, so that the start of a
    // section is not swallowed.
    if (percent == last && p.position != 0) {
        return;
    }
    last = percent;
    Event("progress", &device,
          Field("section", JsonString(p.section == SectionKind::erase ? "erase" : "write")) +
              Field("section_done", p.position) + Field("section_total", p.high) +
              Field("done", static_cast<long long>(p.planBytesDone)) +
              Field("total", static_cast<long long>(p.planBytesTotal)) +
              Field("fraction", Number(view.fraction)) +
              Field("seconds_left",
                    view.secondsLeft ? std::to_string(*view.secondsLeft) : std::string("null")));
}

void JsonReport::DeviceKnown(const DeviceLabel& device, const DeviceFacts& facts) {
    std::lock_guard lock(mutex_);
    std::string tag = "null";
    // The tag's bytes are joined as two hex digits each, so 0x0A 0xFF becomes "0AFF"; without a
    // tag the field is a bare null.
    if (facts.bootTag) {
        tag.clear();
        for (const std::uint8_t byte : *facts.bootTag) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            tag += hex;
        }
        tag = JsonString(tag);
    }
    Event("device", &device,
          Field("family", static_cast<long long>(session::FamilyCode(facts.identity))) +
              Field("model", static_cast<long long>(session::ModelNumber(facts.identity))) +
              Field("boot_tag", tag) +
              Field("boot_rewritten", facts.bootRewritten ? "true" : "false") +
              Field("package_version", facts.packageVersion) +
              Field("bytes", static_cast<long long>(facts.planBytes)) +
              Field("steps", facts.stepCount));
}

void JsonReport::WaitingForRestart(const DeviceLabel& device) {
    std::lock_guard lock(mutex_);
    Event("waiting_for_restart", &device, {});
}

void JsonReport::Notice(const DeviceLabel& device, std::string_view text) {
    std::lock_guard lock(mutex_);
    Event("notice", &device, Field("text", JsonString(text)));
}

// Both ending and next_step are null when no run ended; next_step is also null for an ending that
// is not an error. The time is converted from milliseconds, so 1500 is written as 1.5000.
void JsonReport::Ended(const DeviceOutcome& outcome) {
    std::lock_guard lock(mutex_);
    Event("ended", &outcome.device,
          Field("ending",
                outcome.ending ? JsonString(EndingName(*outcome.ending)) : std::string("null")) +
              Field("text", JsonString(outcome.text)) +
              Field("next_step", outcome.ending && IsError(*outcome.ending)
                                     ? JsonString(session::NextStepText(*outcome.ending))
                                     : std::string("null")) +
              Field("status", ToInt(outcome.status)) +
              Field("seconds", Number(static_cast<double>(outcome.took.count()) / 1000.0)));
}

void JsonReport::Finished(const std::vector<DeviceOutcome>& outcomes, ExitStatus status) {
    std::lock_guard lock(mutex_);
    Event("finished", nullptr,
          Field("devices", static_cast<long long>(outcomes.size())) +
              Field("status", ToInt(status)));
}

void JsonReport::Problem(const std::string& text) {
    std::lock_guard lock(mutex_);
    Event("problem", nullptr, Field("text", JsonString(text)));
}

}  // namespace updater::shell::cli
