// The session as the web page's script sees it: plain numbers and pointers
// into the module's memory. One session per module instance. Times are
// milliseconds since the session began, as doubles (the script's own unit).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/web/DeviceSession.h"
#include "emulator/web/SessionOptions.h"

namespace {

using updater::emulator::Bytes;
using updater::emulator::DeviceMode;
using updater::emulator::DeviceSession;
using updater::emulator::SessionEvent;
using updater::emulator::SessionTime;

// Far longer than any message the device takes whole; a longer one is not
// copied in at all.
constexpr std::size_t maxInputBytes = 1 << 20;

std::unique_ptr<DeviceSession> session;
std::string error;
Bytes input;
std::vector<SessionEvent> events;
Bytes flashCopy;

SessionTime FromMilliseconds(double ms) {
    if (!(ms > 0)) return SessionTime{};  // also NaN
    return SessionTime(std::chrono::nanoseconds(std::llround(std::min(ms, 1e12) * 1e6)));
}

double ToMilliseconds(SessionTime time) {
    return static_cast<double>(time.time_since_epoch().count()) / 1e6;
}

const SessionEvent* EventAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= events.size()) return nullptr;
    return &events[static_cast<std::size_t>(index)];
}

}  // namespace

extern "C" {

// A buffer of `length` bytes for the next call that reads input (a message,
// the fault list); 0 when longer than the session takes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* kivu_emulator_input(int length) {
    if (length < 0 || static_cast<std::size_t>(length) > maxInputBytes) return nullptr;
    input.assign(static_cast<std::size_t>(length), 0);
    return input.data();
}

// Starts the session, the fault list being the input buffer's first
// `faultsLength` bytes. 1 when started; 0 when the options were refused,
// and kivu_emulator_error says why.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_start(int updateMode, double linkBytesPerSecond,
                                             double flashUsPerByte, int faultsLength) {
    if (faultsLength < 0 || static_cast<std::size_t>(faultsLength) > input.size()) {
        error = "faults: not in the input buffer";
        return 0;
    }
    updater::emulator::SessionOptions options;
    options.startMode = updateMode ? DeviceMode::update : DeviceMode::normal;
    options.linkBytesPerSecond = linkBytesPerSecond;
    options.flashUsPerByte = flashUsPerByte;
    options.faults.assign(input.begin(), input.begin() + faultsLength);
    updater::emulator::SessionSetup setup = MakeSessionSettings(options);
    if (!setup.error.empty()) {
        error = std::move(setup.error);
        return 0;
    }
    error.clear();
    events.clear();
    session = std::make_unique<DeviceSession>(setup.settings);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* kivu_emulator_error() {
    return error.c_str();
}
EMSCRIPTEN_KEEPALIVE int kivu_emulator_error_length() {
    return static_cast<int>(error.size());
}

// The host sends the input buffer's first `length` bytes as one message.
// 1 when the cable took it, 0 when the ports are away.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_receive(int length, double nowMs) {
    if (!session || length < 0 || static_cast<std::size_t>(length) > input.size()) return 0;
    const std::span<const std::uint8_t> message(input.data(), static_cast<std::size_t>(length));
    return session->Receive(message, FromMilliseconds(nowMs)) ? 1 : 0;
}

// When the next event is due; -1 while nothing is under way.
EMSCRIPTEN_KEEPALIVE double kivu_emulator_next_due() {
    if (!session) return -1;
    const std::optional<SessionTime> due = session->NextDue();
    return due ? ToMilliseconds(*due) : -1;
}

// Takes every event due by `nowMs`; read them with kivu_emulator_event_*
// until the next call.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_take_due(double nowMs) {
    events = session ? session->TakeDue(FromMilliseconds(nowMs)) : std::vector<SessionEvent>{};
    return static_cast<int>(events.size());
}

// 0 a message to the host, 1 the ports went away, 2 they came back; -1 no such event.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_event_type(int index) {
    const SessionEvent* event = EventAt(index);
    return event ? static_cast<int>(event->type) : -1;
}
// Away and back: 0 the owner, 1 the restart, 2 an injected fault.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_event_reason(int index) {
    const SessionEvent* event = EventAt(index);
    return event ? static_cast<int>(event->reason) : -1;
}
EMSCRIPTEN_KEEPALIVE double kivu_emulator_event_time(int index) {
    const SessionEvent* event = EventAt(index);
    return event ? ToMilliseconds(event->at) : -1;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* kivu_emulator_event_data(int index) {
    const SessionEvent* event = EventAt(index);
    return event ? event->bytes.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int kivu_emulator_event_length(int index) {
    const SessionEvent* event = EventAt(index);
    return event ? static_cast<int>(event->bytes.size()) : 0;
}

// The owner pulls the cable or plugs it in again: 1 when that changed anything.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_unplug(double nowMs) {
    return session && session->Unplug(FromMilliseconds(nowMs)) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int kivu_emulator_plug(double nowMs) {
    return session && session->Plug(FromMilliseconds(nowMs)) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int kivu_emulator_plugged() {
    return session && session->Plugged() ? 1 : 0;
}

// 0 normal, 1 update mode.
EMSCRIPTEN_KEEPALIVE int kivu_emulator_mode() {
    return session && session->Mode() == DeviceMode::update ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double kivu_emulator_received() {
    return session ? static_cast<double>(session->ReceivedCount()) : 0;
}

// A copy of the whole flash, valid until the next call; its size below.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* kivu_emulator_flash() {
    if (!session) return nullptr;
    flashCopy = session->Flash().Read(0, session->Flash().Size()).value_or(Bytes{});
    return flashCopy.data();
}
EMSCRIPTEN_KEEPALIVE int kivu_emulator_flash_size() {
    return static_cast<int>(flashCopy.size());
}

}  // extern "C"
