// The device's side of the ports, the cable in both directions, and what
// unplugging does to the driver's side.
#include "tests/winmm-device/DevicePorts.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kivu_test_device {

namespace {

constexpr const wchar_t* kDeviceName = L"KIVU RX Tandem Series";
// The maker and product ids of a device without registered ones.
constexpr WORD kUnregisteredId = 0xFFFF;
// How long a message to the host waits for the program to add a buffer
// before the rest of it is dropped, as a driver with nowhere to put it does.
constexpr auto kBufferWait = std::chrono::seconds(2);

}  // namespace

DevicePorts::DevicePorts(std::function<void()> onPlugChange,
                         std::function<void(const std::vector<std::uint8_t>&)> onHostMessage)
    : onPlugChange_(std::move(onPlugChange)), onHostMessage_(std::move(onHostMessage)) {
    outputLink_ = std::thread([this] { RunOutputLink(); });
    inputLink_ = std::thread([this] { RunInputLink(); });
    lateWriter_ = std::thread([this] { RunLateWrites(); });
}

DevicePorts::~DevicePorts() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    outputLink_.join();
    inputLink_.join();
    lateWriter_.join();
}

DevicePorts::DeviceHandle DevicePorts::Attach(const std::string&, const std::string&,
                                              HostMessageHandler onHostMessage) {
    bool tell = false;
    DeviceHandle device = 0;
    {
        std::lock_guard lock(mutex_);
        if (present_) return 0;
        present_ = true;
        handler_ = std::move(onHostMessage);
        device_ = device = ++lastDevice_;
        tell = attachedOnce_;
        attachedOnce_ = true;
    }
    changed_.notify_all();
    if (tell) onPlugChange_();
    return device;
}

void DevicePorts::Detach(DeviceHandle device) {
    {
        std::unique_lock lock(mutex_);
        if (!present_ || device != device_) return;
        Unplug(lock);
        // The host's message being handed over finishes first, unless the
        // device detaches from within it.
        if (std::this_thread::get_id() != outputLink_.get_id()) {
            changed_.wait(lock, [&] { return !handlerRunning_; });
        }
    }
    changed_.notify_all();
    onPlugChange_();
}

void DevicePorts::Unplug(std::unique_lock<std::mutex>&) {
    present_ = false;
    device_ = 0;
    handler_ = nullptr;
    ++generation_;
    toHost_.clear();
    // A removed device keeps nothing of the program's.
    for (auto& [key, input] : inputs_) {
        input->started = false;
        while (!input->buffers.empty()) ReturnInputBuffer(input, input->buffers.front());
    }
    for (auto& [key, output] : outputs_) {
        while (!output->pending.empty()) ReturnOutputHeader(output, output->pending.front());
    }
}

bool DevicePorts::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!present_ || device != device_ || bytes.empty()) return false;
        const Clock::time_point start = std::max(Clock::now(), inputFreeAt_);
        inputFreeAt_ = start + LinkTime(bytes.size());
        toHost_.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), inputFreeAt_});
    }
    changed_.notify_all();
    return true;
}

void DevicePorts::SetLinkModel(updater::midi::LinkModel model) {
    std::lock_guard lock(mutex_);
    bytesPerSecond_ = model.bytesPerSecond > 0 ? model.bytesPerSecond : 0;
}

updater::midi::LinkModel DevicePorts::GetLinkModel() const {
    std::lock_guard lock(mutex_);
    return {bytesPerSecond_, std::chrono::microseconds(0)};
}

void DevicePorts::UnplugAfterHostBytes(std::uint64_t bytes, std::function<void()> unplug) {
    std::lock_guard lock(mutex_);
    unplugAt_ = counts_.hostToDevice + bytes;
    unplug_ = std::move(unplug);
}

void DevicePorts::HoldPastReset(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    holdPastReset_ = delay;
}

void DevicePorts::LongErrorAfter(std::uint64_t messages) {
    std::lock_guard lock(mutex_);
    longErrorAt_ = messagesToHost_ + messages;
}

std::vector<LateWrite> DevicePorts::LateWrites() const {
    std::lock_guard lock(mutex_);
    return lateWrites_;
}

ByteCounts DevicePorts::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::chrono::nanoseconds DevicePorts::LinkTime(std::uint64_t bytes) const {
    if (bytesPerSecond_ <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / bytesPerSecond_));
}

UINT DevicePorts::InputCount() const {
    std::lock_guard lock(mutex_);
    return present_ ? 1 : 0;
}

UINT DevicePorts::OutputCount() const {
    return InputCount();
}

MMRESULT DevicePorts::InputCaps(UINT_PTR id, MIDIINCAPSW* caps, UINT size) const {
    if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
    if (id >= InputCount()) return MMSYSERR_BADDEVICEID;
    *caps = MIDIINCAPSW{};
    caps->wMid = kUnregisteredId;
    caps->wPid = kUnregisteredId;
    caps->vDriverVersion = 0x0100;
    wcsncpy(caps->szPname, kDeviceName, MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::OutputCaps(UINT_PTR id, MIDIOUTCAPSW* caps, UINT size) const {
    if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
    if (id >= OutputCount()) return MMSYSERR_BADDEVICEID;
    *caps = MIDIOUTCAPSW{};
    caps->wMid = kUnregisteredId;
    caps->wPid = kUnregisteredId;
    caps->vDriverVersion = 0x0100;
    wcsncpy(caps->szPname, kDeviceName, MAXPNAMELEN - 1);
    caps->wTechnology = MOD_MIDIPORT;
    caps->wVoices = 0;
    caps->wNotes = 0;
    caps->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
}

bool DevicePorts::Removed(const Opened& opened) const {
    return opened.generation != generation_;
}

std::uint64_t DevicePorts::PostInput(const Input& input, UINT message, DWORD_PTR param1,
                                     DWORD_PTR param2) {
    if (input.callback == 0) return 0;
    const auto function = reinterpret_cast<LPMIDICALLBACK>(input.callback);
    const HMIDIIN handle = input.handle;
    const DWORD_PTR instance = input.instance;
    return callbacks_.Post([=] {
        function(reinterpret_cast<HDRVR>(handle), message, instance, param1, param2);
    });
}

std::uint64_t DevicePorts::PostOutput(const Output& output, UINT message, DWORD_PTR param1) {
    if (output.callback == 0) return 0;
    const auto function = reinterpret_cast<LPMIDICALLBACK>(output.callback);
    const HMIDIOUT handle = output.handle;
    const DWORD_PTR instance = output.instance;
    return callbacks_.Post([=] {
        function(reinterpret_cast<HDRVR>(handle), message, instance, param1, 0);
    });
}

std::uint64_t DevicePorts::ReturnInputBuffer(const std::shared_ptr<Input>& input,
                                             MIDIHDR* header, UINT message) {
    const auto found = std::find(input->buffers.begin(), input->buffers.end(), header);
    if (found != input->buffers.end()) input->buffers.erase(found);
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - input->startedAt);
    return PostInput(*input, message, reinterpret_cast<DWORD_PTR>(header),
                     static_cast<DWORD_PTR>(sinceStart.count()));
}

std::uint64_t DevicePorts::ReturnOutputHeader(const std::shared_ptr<Output>& output,
                                              MIDIHDR* header) {
    const auto found = std::find(output->pending.begin(), output->pending.end(), header);
    if (found != output->pending.end()) output->pending.erase(found);
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    return PostOutput(*output, MOM_DONE, reinterpret_cast<DWORD_PTR>(header));
}

std::shared_ptr<DevicePorts::Input> DevicePorts::CurrentInput() const {
    for (const auto& [key, input] : inputs_) {
        if (!Removed(*input)) return input;
    }
    return nullptr;
}

std::shared_ptr<DevicePorts::Output> DevicePorts::CurrentOutput() const {
    for (const auto& [key, output] : outputs_) {
        if (!Removed(*output)) return output;
    }
    return nullptr;
}

template <class Predicate>
bool DevicePorts::WaitPrecisely(std::unique_lock<std::mutex>& lock, Clock::time_point due,
                                Predicate taken) {
    constexpr auto kSleepMargin = std::chrono::milliseconds(2);
    for (;;) {
        if (taken()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= due) return false;
        if (due - now > kSleepMargin) {
            changed_.wait_until(lock, due - kSleepMargin);
        } else {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
}

void DevicePorts::RunOutputLink() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const std::shared_ptr<Output> output = CurrentOutput();
        if (!output || output->pending.empty()) {
            changed_.wait(lock);
            continue;
        }
        MIDIHDR* header = output->pending.front();
        const std::uint64_t length = header->dwBufferLength;
        const Clock::time_point start = std::max(Clock::now(), outputFreeAt_);
        Clock::time_point leaves = start + LinkTime(length);
        const bool unplugs = unplugAt_ && counts_.hostToDevice + length > *unplugAt_;
        if (unplugs) leaves = start + LinkTime(*unplugAt_ - counts_.hostToDevice);
        // A reset or an unplug takes the header away meanwhile.
        const bool taken = WaitPrecisely(lock, leaves, [&] {
            return stop_ || output->pending.empty() || output->pending.front() != header;
        });
        if (taken) continue;
        outputFreeAt_ = leaves;
        if (unplugs) {
            counts_.hostToDevice = *unplugAt_;
            unplugAt_.reset();
            const std::function<void()> unplug = std::move(unplug_);
            lock.unlock();
            if (unplug) unplug();
            lock.lock();
            continue;
        }
        counts_.hostToDevice += length;
        std::vector<std::uint8_t> bytes(header->lpData, header->lpData + length);
        ReturnOutputHeader(output, header);
        HostMessageHandler handler = handler_;
        handlerRunning_ = true;
        lock.unlock();
        if (handler) handler(bytes);
        if (onHostMessage_) onHostMessage_(bytes);
        lock.lock();
        handlerRunning_ = false;
        changed_.notify_all();
    }
}

void DevicePorts::RunInputLink() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (toHost_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point arrives = toHost_.front().arrives;
        // Unplugging empties the queue meanwhile.
        if (WaitPrecisely(lock, arrives, [&] { return stop_ || toHost_.empty(); })) continue;
        std::vector<std::uint8_t> bytes = std::move(toHost_.front().bytes);
        toHost_.pop_front();
        Deliver(lock, bytes);
    }
}

void DevicePorts::Deliver(std::unique_lock<std::mutex>& lock,
                          const std::vector<std::uint8_t>& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size() && !stop_) {
        std::shared_ptr<Input> input = CurrentInput();
        // Nobody listening: the bytes are lost, as on a real cable.
        if (!input || !input->started) return;
        if (bytes[0] != 0xF0 && bytes.size() <= 3) {
            DWORD packed = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i) packed |= DWORD{bytes[i]} << (8 * i);
            counts_.deviceToHost += bytes.size();
            PostInput(*input, MIM_DATA, packed, 0);
            return;
        }
        if (input->buffers.empty()) {
            const bool gotOne = changed_.wait_for(lock, kBufferWait, [&] {
                return stop_ || input != CurrentInput() || !input->started ||
                       !input->buffers.empty();
            });
            if (!gotOne) return;
            continue;
        }
        MIDIHDR* header = input->buffers.front();
        if (offset == 0 && LongErrorDue()) {
            // The start of a message that broke off, in the buffer in use.
            constexpr std::uint8_t kBroken[] = {0xF0, 0x7D, 0x01, 0x02};
            const std::size_t count = std::min<std::size_t>(sizeof kBroken, header->dwBufferLength);
            std::memcpy(header->lpData, kBroken, count);
            header->dwBytesRecorded = static_cast<DWORD>(count);
            longErrorAt_.reset();
            ReturnInputBuffer(input, header, MIM_LONGERROR);
            continue;
        }
        const std::size_t room = header->dwBufferLength - header->dwBytesRecorded;
        const std::size_t count = std::min(room, bytes.size() - offset);
        std::memcpy(header->lpData + header->dwBytesRecorded, bytes.data() + offset, count);
        header->dwBytesRecorded += static_cast<DWORD>(count);
        offset += count;
        counts_.deviceToHost += count;
        // A full buffer goes back at once; the last piece at the message's end.
        if (header->dwBytesRecorded == header->dwBufferLength || offset == bytes.size()) {
            ReturnInputBuffer(input, header);
        }
    }
    if (offset == bytes.size()) ++messagesToHost_;
}

bool DevicePorts::LongErrorDue() const {
    return longErrorAt_ && messagesToHost_ == *longErrorAt_;
}

void DevicePorts::RunLateWrites() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (late_.empty()) {
            changed_.wait(lock);
            continue;
        }
        if (Clock::now() < late_.front().due) {
            changed_.wait_until(lock, late_.front().due);
            continue;
        }
        const Late late = late_.front();
        late_.pop_front();
        // What a driver does once it is done with a header: whatever the
        // program has done with that memory meanwhile.
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        lateWrites_.push_back({late.header, counter.QuadPart});
        late.header->dwBytesRecorded = late.header->dwBufferLength;
        late.header->dwFlags = (late.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        PostOutput(*late.output, MOM_DONE, reinterpret_cast<DWORD_PTR>(late.header));
    }
}

}  // namespace kivu_test_device
