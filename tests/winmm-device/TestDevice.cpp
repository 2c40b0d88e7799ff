/*
 * Runs one emulated device for the whole process, configured from the environment and then steered
 * by text commands. The constructor joins the ports to the device, applies the settings and
 * attaches the device last; Control changes the same objects later. Flash and byte counts are
 * written to files by a separate thread, which a finished update or a command wakes. Two counters
 * under reportsMutex_, reports requested and reports written, tie the requests to that thread.
 */
#include "tests/winmm-device/TestDevice.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "emulator/FlashMemory.h"
#include "emulator/MessageKind.h"
#include "emulator/OldFirmware.h"
#include "support/DecimalNumber.h"
#include "tests/winmm-device/WindowNotice.h"

namespace kivu_test_device {

namespace {

constexpr const char* kPortName = "KIVU RX Tandem Series";
constexpr auto kIdleWait = std::chrono::seconds(10);

// Written beside the file, then put in its place: a test that reads it while
// the program ends finds the old whole file or the new one, never a part.
bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    // In the same directory as the target, so the final move is a rename within one volume.
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // fclose comes first in the condition, so the file is closed even after a short write; its own
    // failure counts too, since buffered data may reach the disk only then.
    if (std::fclose(file) != 0 || !written) return false;
    return MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// "name N" with N up to `max`; none when `command` is anything else.
std::optional<std::uint32_t> NumberAfter(std::string_view command, std::string_view name,
                                         std::uint32_t max) {
    // At least one character must follow the blank. For "link-rate 500" and the name "link-rate",
    // the character at index 9 is the blank and "500" is parsed; "link-rate" alone gives none.
    if (command.size() <= name.size() + 1 || command.substr(0, name.size()) != name ||
        command[name.size()] != ' ') {
        return std::nullopt;
    }
    return updater::support::ParseDecimal(command.substr(name.size() + 1), max);
}

// "name on" or "name off"; none when `command` is anything else.
std::optional<bool> SwitchAfter(std::string_view command, std::string_view name) {
    if (command.size() <= name.size() + 1 || command.substr(0, name.size()) != name ||
        command[name.size()] != ' ') {
        return std::nullopt;
    }
    const std::string_view value = command.substr(name.size() + 1);
    if (value == "on") return true;
    if (value == "off") return false;
    return std::nullopt;
}

// The SysEx messages of "send-sysex N [N ...]", one after the other with no
// gap: F0, then a counting pattern of 7-bit bytes, then F7, each N >= 2 bytes.
std::optional<std::vector<std::uint8_t>> DeviceSysExRun(std::string_view lengths) {
    std::vector<std::uint8_t> run;
    while (!lengths.empty()) {
        // Without a further blank, find returns npos and the minimum takes the rest of the text as
        // the last number.
        const std::size_t blank = std::min(lengths.find(' '), lengths.size());
        const auto length = updater::support::ParseDecimal(lengths.substr(0, blank), 1'000'000);
        // F0 and F7 alone take two bytes. One bad length rejects the whole run, so no part of it
        // is sent.
        if (!length || *length < 2) return std::nullopt;
        const std::size_t start = run.size();
        run.resize(start + *length);
        // Length 5 gives F0 01 02 03 F7. The remainder keeps the pattern below 0x80, since a byte
        // with the high bit set would be a MIDI status byte; after 7F it starts again at 00.
        for (std::size_t i = 1; i + 1 < *length; ++i) {
            run[start + i] = static_cast<std::uint8_t>(i % 0x80);
        }
        run[start] = 0xF0;
        run.back() = 0xF7;
        // The last number has no blank behind it, and removing more than the view holds would be
        // undefined.
        lengths.remove_prefix(std::min(blank + 1, lengths.size()));
    }
    if (run.empty()) return std::nullopt;
    return run;
}

}  // namespace

TestDevice& TestDevice::Instance() {
    // Created at the first call and never deleted, so no destructor runs at process exit while the
    // endless report loop still uses the object.
    static TestDevice* device = new TestDevice();
    return *device;
}

TestDevice::TestDevice()
    : settings_(ReadDeviceSettings()),
      ports_(PostDeviceChangeToWindows,
             [this](const std::vector<std::uint8_t>& message) { OnHostMessage(message); }),
      device_(ports_, kPortName),
      reports_([this] { RunReports(); }) {
    // Returning here skips Attach, which is what keeps the device away from the program.
    if (!settings_.error.empty()) {
        // The program under test then finds no device, and the test says why.
        std::fprintf(stderr, "test winmm.dll: %s\n", settings_.error.c_str());
        return;
    }
    // From here to Attach the order matters in one respect: flash, mode, faults and port behaviour
    // are set before the device is attached, so the program does not meet a half-configured one.
    ports_.SetLinkModel({settings_.bytesPerSecond, std::chrono::microseconds(0)});
    device_.PresetFlash(0, updater::emulator::OldFirmwareImage());
    device_.SetFlashTiming({std::chrono::nanoseconds(0), settings_.device.flashTimePerByte});
    device_.SetMode(settings_.device.startMode);
    for (const updater::emulator::Fault& fault : settings_.device.faults) device_.AddFault(fault);
    ports_.HoldPastReset(settings_.holdPastReset);
    ports_.MultiClient(settings_.multiClient);
    ports_.RestartLatePorts(settings_.restartLatePorts);
    ports_.InputPieces(settings_.inputPieceBytes);
    ports_.DropInputWhenDry(settings_.dropInputWhenDry);
    if (settings_.longErrorAfter) ports_.LongErrorAfter(*settings_.longErrorAfter);
    if (settings_.unplugAfterBytes) {
        // The ports count the bytes and call back at the limit; the detaching itself is the
        // device's work.
        ports_.UnplugAfterHostBytes(*settings_.unplugAfterBytes, [this] { device_.Detach(); });
    }
    device_.Attach();
}

// Only asks for the reports, because writing them can wait up to ten seconds for the device to
// become idle and would hold up the caller handling this message.
void TestDevice::OnHostMessage(const std::vector<std::uint8_t>& message) {
    if (updater::emulator::ClassifyHostMessage(message) ==
        updater::emulator::MessageKind::finishUpdate) {
        RequestReports();
    }
}

void TestDevice::RequestReports() {
    {
        std::lock_guard lock(reportsMutex_);
        ++reportsRequested_;
    }
    reportsChanged_.notify_all();
}

void TestDevice::RunReports() {
    std::unique_lock lock(reportsMutex_);
    for (;;) {
        // A request made while no one was waiting is not lost, as the counters are compared before
        // sleeping.
        reportsChanged_.wait(lock, [&] { return reportsRequested_ > reportsWritten_; });
        // Noted before writing, so requests that arrive meanwhile get another round. If 1 is being
        // written and the count rises to 3, reportsWritten_ becomes 1, and a single further round
        // brings it to 3.
        const std::uint64_t requested = reportsRequested_;
        // Released while the files are written, so that new requests need not wait for the disk or
        // the idle wait.
        lock.unlock();
        WriteReports();
        lock.lock();
        reportsWritten_ = requested;
        reportsChanged_.notify_all();
    }
}

void TestDevice::WriteReports() {
    (void)device_.WaitUntilIdle(kIdleWait);
    if (!settings_.device.flashOutPath.empty()) {
        const auto flash = device_.ReadFlash(0, updater::emulator::FlashMemory::size);
        if (flash) (void)WriteFile(settings_.device.flashOutPath, flash->data(), flash->size());
    }
    if (!settings_.countsOutPath.empty()) {
        const ByteCounts counts = ports_.Counts();
        const std::string text = "host-to-device " + std::to_string(counts.hostToDevice) +
                                 "\ndevice-to-host " + std::to_string(counts.deviceToHost) + "\n";
        (void)WriteFile(settings_.countsOutPath, text.data(), text.size());
    }
}

// Returns 0 when a command was carried out and -1 when it is unknown, malformed or refused;
// "queued-input-buffers" returns its count instead. Numbers have the same upper limits as the
// matching environment variables.
int TestDevice::Control(std::string_view command) {
    if (command == "unplug") {
        device_.Detach();
        return 0;
    }
    if (command == "plug") return device_.Attach() ? 0 : -1;
    if (const auto bytes = NumberAfter(command, "unplug-after-bytes", 0xFFFFFFFFu)) {
        ports_.UnplugAfterHostBytes(*bytes, [this] { device_.Detach(); });
        return 0;
    }
    if (const auto rate = NumberAfter(command, "link-rate", 100'000'000)) {
        ports_.SetLinkModel({static_cast<double>(*rate), std::chrono::microseconds(0)});
        return 0;
    }
    if (command.starts_with("send-sysex ")) {
        const auto run = DeviceSysExRun(command.substr(std::string_view("send-sysex ").size()));
        // A malformed list of lengths and a send the device refuses both end as -1.
        return run && device_.SendRaw(*run) ? 0 : -1;
    }
    if (const auto delay = NumberAfter(command, "hold-past-reset", 600'000)) {
        ports_.HoldPastReset(std::chrono::milliseconds(*delay));
        return 0;
    }
    if (const auto delay = NumberAfter(command, "hold-at-unprepare", 600'000)) {
        ports_.HoldAtUnprepare(std::chrono::milliseconds(*delay));
        return 0;
    }
    if (const auto on = SwitchAfter(command, "multi-client")) {
        ports_.MultiClient(*on);
        return 0;
    }
    if (const auto bytes = NumberAfter(command, "input-piece-bytes", 1'000'000)) {
        ports_.InputPieces(*bytes);
        return 0;
    }
    if (command == "input-when-dry drop" || command == "input-when-dry wait") {
        ports_.DropInputWhenDry(command == "input-when-dry drop");
        return 0;
    }
    if (const auto hold = SwitchAfter(command, "hold-input-callbacks")) {
        ports_.HoldInputCallbacks(*hold);
        return 0;
    }
    if (const auto delay = NumberAfter(command, "restart-late-ports", 600'000)) {
        ports_.RestartLatePorts(std::chrono::milliseconds(*delay));
        return 0;
    }
    if (command == "queued-input-buffers") return static_cast<int>(ports_.QueuedInputBuffers());
    if (const auto messages = NumberAfter(command, "long-error-after", 0xFFFFFFFFu)) {
        ports_.LongErrorAfter(*messages);
        return 0;
    }
    if (command == "mode normal" || command == "mode update") {
        device_.SetMode(command == "mode update" ? updater::emulator::DeviceMode::update
                                                 : updater::emulator::DeviceMode::normal);
        return 0;
    }
    if (command == "write-reports") {
        std::unique_lock lock(reportsMutex_);
        // Takes this caller's own number under the lock. If round 4 is already running, wanted is
        // 5, and the end of round 4 does not release the wait; the files then come from a round
        // that began after the command.
        const std::uint64_t wanted = ++reportsRequested_;
        reportsChanged_.notify_all();
        reportsChanged_.wait(lock, [&] { return reportsWritten_ >= wanted; });
        return 0;
    }
    return -1;
}

}  // namespace kivu_test_device
