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

}  // namespace

// The threads start in the body, when every member exists, since they use the lock and the queues
// at once.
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
        // Set under the lock, so a link thread cannot miss it between testing stop_ and going to
        // sleep.
        stop_ = true;
    }
    changed_.notify_all();
    // The threads use members of this object, so all three must have ended before any member is
    // destroyed.
    outputLink_.join();
    inputLink_.join();
    lateWriter_.join();
}

// Both port names are ignored. One device can be attached at a time; a second attach gets 0, which
// is no valid device since numbering starts at 1.
DevicePorts::DeviceHandle DevicePorts::Attach(const std::string&, const std::string&,
                                              HostMessageHandler onHostMessage) {
    bool tell = false;
    DeviceHandle device = 0;
    {
        std::lock_guard lock(mutex_);
        if (present_) return 0;
        present_ = true;
        handler_ = std::move(onHostMessage);
        // A new number for each attach makes Detach and SendToHost refuse a handle left over from
        // before a replug.
        device_ = device = ++lastDevice_;
        tell = attachedOnce_;
        // Back from a restart or a replug: told at once, listed later.
        listedFrom_ = Clock::now() + (attachedOnce_ ? latePorts_ : std::chrono::milliseconds(0));
        attachedOnce_ = true;
    }
    changed_.notify_all();
    // Called without the lock, because the listener may ask for the port count, which takes
    // mutex_.
    if (tell) onPlugChange_();
    return device;
}

void DevicePorts::Detach(DeviceHandle device) {
    {
        std::unique_lock lock(mutex_);
        if (!present_ || device != device_) return;
        // Comes before the wait: it clears the handler, so the output link cannot begin another
        // call to it while this thread waits.
        Unplug(lock);
        // The host's message being handed over finishes first, unless the
        // device detaches from within it.
        if (std::this_thread::get_id() != outputLink_.get_id()) {
            // The wait lets go of mutex_, which the output link needs to clear handlerRunning_.
            // Within the handler itself that flag could not clear until this call returned.
            changed_.wait(lock, [&] { return !handlerRunning_; });
        }
    }
    changed_.notify_all();
    onPlugChange_();
}

// The lock parameter is not used; it makes callers show that they hold mutex_. Handles stay in the
// maps so that the program can still unprepare and close them.
void DevicePorts::Unplug(std::unique_lock<std::mutex>&) {
    present_ = false;
    device_ = 0;
    handler_ = nullptr;
    // Marks every open handle as removed in one step: one opened at generation 1 no longer matches
    // 2, even after the device is back.
    ++generation_;
    toHost_.clear();
    // A removed device keeps nothing of the program's.
    ReleaseHeldCallbacks();
    for (auto& [key, input] : inputs_) {
        input->started = false;
        while (!input->buffers.empty()) ReturnInputBuffer(input, input->buffers.front());
    }
    for (auto& [key, output] : outputs_) {
        while (!output->pending.empty()) ReturnOutputHeader(output, output->pending.front().header);
    }
}

bool DevicePorts::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!present_ || device != device_ || bytes.empty()) return false;
        // A message starts when the cable is free, not before. At 3125 bytes a second, two sends
        // of 1000 bytes made together arrive after 320 ms and 640 ms.
        const Clock::time_point start = std::max(Clock::now(), inputFreeAt_);
        inputFreeAt_ = start + LinkTime(bytes.size());
        toHost_.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), inputFreeAt_});
    }
    changed_.notify_all();
    return true;
}

void DevicePorts::SetLinkModel(updater::midi::LinkModel model) {
    std::lock_guard lock(mutex_);
    // A negative rate is stored as 0, no limit. Messages already on their way to the host keep the
    // arrival time they were given.
    bytesPerSecond_ = model.bytesPerSecond > 0 ? model.bytesPerSecond : 0;
}

updater::midi::LinkModel DevicePorts::GetLinkModel() const {
    std::lock_guard lock(mutex_);
    return {bytesPerSecond_, std::chrono::microseconds(0)};
}

void DevicePorts::UnplugAfterHostBytes(std::uint64_t bytes, std::function<void()> unplug) {
    std::lock_guard lock(mutex_);
    // Turned into an absolute count: with 100 bytes already carried, asking for 50 more sets the
    // mark at 150.
    unplugAt_ = counts_.hostToDevice + bytes;
    unplug_ = std::move(unplug);
}

void DevicePorts::HoldPastReset(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    holdPastReset_ = delay;
}

void DevicePorts::HoldAtUnprepare(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Cleared first, so a zero delay cancels a hold that was asked for but not yet used.
    holdAtUnprepare_.reset();
    if (delay.count() > 0) holdAtUnprepare_ = delay;
}

void DevicePorts::MultiClient(bool on) {
    std::lock_guard lock(mutex_);
    multiClient_ = on;
}

void DevicePorts::InputPieces(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    pieceBytes_ = bytes;
}

void DevicePorts::DropInputWhenDry(bool drop) {
    std::lock_guard lock(mutex_);
    dropWhenDry_ = drop;
}

void DevicePorts::HoldInputCallbacks(bool hold) {
    std::uint64_t released = 0;
    {
        std::lock_guard lock(mutex_);
        holdCallbacks_ = hold;
        if (!hold) released = ReleaseHeldCallbacks();
    }
    // Turning the hold on leaves `released` at 0 and does not wait; turning it off returns after
    // the released callbacks have run, unless called from one.
    callbacks_.WaitDelivered(released);
}

void DevicePorts::RestartLatePorts(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    latePorts_ = delay;
}

std::size_t DevicePorts::QueuedInputBuffers() const {
    std::lock_guard lock(mutex_);
    std::size_t queued = 0;
    for (const auto& input : CurrentInputs()) queued += input->buffers.size();
    return queued;
}

void DevicePorts::LongErrorAfter(std::uint64_t messages) {
    std::lock_guard lock(mutex_);
    // Counted from the messages so far: after three, an argument of 0 marks number 3, the next
    // one.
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

// Three bytes at 3125 a second take 960,000 ns. A rate of 0 gives no time at all, so messages pass
// as fast as the threads run.
std::chrono::nanoseconds DevicePorts::LinkTime(std::uint64_t bytes) const {
    if (bytesPerSecond_ <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / bytesPerSecond_));
}

UINT DevicePorts::InputCount() const {
    std::lock_guard lock(mutex_);
    return Listed() ? 1 : 0;
}

UINT DevicePorts::OutputCount() const {
    // InputCount takes the lock; taking it here as well would lock a non-recursive mutex twice.
    return InputCount();
}

MMRESULT DevicePorts::InputCaps(UINT_PTR id, MIDIINCAPSW* caps, UINT size) const {
    if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
    // With one port listed only id 0 passes, with none not even that. The id is unsigned, so -1
    // arrives as a huge number and is refused.
    if (id >= InputCount()) return MMSYSERR_BADDEVICEID;
    *caps = MIDIINCAPSW{};
    caps->wMid = kUnregisteredId;
    caps->wPid = kUnregisteredId;
    caps->vDriverVersion = 0x0100;
    // At most MAXPNAMELEN - 1 characters are copied into the zeroed structure, so the name keeps
    // its ending zero.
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

bool DevicePorts::Listed() const {
    return present_ && Clock::now() >= listedFrom_;
}

// The posted call captures copies of the handle, function and instance, so it can run after the
// handle's record is gone. Posting under the lock puts callbacks in the order of the state changes
// behind them.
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

// The header leaves the queue and is marked done before its callback is posted, so the callback
// may add the same buffer again at once.
std::uint64_t DevicePorts::ReturnInputBuffer(const std::shared_ptr<Input>& input,
                                             MIDIHDR* header, UINT message, bool mayHold) {
    const auto found = std::find(input->buffers.begin(), input->buffers.end(), header);
    if (found != input->buffers.end()) input->buffers.erase(found);
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    const auto sinceStart = static_cast<DWORD_PTR>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - input->startedAt)
            .count());
    // The buffer is already out of the queue and marked done; what is held is the news of it. The
    // time is stored too, so a late callback still reports when the buffer was returned.
    if (mayHold && holdCallbacks_) {
        heldCallbacks_.push_back({input, message, header, sinceStart});
        return 0;
    }
    return PostInput(*input, message, reinterpret_cast<DWORD_PTR>(header), sinceStart);
}

std::uint64_t DevicePorts::ReleaseHeldCallbacks() {
    std::uint64_t last = 0;
    for (const HeldCallback& held : heldCallbacks_) {
        // An input without a callback gives 0, and the maximum keeps that from hiding the number
        // of an earlier call that must be waited for.
        last = std::max(last, PostInput(*held.input, held.message,
                                        reinterpret_cast<DWORD_PTR>(held.header), held.sinceStart));
    }
    heldCallbacks_.clear();
    return last;
}

std::uint64_t DevicePorts::ReturnOutputHeader(const std::shared_ptr<Output>& output,
                                              MIDIHDR* header) {
    // Searched for by header, and a header that is no longer pending is still marked done and
    // reported.
    const auto found =
        std::find_if(output->pending.begin(), output->pending.end(),
                     [&](const Sending& sending) { return sending.header == header; });
    if (found != output->pending.end()) output->pending.erase(found);
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    return PostOutput(*output, MOM_DONE, reinterpret_cast<DWORD_PTR>(header));
}

std::vector<std::shared_ptr<DevicePorts::Input>> DevicePorts::CurrentInputs() const {
    std::vector<std::shared_ptr<Input>> current;
    for (const auto& [key, input] : inputs_) {
        if (!Removed(*input)) current.push_back(input);
    }
    return current;
}

bool DevicePorts::AnyCurrentOutput() const {
    return std::any_of(outputs_.begin(), outputs_.end(),
                       [&](const auto& entry) { return !Removed(*entry.second); });
}

std::shared_ptr<DevicePorts::Output> DevicePorts::NextSender() const {
    std::shared_ptr<Output> next;
    for (const auto& [key, output] : outputs_) {
        if (Removed(*output) || output->pending.empty()) continue;
        // Each queue is in order already, so comparing the front entries finds the oldest send of
        // all.
        if (!next || output->pending.front().order < next->pending.front().order) next = output;
    }
    return next;
}

template <class Predicate>
bool DevicePorts::WaitPrecisely(std::unique_lock<std::mutex>& lock, Clock::time_point due,
                                Predicate taken) {
    constexpr auto kSleepMargin = std::chrono::milliseconds(2);
    for (;;) {
        // Tested before the time, so a header taken away just as it falls due counts as taken, not
        // as sent.
        if (taken()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= due) return false;
        if (due - now > kSleepMargin) {
            // For a message due in 10 ms this sleeps about 8 ms and yields through the rest. Any
            // change wakes it early, and the loop tests `taken` again.
            changed_.wait_until(lock, due - kSleepMargin);
        } else {
            // Let go while yielding, or no other thread could reset or unplug during the last
            // stretch.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
}

// Carries one message at a time for all outputs together. The header stays at the front of its
// queue while its bytes are timed, so that a reset or an unplug can take it back.
void DevicePorts::RunOutputLink() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const std::shared_ptr<Output> output = NextSender();
        if (!output) {
            // Needs no predicate: the lock is held from the test to the wait, and after any wakeup
            // the loop looks at stop_ and the queues again.
            changed_.wait(lock);
            continue;
        }
        MIDIHDR* header = output->pending.front().header;
        const std::uint64_t length = header->dwBufferLength;
        const Clock::time_point start = std::max(Clock::now(), outputFreeAt_);
        Clock::time_point leaves = start + LinkTime(length);
        // With the mark at 150 and 100 bytes carried, a message of 50 goes out whole. One of 80 is
        // cut after 50 bytes, and `leaves` then covers just those.
        const bool unplugs = unplugAt_ && counts_.hostToDevice + length > *unplugAt_;
        if (unplugs) leaves = start + LinkTime(*unplugAt_ - counts_.hostToDevice);
        // A reset or an unplug takes the header away meanwhile.
        const bool taken = WaitPrecisely(lock, leaves, [&] {
            return stop_ || output->pending.empty() || output->pending.front().header != header;
        });
        // A message taken back costs no cable time: outputFreeAt_ and the counts stay as they
        // were.
        if (taken) continue;
        outputFreeAt_ = leaves;
        if (unplugs) {
            // The bytes before the cut count as carried, but the broken message reaches neither
            // handler. Its header stays pending for Unplug to hand back.
            counts_.hostToDevice = *unplugAt_;
            unplugAt_.reset();
            // Moved out so that it runs once, and called without the lock because Detach takes
            // mutex_.
            const std::function<void()> unplug = std::move(unplug_);
            lock.unlock();
            if (unplug) unplug();
            lock.lock();
            continue;
        }
        counts_.hostToDevice += length;
        // Copied before the header is handed back: from then on the program may reuse or free the
        // data.
        std::vector<std::uint8_t> bytes(header->lpData, header->lpData + length);
        ReturnOutputHeader(output, header);
        // A copy, since an unplug during the call clears handler_. The flag beside it makes Detach
        // wait for this call, so the device can rely on its handler being finished afterwards.
        HostMessageHandler handler = handler_;
        handlerRunning_ = true;
        lock.unlock();
        if (handler) handler(bytes);
        if (onHostMessage_) onHostMessage_(bytes);
        lock.lock();
        handlerRunning_ = false;
        // Wakes a Detach that waits for the handler to finish.
        changed_.notify_all();
    }
}

// Plays the device's messages to the host in sending order, each at the arrival time SendToHost
// worked out.
void DevicePorts::RunInputLink() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (toHost_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Copied because the wait gives up the lock, and an unplug may then destroy the queue
        // entry.
        const Clock::time_point arrives = toHost_.front().arrives;
        // Unplugging empties the queue meanwhile.
        if (WaitPrecisely(lock, arrives, [&] { return stop_ || toHost_.empty(); })) continue;
        // Taken out of the queue before delivery, so an unplug that clears the queue meanwhile
        // leaves these bytes intact.
        std::vector<std::uint8_t> bytes = std::move(toHost_.front().bytes);
        toHost_.pop_front();
        Deliver(lock, bytes);
    }
}

}  // namespace kivu_test_device
