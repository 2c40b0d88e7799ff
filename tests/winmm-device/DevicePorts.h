// The emulated device's ports as WinMM presents them: one input and one
// output device while the device is plugged in, none while it is away. It is
// the emulated device's "bus" (VirtualBusDeviceSide) on one side and the
// driver behind the exported midiIn*/midiOut* functions on the other.
//
// The cable: each direction carries `bytesPerSecond` (0: no limit), one
// message after the other. An output header is done once its last byte has
// left; a message to the host fills the buffers added at that moment, each
// handed back as MIM_LONGDATA when full or at the end of a SysEx message.
//
// Unplugging (the device detaching, for a restart or a fault) hands every
// buffer and pending send back as done, turns the open handles into handles
// of a removed device (every call but prepare, unprepare and close fails
// with MMSYSERR_NODRIVER) and tells the top-level windows.
//
// What a multi-client MIDI service does, on request: several handles on one
// port at once (output from each goes out, input goes to each); input in
// pieces of a few bytes, each in a buffer of its own; input dropped when no
// buffer is added rather than waited for; and a device that comes back
// whose ports are listed only a while after the device-change notice, with
// no second notice.
//
// Driver faults on request: a reset that keeps the pending sends and marks
// them done only after a delay (the header stays in the driver's queue
// until then; the close does not wait for it); an unprepare refused with
// MIDIERR_STILLPLAYING while the driver keeps the header a while longer and
// then writes into it (its flags say nothing of it: only the answer tells);
// one input buffer handed back with MIM_LONGERROR, holding the start of a
// broken message, before a given message to the host (which then goes into
// the next buffer added); and the callbacks of returned input buffers held
// back, so that the buffers stay away from the driver until released.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/virtual/VirtualBusDeviceSide.h"
#include "tests/winmm-device/CallbackThread.h"
#include "tests/winmm-device/LateWrite.h"

namespace kivu_test_device {

struct ByteCounts {
    std::uint64_t hostToDevice = 0;  // bytes that left through the output device
    std::uint64_t deviceToHost = 0;  // bytes that reached the input device's buffers
};

class DevicePorts final : public updater::midi::VirtualBusDeviceSide {
  public:
    // `onPlugChange` runs after each attach or detach but the first attach,
    // off the state's lock; `onHostMessage` sees each message the host sent
    // once the device has taken it.
    DevicePorts(std::function<void()> onPlugChange,
                std::function<void(const std::vector<std::uint8_t>&)> onHostMessage);
    ~DevicePorts() override;
    DevicePorts(const DevicePorts&) = delete;
    DevicePorts& operator=(const DevicePorts&) = delete;

    // The device's side.
    DeviceHandle Attach(const std::string& inName, const std::string& outName,
                        HostMessageHandler onHostMessage) override;
    void Detach(DeviceHandle device) override;
    bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) override;
    void SetLinkModel(updater::midi::LinkModel model) override;
    updater::midi::LinkModel GetLinkModel() const override;
    int SubscribeDeviceChange(DeviceChangeHandler) override { return 0; }
    void UnsubscribeDeviceChange(int) override {}

    // Unplugs the device (through `unplug`) at the moment the output has
    // carried `bytes` more bytes, in the middle of a message if it falls there.
    void UnplugAfterHostBytes(std::uint64_t bytes, std::function<void()> unplug);
    ByteCounts Counts() const;

    // Zero: a reset hands every pending send back at once, as WinMM's do.
    void HoldPastReset(std::chrono::milliseconds delay);
    // The next unprepare of any header is refused and the header kept for
    // `delay`, then written into and let go (zero: none).
    void HoldAtUnprepare(std::chrono::milliseconds delay);
    // The buffer in use when message `messages` (counted from 0) to the
    // host begins goes back broken, once.
    void LongErrorAfter(std::uint64_t messages);
    std::vector<LateWrite> LateWrites() const;

    // The service's ways, each off until asked for.
    void MultiClient(bool on);
    // Zero: each buffer takes as much as it holds, up to a message's end.
    void InputPieces(std::size_t bytes);
    // Otherwise input waits a while for a buffer before it is lost.
    void DropInputWhenDry(bool drop);
    // Off posts the held callbacks in order; so does a reset, stop, close
    // or unplug, before its own.
    void HoldInputCallbacks(bool hold);
    // Zero: the ports are listed as soon as the device is back.
    void RestartLatePorts(std::chrono::milliseconds delay);
    // How many buffers the open input handles have added and not got back.
    std::size_t QueuedInputBuffers() const;

    // The driver's side.
    UINT InputCount() const;
    UINT OutputCount() const;
    MMRESULT InputCaps(UINT_PTR id, MIDIINCAPSW* caps, UINT size) const;
    MMRESULT OutputCaps(UINT_PTR id, MIDIOUTCAPSW* caps, UINT size) const;

    MMRESULT InOpen(HMIDIIN* handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT InClose(HMIDIIN handle);
    MMRESULT InStart(HMIDIIN handle);
    MMRESULT InStop(HMIDIIN handle);
    MMRESULT InReset(HMIDIIN handle);
    MMRESULT InPrepare(HMIDIIN handle, MIDIHDR* header, UINT size);
    MMRESULT InUnprepare(HMIDIIN handle, MIDIHDR* header, UINT size);
    MMRESULT InAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT size);

    MMRESULT OutOpen(HMIDIOUT* handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
    MMRESULT OutClose(HMIDIOUT handle);
    MMRESULT OutReset(HMIDIOUT handle);
    MMRESULT OutPrepare(HMIDIOUT handle, MIDIHDR* header, UINT size);
    MMRESULT OutUnprepare(HMIDIOUT handle, MIDIHDR* header, UINT size);
    MMRESULT OutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size);

  private:
    using Clock = std::chrono::steady_clock;

    struct Opened {
        std::uint64_t generation = 0;  // the plug-in it was opened on
        DWORD_PTR callback = 0;        // a function, or 0 for none
        DWORD_PTR instance = 0;
    };
    struct Input : Opened {
        HMIDIIN handle = nullptr;
        bool started = false;
        Clock::time_point startedAt{};
        std::deque<MIDIHDR*> buffers;
    };
    struct Sending {
        MIDIHDR* header = nullptr;
        std::uint64_t order = 0;  // across every handle, as handed in
    };
    struct Output : Opened {
        HMIDIOUT handle = nullptr;
        std::deque<Sending> pending;
    };
    struct Late {
        std::shared_ptr<Output> output;  // told MOM_DONE; none for an unprepare held
        std::uintptr_t handle = 0;       // whose close waits for it
        MIDIHDR* header = nullptr;
        Clock::time_point due{};
    };
    struct HeldCallback {
        std::shared_ptr<Input> input;
        UINT message = 0;
        MIDIHDR* header = nullptr;
        DWORD_PTR sinceStart = 0;
    };
    struct ToHost {
        std::vector<std::uint8_t> bytes;
        Clock::time_point arrives;
    };

    // Callers hold mutex_.
    bool Removed(const Opened& opened) const;
    // Plugged in and past the late ports' delay.
    bool Listed() const;
    std::shared_ptr<Input> FindInput(HMIDIIN handle) const;
    std::shared_ptr<Output> FindOutput(HMIDIOUT handle) const;
    std::vector<std::shared_ptr<Input>> CurrentInputs() const;
    bool AnyCurrentOutput() const;
    // The current output whose front send was handed in first, if any.
    std::shared_ptr<Output> NextSender() const;
    std::chrono::nanoseconds LinkTime(std::uint64_t bytes) const;
    // Hands a header back as done; its callback is queued, or held when
    // `mayHold` and callbacks are held. Returns the callback's number (0
    // when there is none or it is held).
    std::uint64_t ReturnInputBuffer(const std::shared_ptr<Input>& input, MIDIHDR* header,
                                    UINT message = MIM_LONGDATA, bool mayHold = false);
    // Posts the held callbacks; the last one's number (0: none).
    std::uint64_t ReleaseHeldCallbacks();
    // WinMM's unprepare, refused while the driver keeps the header.
    MMRESULT Unprepare(std::uintptr_t handle, MIDIHDR* header, UINT size);
    bool KeepsHeaderOf(std::uintptr_t handle) const;
    std::uint64_t ReturnOutputHeader(const std::shared_ptr<Output>& output, MIDIHDR* header);
    std::uint64_t PostInput(const Input& input, UINT message, DWORD_PTR param1, DWORD_PTR param2);
    std::uint64_t PostOutput(const Output& output, UINT message, DWORD_PTR param1);
    void Unplug(std::unique_lock<std::mutex>& lock);

    // Waits until `due` or until `taken` holds (true then). The last
    // stretch is yielded away rather than slept: a timed wait overshoots by
    // up to a millisecond, which a long run of short messages adds up.
    template <class Predicate>
    bool WaitPrecisely(std::unique_lock<std::mutex>& lock, Clock::time_point due, Predicate taken);
    void RunOutputLink();
    void RunInputLink();
    void RunLateWrites();
    bool LongErrorDue() const;
    void Deliver(std::unique_lock<std::mutex>& lock, const std::vector<std::uint8_t>& bytes);
    // True when every byte went into the input's buffers.
    bool DeliverTo(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Input>& input,
                   const std::vector<std::uint8_t>& bytes);

    const std::function<void()> onPlugChange_;
    const std::function<void(const std::vector<std::uint8_t>&)> onHostMessage_;
    CallbackThread callbacks_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    bool present_ = false;
    bool attachedOnce_ = false;
    Clock::time_point listedFrom_{};
    std::chrono::milliseconds latePorts_{0};
    bool multiClient_ = false;
    DeviceHandle device_ = 0;
    DeviceHandle lastDevice_ = 0;
    std::uint64_t generation_ = 1;  // counts removals: handles of an older one are removed
    HostMessageHandler handler_;
    bool handlerRunning_ = false;
    std::map<std::uintptr_t, std::shared_ptr<Input>> inputs_;
    std::map<std::uintptr_t, std::shared_ptr<Output>> outputs_;
    std::uintptr_t nextHandle_ = 0x4B10;
    double bytesPerSecond_ = 0;
    Clock::time_point outputFreeAt_{};
    Clock::time_point inputFreeAt_{};
    std::deque<ToHost> toHost_;
    ByteCounts counts_;
    std::optional<std::uint64_t> unplugAt_;  // in counts_.hostToDevice
    std::function<void()> unplug_;
    std::uint64_t sendOrder_ = 0;
    std::chrono::milliseconds holdPastReset_{0};
    std::optional<std::chrono::milliseconds> holdAtUnprepare_;
    std::vector<Late> late_;  // held past a reset or at an unprepare
    std::vector<LateWrite> lateWrites_;
    std::size_t pieceBytes_ = 0;
    bool dropWhenDry_ = false;
    bool holdCallbacks_ = false;
    std::deque<HeldCallback> heldCallbacks_;
    std::optional<std::uint64_t> longErrorAt_;  // in messagesToHost_
    std::uint64_t messagesToHost_ = 0;
    bool stop_ = false;
    std::thread outputLink_;
    std::thread inputLink_;
    std::thread lateWriter_;
};

}  // namespace kivu_test_device
