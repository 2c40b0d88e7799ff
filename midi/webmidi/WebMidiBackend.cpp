/*
 * Reaches Web MIDI through small JavaScript functions that look ports up by id, and turns the
 * page's callbacks into calls on C++ objects. A listing stores the browser's ids, and opening
 * takes an index into the last listing of that direction. Incoming bytes travel from the page's
 * listener through an exported C function and a numeric handle to the open input, whose assembler
 * was given the sink. Outgoing messages go straight to the browser. List before opening, and
 * destroy connections before the backend, which their destructors still use.
 */
#include "midi/webmidi/WebMidiBackend.h"

#include <emscripten.h>

#include <algorithm>
#include <atomic>

#include "midi/SysExAssembler.h"
#include "midi/webmidi/ListedNames.h"

// The page's side: Module.kivuMidi.access is the MIDIAccess (the browser's, or
// the emulated device's stand-in); Module.kivuMidiListed holds the ports of
// the last listing, so that an index opens the port that was listed there.

// clang-format off
EM_JS(int, kivu_midi_list, (int outputs), {
    var midi = Module.kivuMidi;
    var list = [];
    if (midi && midi.access) {
        (outputs ? midi.access.outputs : midi.access.inputs).forEach(function(port) {
            if (port.state === "connected") list.push(port);
        });
    }
    Module.kivuMidiListed = Module.kivuMidiListed || [[], []];
    Module.kivuMidiListed[outputs] = list;
    return list.length;
});

// Field 0 is the name, 1 the id; returns the text's whole length in bytes.
EM_JS(int, kivu_midi_listed_text, (int outputs, int index, int field, char* buffer, int size), {
    var port = Module.kivuMidiListed[outputs][index];
    var text = String((field ? port.id : port.name) || "");
    stringToUTF8(text, buffer, size);
    return lengthBytesUTF8(text);
});

// Returns 1 once the listener is set, without waiting for open(), whose rejection is swallowed.
// The listener carries a handle rather than a pointer, so a message for an input already closed
// finds nothing.
EM_JS(int, kivu_midi_open_input, (const char* id, int handle), {
    var port = Module.kivuMidi.access.inputs.get(UTF8ToString(id));
    if (!port || port.state !== "connected") return 0;
    port.onmidimessage = function(event) {
        var data = event.data;
        if (!data || !data.length) return;
        var bytes = _malloc(data.length);
        if (!bytes) return;
        HEAPU8.set(data, bytes);
        _updater_webmidi_input(handle, bytes, data.length);
        _free(bytes);
    };
    if (port.open) port.open().catch(function() {});
    return 1;
});

// Does nothing when the access or the port is missing, so destructors can call it after a device
// was unplugged or an open failed.
EM_JS(void, kivu_midi_close, (int outputs, const char* id), {
    var access = Module.kivuMidi && Module.kivuMidi.access;
    var port = access && (outputs ? access.outputs : access.inputs).get(UTF8ToString(id));
    if (!port) return;
    if (!outputs) port.onmidimessage = null;
    if (port.close) port.close().catch(function() {});
});

EM_JS(int, kivu_midi_open_output, (const char* id), {
    var port = Module.kivuMidi.access.outputs.get(UTF8ToString(id));
    if (!port || port.state !== "connected") return 0;
    if (port.open) port.open().catch(function() {});
    return 1;
});

// 1 sent, 0 refused, 2 the port is gone. The browser copies the message; a
// port that is gone throws.
EM_JS(int, kivu_midi_send, (const char* id, const unsigned char* bytes, int length), {
    var port = Module.kivuMidi.access.outputs.get(UTF8ToString(id));
    if (!port) return 2;
    try {
        port.send(HEAPU8.slice(bytes, bytes + length));
        return 1;
    } catch (e) {
        return port.state !== "connected" ? 2 : 0;
    }
});

// Only a port's coming or going is a device change; the browser also tells
// of opens and closes.
EM_JS(void, kivu_midi_watch, (int watch), {
    var access = Module.kivuMidi && Module.kivuMidi.access;
    if (!access) return;
    if (Module.kivuMidiWatch) {
        access.removeEventListener("statechange", Module.kivuMidiWatch);
        Module.kivuMidiWatch = null;
    }
    if (!watch) return;
    var states = new Map();
    var remember = function(port) { states.set(port.type + ":" + port.id, port.state); };
    access.inputs.forEach(remember);
    access.outputs.forEach(remember);
    Module.kivuMidiWatch = function(event) {
        var port = event.port;
        if (!port) return;
        var key = port.type + ":" + port.id;
        // A port being opened was recorded as "connected" and still is, so it is ignored.
        // Unplugging changes that to "disconnected" and is reported, and a port first seen has
        // undefined here, which differs too.
        var before = states.get(key);
        states.set(key, port.state);
        if (before !== port.state) _updater_webmidi_changed();
    };
    access.addEventListener("statechange", Module.kivuMidiWatch);
});
// clang-format on

namespace updater::midi::webmidi {
namespace {

// The page's calls carry no object pointer; they go to the backend this points to, or nowhere when
// it is null.
WebMidiBackend* current = nullptr;

// Longer names are cut (between characters) by the browser's own copy; a
// longer id could not be looked up again, so its port is not listed.
constexpr int kLongestText = 4096;

// Reads the page's last listing, so kivu_midi_list must have run for that direction. `whole` tells
// whether the text fitted: at most 4095 bytes, as the terminator takes one.
std::string ListedText(int outputs, int index, int field, bool& whole) {
    std::string text(kLongestText, '\0');
    const int length = kivu_midi_listed_text(outputs, index, field, text.data(), kLongestText);
    whole = length >= 0 && length < kLongestText;
    text.resize(static_cast<std::size_t>(std::clamp(length, 0, kLongestText - 1)));
    // A cut between characters can end early: of 5000 bytes the clamp keeps 4095, but if a
    // three-byte character did not fit at the end, the text stops at the terminator before it.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace

class WebMidiBackend::Input final : public InputConnection {
  public:
    Input(WebMidiBackend& backend, std::string id, int handle, InputSink& sink)
        : backend_(backend), id_(std::move(id)), handle_(handle), assembler_(sink) {}
    // The listener goes first, so that no message arrives while the rest is undone; the port's
    // entry goes last, freeing it for another opener.
    ~Input() override {
        kivu_midi_close(0, id_.c_str());
        assembler_.Cut();
        backend_.openInputs_.erase(handle_);
        std::erase(backend_.openPortIds_, "in:" + id_);
    }
    void Feed(std::span<const std::uint8_t> bytes) { assembler_.Feed(bytes); }

  private:
    WebMidiBackend& backend_;
    std::string id_;
    int handle_;
    SysExAssembler assembler_;
};

class WebMidiBackend::Output final : public OutputConnection {
  public:
    Output(WebMidiBackend& backend, std::string id) : backend_(backend), id_(std::move(id)) {}
    ~Output() override {
        kivu_midi_close(1, id_.c_str());
        std::erase(backend_.openPortIds_, "out:" + id_);
    }
    // Checks the abort flag and the deadline only before handing over, as the browser's send
    // cannot be interrupted from here. Nothing clears the flag, so after Abort each later Send on
    // this connection returns aborted.
    SendResult Send(std::span<const std::uint8_t> message, SendClock::time_point deadline) override {
        if (aborted_.load()) {
            return SendResult::aborted;
        }
        if (SendClock::now() > deadline) {
            return SendResult::timedOut;
        }
        switch (kivu_midi_send(id_.c_str(), message.data(), static_cast<int>(message.size()))) {
            case 1:
                return SendResult::sent;
            case 2:
                return SendResult::gone;
            default:
                return SendResult::failed;
        }
    }
    void Abort() override { aborted_.store(true); }

  private:
    WebMidiBackend& backend_;
    std::string id_;
    std::atomic<bool> aborted_{false};
};

WebMidiBackend::WebMidiBackend() {
    current = this;
}

WebMidiBackend::~WebMidiBackend() {
    kivu_midi_watch(0);
    if (current == this) {
        current = nullptr;
    }
}

WebMidiBackend::Listed WebMidiBackend::List(bool outputs) {
    Listed listed;
    std::vector<std::string> names;
    const int count = kivu_midi_list(outputs ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        bool wholeId = false;
        bool wholeName = false;
        std::string id = ListedText(outputs ? 1 : 0, i, 1, wholeId);
        std::string name = ListedText(outputs ? 1 : 0, i, 0, wholeName);
        // A skipped port enters neither vector, so ids and names keep the same index. If port 1 of
        // three is skipped, port 2 becomes index 1, and opening goes by the stored id.
        if (!wholeId || id.empty()) {
            continue;
        }
        listed.ids.push_back(std::move(id));
        names.push_back(std::move(name));
    }
    listed.names = ListedNames(names);
    return listed;
}

std::vector<std::string> WebMidiBackend::InputNames() {
    inputs_ = List(false);
    return inputs_.names;
}

std::vector<std::string> WebMidiBackend::OutputNames() {
    outputs_ = List(true);
    return outputs_.names;
}

// The first subscriber starts the page's listener; port states are recorded at that moment, and
// only changes after it are reported.
int WebMidiBackend::SubscribeDeviceChange(DeviceChangeHandler handler) {
    if (handlers_.empty()) {
        kivu_midi_watch(1);
    }
    const int subscription = nextSubscription_++;
    handlers_[subscription] = std::move(handler);
    return subscription;
}

void WebMidiBackend::UnsubscribeDeviceChange(int subscription) {
    handlers_.erase(subscription);
    if (handlers_.empty()) {
        kivu_midi_watch(0);
    }
}

std::unique_ptr<InputConnection> WebMidiBackend::OpenInput(int index, InputSink& sink,
                                                           OpenRefusal& why) {
    // Preset for the failures below; a success leaves it as it is, so the returned pointer, not
    // this value, tells success.
    why = OpenRefusal::refused;
    if (index < 0 || static_cast<std::size_t>(index) >= inputs_.ids.size()) {
        return nullptr;
    }
    const std::string& id = inputs_.ids[static_cast<std::size_t>(index)];
    // The prefix keeps an input and an output with equal ids apart in the shared list.
    if (std::find(openPortIds_.begin(), openPortIds_.end(), "in:" + id) != openPortIds_.end()) {
        why = OpenRefusal::inUse;
        return nullptr;
    }
    const int handle = nextInput_++;
    auto input = std::make_unique<Input>(*this, id, handle, sink);
    // Registered before the page's listener is set, so that its messages find the input and a
    // failed open is undone by the destructor alone.
    openInputs_[handle] = input.get();
    openPortIds_.push_back("in:" + id);
    if (kivu_midi_open_input(id.c_str(), handle) != 1) {
        return nullptr;  // the destructor forgets it again
    }
    return input;
}

std::unique_ptr<OutputConnection> WebMidiBackend::OpenOutput(int index, OpenRefusal& why) {
    why = OpenRefusal::refused;
    if (index < 0 || static_cast<std::size_t>(index) >= outputs_.ids.size()) {
        return nullptr;
    }
    const std::string& id = outputs_.ids[static_cast<std::size_t>(index)];
    if (std::find(openPortIds_.begin(), openPortIds_.end(), "out:" + id) != openPortIds_.end()) {
        why = OpenRefusal::inUse;
        return nullptr;
    }
    if (kivu_midi_open_output(id.c_str()) != 1) {
        return nullptr;
    }
    // Recorded only after the page has accepted, as no Output exists before that whose destructor
    // could take the entry back.
    openPortIds_.push_back("out:" + id);
    return std::make_unique<Output>(*this, id);
}

void WebMidiBackend::OnDevicesChanged() {
    // A handler may unsubscribe; call a copy.
    const std::map<int, DeviceChangeHandler> handlers = handlers_;
    for (const auto& [subscription, handler] : handlers) {
        handler();
    }
}

void WebMidiBackend::OnInput(int input, const std::uint8_t* bytes, std::size_t length) {
    // Handles count upwards, so a late message for a closed input is dropped and not fed to a
    // newer one.
    const auto found = openInputs_.find(input);
    if (found != openInputs_.end() && bytes != nullptr) {
        found->second->Feed({bytes, length});
    }
}

}  // namespace updater::midi::webmidi

extern "C" {

EMSCRIPTEN_KEEPALIVE void updater_webmidi_changed() {
    if (updater::midi::webmidi::current != nullptr) {
        updater::midi::webmidi::current->OnDevicesChanged();
    }
}

EMSCRIPTEN_KEEPALIVE void updater_webmidi_input(int input, const std::uint8_t* bytes, int length) {
    // The length is checked before the cast to size_t, where a negative value would become huge.
    if (updater::midi::webmidi::current != nullptr && length > 0) {
        updater::midi::webmidi::current->OnInput(input, bytes, static_cast<std::size_t>(length));
    }
}

}  // extern "C"
