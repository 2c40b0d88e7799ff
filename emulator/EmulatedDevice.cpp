/*
 * Carries each host message through the device model and turns the outcome into sends, detaches
 * and attaches at the right time. A message enters at OnHostMessage, which either claims the
 * device and runs Process on the calling thread or queues it for the worker loop in Run. Process
 * puts whatever must happen later into schedule_, and Execute performs it when due. working_ marks
 * that one thread is carrying something out, so messages and scheduled steps run one at a time.
 * The model, bus and queue mutexes are taken one after another here, not nested.
 */
#include "emulator/EmulatedDevice.h"

#include <utility>

#include "emulator/MessageStep.h"

namespace updater::emulator {

EmulatedDevice::EmulatedDevice(midi::VirtualBusDeviceSide& bus, std::string portName)
    : EmulatedDevice(bus, portName, portName) {}

EmulatedDevice::EmulatedDevice(midi::VirtualBusDeviceSide& bus, std::string inName,
                               std::string outName)
    : bus_(bus),
      inName_(std::move(inName)),
      outName_(std::move(outName)),
      worker_([this] { Run(); }) {}

// The worker is joined before the ports go, so no scheduled attach can plug the device in again
// afterwards. Steps still queued or scheduled at that point are not carried out.
EmulatedDevice::~EmulatedDevice() {
    {
        // Set under the mutex so that the worker cannot check stop_, miss the change and then wait
        // for a wake that has already passed.
        std::lock_guard lock(queueMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    DetachFromBus(PlugReason::owner);
}

bool EmulatedDevice::Attach() {
    std::lock_guard lock(busMutex_);
    if (handle_ != 0) {
        return false;
    }
    // Runs with busMutex_ held, so an observer that calls Attach, Detach or SendRaw on this device
    // from here would block on its own thread. It is also called when the bus then refuses the
    // attach.
    if (plugObserver_) plugObserver_(PlugReason::owner);
    handle_ = bus_.Attach(inName_, outName_,
                          [this](std::span<const std::uint8_t> bytes) { OnHostMessage(bytes); });
    attached_ = handle_ != 0;
    return handle_ != 0;
}

// Cancels at two levels: steps still in schedule_ are erased, and a step the worker has already
// taken out is voided by the new generation. Scheduled sends stay, but SendRaw finds handle_ at 0
// and sends nothing.
void EmulatedDevice::Detach() {
    {
        std::lock_guard lock(queueMutex_);
        std::erase_if(schedule_,
                      [](const auto& entry) { return entry.second.type != Scheduled::Type::send; });
        restartPending_ = false;
    }
    {
        std::lock_guard lock(busMutex_);
        // A come-back scheduled under generation 0 now meets 1 in AttachToBus and leaves the
        // device unplugged.
        ++plugGeneration_;
    }
    DetachFromBus(PlugReason::owner);
    wake_.notify_all();
    // Erasing entries may have emptied the schedule, which is one of the things WaitUntilIdle
    // waits for.
    idle_.notify_all();
}

void EmulatedDevice::AttachToBus(std::uint64_t plugGeneration, PlugReason reason) {
    std::lock_guard lock(busMutex_);
    // Checked under the same lock as the attach. An owner's Detach either raises the generation
    // first, and this returns, or comes after and unplugs what was attached here.
    if (handle_ != 0 || plugGeneration != plugGeneration_) {
        return;
    }
    if (plugObserver_) plugObserver_(reason);
    handle_ = bus_.Attach(inName_, outName_,
                          [this](std::span<const std::uint8_t> bytes) { OnHostMessage(bytes); });
    attached_ = handle_ != 0;
}

// Does nothing when the device is already off the bus, so callers need not check first and the
// observer sees no second detach.
void EmulatedDevice::DetachFromBus(PlugReason reason) {
    std::lock_guard lock(busMutex_);
    if (handle_ == 0) {
        return;
    }
    if (plugObserver_) plugObserver_(reason);
    bus_.Detach(handle_);
    handle_ = 0;
    attached_ = false;
}

std::uint64_t EmulatedDevice::PlugGeneration() {
    return plugGeneration_.load();
}

// Like the other settings, this takes modelMutex_, which Process holds while a message passes
// through the model. A change therefore falls between two messages, not in the middle of one.
bool EmulatedDevice::SetIdentity(const DeviceIdentity& identity) {
    std::lock_guard lock(modelMutex_);
    return model_.SetIdentity(identity);
}

bool EmulatedDevice::SetVersionBytes(const VersionBytes& version) {
    std::lock_guard lock(modelMutex_);
    return model_.SetVersionBytes(version);
}

bool EmulatedDevice::SetBootTag(const BootTag& bootTag) {
    std::lock_guard lock(modelMutex_);
    return model_.SetBootTag(bootTag);
}

void EmulatedDevice::SetVersionPolicy(VersionPolicy policy, std::uint32_t installedVersion) {
    std::lock_guard lock(modelMutex_);
    model_.SetVersionPolicy(policy, installedVersion);
}

void EmulatedDevice::SetBatteryLow(bool low) {
    std::lock_guard lock(modelMutex_);
    model_.SetBatteryLow(low);
}

void EmulatedDevice::SetFlashTiming(FlashTiming timing) {
    std::lock_guard lock(modelMutex_);
    model_.SetFlashTiming(timing);
}

void EmulatedDevice::SetFlashSize(std::size_t bytes) {
    std::lock_guard lock(modelMutex_);
    model_.Flash().Resize(bytes);
}

void EmulatedDevice::SetMode(DeviceMode mode) {
    std::lock_guard lock(modelMutex_);
    model_.SetMode(mode);
}

void EmulatedDevice::SetRestartTiming(RestartTiming timing) {
    std::lock_guard lock(modelMutex_);
    restartTiming_ = timing;
}

DeviceMode EmulatedDevice::Mode() const {
    std::lock_guard lock(modelMutex_);
    return model_.Mode();
}

std::uint32_t EmulatedDevice::InstalledVersion() const {
    std::lock_guard lock(modelMutex_);
    return model_.InstalledVersion();
}

void EmulatedDevice::SetPlugObserver(std::function<void(PlugReason)> observer) {
    std::lock_guard lock(busMutex_);
    plugObserver_ = std::move(observer);
}

// While a fault is planned, TryClaimForHere declines, so messages go through the worker instead of
// the bus's thread.
void EmulatedDevice::AddFault(const Fault& fault) {
    std::lock_guard lock(modelMutex_);
    faults_.Add(fault);
}

void EmulatedDevice::ClearFaults() {
    std::lock_guard lock(modelMutex_);
    faults_.Clear();
}

bool EmulatedDevice::SendIdentityRequest() {
    // Sent on channel 0x7F: the device does not know the host's channel.
    return SendRaw(BuildDeviceIdentityRequest(0x7F));
}

bool EmulatedDevice::SendMakerCommand(std::uint8_t code, std::span<const std::uint8_t> payload) {
    // Bytes from 0x80 up cannot stand inside a SysEx message, so the code and the whole payload
    // are checked before anything is built.
    const bool sevenBit =
        code < 0x80 && std::all_of(payload.begin(), payload.end(), [](auto b) { return b < 0x80; });
    if (!sevenBit) {
        return false;
    }
    std::uint8_t deviceIdByte;
    {
        // The byte is copied out and the lock released before SendRaw takes busMutex_, which keeps
        // the two locks apart.
        std::lock_guard lock(modelMutex_);
        deviceIdByte = model_.Identity()[0];
    }
    return SendRaw(BuildMakerCommand(deviceIdByte, code, payload));
}

bool EmulatedDevice::SendReadBackData(std::span<const std::uint8_t> data) {
    std::uint8_t deviceIdByte;
    {
        std::lock_guard lock(modelMutex_);
        deviceIdByte = model_.Identity()[0];
    }
    const std::optional<Bytes> message = BuildReadBackData(deviceIdByte, data);
    return message && SendRaw(*message);
}

bool EmulatedDevice::SendRaw(std::span<const std::uint8_t> bytes) {
    // Held across the send so that handle_ cannot be detached between the check and the call.
    std::lock_guard lock(busMutex_);
    return handle_ != 0 && bus_.SendToHost(handle_, bytes);
}

std::optional<std::vector<std::uint8_t>> EmulatedDevice::ReadFlash(std::uint32_t address,
                                                                   std::size_t length) const {
    std::lock_guard lock(modelMutex_);
    return model_.Flash().Read(address, length);
}

void EmulatedDevice::FillFlash(std::uint8_t value) {
    std::lock_guard lock(modelMutex_);
    model_.Flash().Fill(value);
}

bool EmulatedDevice::PresetFlash(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::lock_guard lock(modelMutex_);
    return model_.Flash().Preset(address, data) == FlashResult::ok;
}

bool EmulatedDevice::WaitUntilIdle(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(queueMutex_);
    // working_ covers a message or step already taken from its queue but not finished. Restart
    // steps schedule their successor while it is still set, so the gap between two steps does not
    // look idle.
    return idle_.wait_for(lock, timeout,
                          [&] { return inbox_.empty() && schedule_.empty() && !working_; });
}

// Succeeds only with nothing queued, scheduled or in progress, so a message handled on the calling
// thread cannot overtake an earlier one. On success the caller must clear working_ itself.
bool EmulatedDevice::TryClaimForHere() {
    {
        std::lock_guard lock(modelMutex_);
        if (!faults_.Empty()) return false;
    }
    std::lock_guard lock(queueMutex_);
    if (working_ || !inbox_.empty() || !schedule_.empty()) return false;
    working_ = true;  // keeps the worker off until this message is carried out
    return true;
}

void EmulatedDevice::OnHostMessage(std::span<const std::uint8_t> bytes) {
    // Taken before any lock, so time spent waiting for the model does not shift the logged
    // arrival.
    const Clock::time_point arrived = Clock::now();
    if (TryClaimForHere()) {
        log_.Add(bytes, arrived);
        Process(Bytes(bytes.begin(), bytes.end()), true);
        bool workerNeeded = false;
        {
            std::lock_guard lock(queueMutex_);
            working_ = false;
            // A wake sent while working_ was set only made the worker wait again, so work added
            // meanwhile needs a new one.
            workerNeeded = !inbox_.empty() || !schedule_.empty();
        }
        // The worker is woken only when there is work for it: a wake for
        // nothing would cost a hand-off on every message.
        if (workerNeeded) wake_.notify_one();
        idle_.notify_all();
        return;
    }
    {
        // Logged and queued in one step: whoever sees it in the log and then
        // waits for the device to be idle also waits for its answer, and an
        // answer that ends a run never comes before the log has the message.
        std::lock_guard lock(queueMutex_);
        log_.Add(bytes, arrived);
        inbox_.emplace_back(bytes.begin(), bytes.end());
    }
    wake_.notify_one();
}

// Scheduled steps that are due go before queued messages. The mutex is released while either is
// carried out, so new messages can still be queued and steps scheduled.
void EmulatedDevice::Run() {
    std::unique_lock lock(queueMutex_);
    while (!stop_) {
        if (working_) {  // a message carried out on the bus's thread
            wake_.wait(lock);
            continue;
        }
        // The multimap is ordered by time, so looking at the first entry is enough.
        const bool due = !schedule_.empty() && schedule_.begin()->first <= Clock::now();
        if (due) {
            // Moved out before the entry is erased, because Execute runs unlocked and may change
            // schedule_ itself.
            const Scheduled action = std::move(schedule_.begin()->second);
            schedule_.erase(schedule_.begin());
            working_ = true;
            lock.unlock();
            Execute(action);
            lock.lock();
        } else if (!inbox_.empty()) {
            Bytes message = std::move(inbox_.front());
            inbox_.pop_front();
            working_ = true;
            lock.unlock();
            Process(std::move(message), false);
            lock.lock();
        } else {
            idle_.notify_all();
            if (schedule_.empty()) {
                wake_.wait(lock);
            } else {
                // A copy: the entry may go while the worker waits.
                const Clock::time_point next = schedule_.begin()->first;
                // A new message or an earlier entry also ends this wait; the loop then looks at
                // everything afresh.
                wake_.wait_until(lock, next);
            }
            continue;
        }
        working_ = false;
        if (inbox_.empty() && schedule_.empty()) {
            idle_.notify_all();
        }
    }
}

void EmulatedDevice::Process(Bytes message, bool onBusThread) {
    MessageStep step;
    RestartTiming restart;
    {
        std::lock_guard lock(modelMutex_);
        // Started after the lock is held, so waiting for the mutex does not count as model time.
        const Clock::time_point began = Clock::now();
        step = CarryOut(model_, faults_, std::move(message));
        modelTime_.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count());
        restart = restartTiming_;
    }

    if (step.dropped) {
        return;
    }
    if (step.detach) {
        DetachFromBus(PlugReason::fault);
        // Without a come-back time the device stays away until the owner calls Attach.
        if (step.comeBackAfter) {
            Schedule(Clock::now() + *step.comeBackAfter,
                     {Scheduled::Type::attach, {}, false, PlugGeneration()});
        }
        return;
    }

    const Clock::time_point now = Clock::now();
    // All share one time, and equal times keep their order in schedule_, so they leave in the
    // order listed.
    for (Bytes& interjection : step.interjections) {
        Schedule(now, {Scheduled::Type::send, std::move(interjection), false, PlugGeneration()});
    }
    const bool interjected = !step.interjections.empty();
    const Clock::time_point replyAt = ReplyTime(step, Clock::now(), busyUntil_);

    bool restartAfterReply = false;
    if (step.restartRequested) {
        std::lock_guard lock(queueMutex_);
        // Only the first request starts a restart. Another one arriving before it is over still
        // gets its reply but schedules no second detach.
        restartAfterReply = !restartPending_;
        restartPending_ = true;
    }
    const std::uint64_t generation = PlugGeneration();
    // A reply goes out directly only if nothing must precede or follow it: interjections wait for
    // the worker and would be overtaken, and a restart has to be timed from the send by Execute.
    if (onBusThread && !interjected && !step.reply.empty() && !restartAfterReply &&
        replyAt <= Clock::now()) {
        SendFromBusThread(std::move(step.reply), generation);
    } else if (!step.reply.empty()) {
        Schedule(replyAt,
                 {Scheduled::Type::send, std::move(step.reply), restartAfterReply, generation});
    } else if (restartAfterReply) {
        // With no reply to send, the delay counts from when one would have left: replyAt at 10 ms
        // and a delay of 50 ms detach at 60 ms.
        Schedule(replyAt + restart.delay, {Scheduled::Type::detach, {}, true, generation});
    }
}

// Takes queueMutex_, so the caller must not hold it. The wake lets a worker sleeping towards a
// later entry notice an earlier one.
void EmulatedDevice::Schedule(Clock::time_point at, Scheduled action) {
    {
        std::lock_guard lock(queueMutex_);
        schedule_.emplace(at, std::move(action));
    }
    wake_.notify_one();
}

void EmulatedDevice::SendFromBusThread(Bytes reply, std::uint64_t plugGeneration) {
    // A Detach holding the bus calls waits for this thread's handler to end:
    // blocking here would never end.
    std::unique_lock lock(busMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        Schedule(Clock::now(), {Scheduled::Type::send, std::move(reply), false, plugGeneration});
        return;
    }
    // The ports may have gone since the message arrived; the reply is then lost.
    if (handle_ != 0) (void)bus_.SendToHost(handle_, reply);
}

void EmulatedDevice::Execute(const Scheduled& action) {
    // Read afresh for each step, so a timing set during a restart applies to the steps not yet
    // scheduled.
    const auto timing = [this] {
        std::lock_guard lock(modelMutex_);
        return restartTiming_;
    };
    switch (action.type) {
        case Scheduled::Type::send:
            SendRaw(action.bytes);
            if (action.restart) {
                // Scheduled whether or not the send got through. With a delay of 100 ms and a down
                // time of 500 ms, a reply sent at 0 gives a detach no earlier than 100 ms and an
                // attach no earlier than 600 ms.
                Schedule(Clock::now() + timing().delay,
                         {Scheduled::Type::detach, {}, true, action.plugGeneration});
            }
            break;
        case Scheduled::Type::detach:
            if (action.plugGeneration != PlugGeneration()) {
                std::lock_guard lock(queueMutex_);
                restartPending_ = false;  // the owner unplugged the device meanwhile
                break;
            }
            DetachFromBus(PlugReason::restart);
            {
                // The mode changes while the ports are away, so the first message after the attach
                // already meets update mode.
                std::lock_guard lock(modelMutex_);
                model_.CompleteRestart();
            }
            Schedule(Clock::now() + timing().downTime,
                     {Scheduled::Type::attach, {}, true, action.plugGeneration});
            break;
        case Scheduled::Type::attach:
            AttachToBus(action.plugGeneration,
                        action.restart ? PlugReason::restart : PlugReason::fault);
            // Cleared even when AttachToBus declined, or later restart requests would be ignored.
            // A fault's come-back leaves the flag alone.
            if (action.restart) {
                std::lock_guard lock(queueMutex_);
                restartPending_ = false;
            }
            break;
    }
}

}  // namespace updater::emulator
