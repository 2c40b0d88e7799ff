// Stands in for alsa-lib's raw MIDI calls (snd_rawmidi_*), linked into a
// test program of its own in their place: one kernel substream each way,
// with the kernel's buffer, its lost-input count and its blocking drain, and
// a device behind it that the test plays. No kernel and no card are needed,
// so the raw inputs and outputs run here exactly as they run on a card.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace updater::midi::alsa::testing {

// What the device behind the output takes of the bytes the kernel holds.
enum class OutputDevice {
    takesAll,       // everything, at once
    keepsLastByte,  // all but the last byte: the writer's wake-up comes, the buffer never empties
    takesNothing,   // stalled
};

// One at a time; it stands in from construction to destruction.
class RawMidiStandIn {
  public:
    // The kernel's drain gives up after 10 s; this one sooner, so that a
    // drain the code should not have made fails a test without stalling it.
    static constexpr std::chrono::milliseconds kDrainBound{3000};

    RawMidiStandIn();
    ~RawMidiStandIn();
    RawMidiStandIn(const RawMidiStandIn&) = delete;
    RawMidiStandIn& operator=(const RawMidiStandIn&) = delete;

    // The device's bytes reach the kernel's input buffer at once; what finds
    // no room there is lost and counted, as the kernel counts it.
    void Arrive(std::span<const std::uint8_t> bytes);
    // Until the reader has taken everything the input buffer holds.
    bool WaitUntilInputRead(std::chrono::milliseconds limit);

    void SetOutputDevice(OutputDevice device);
    // Until the output buffer has taken `count` bytes in all.
    bool WaitUntilWritten(std::size_t count, std::chrono::milliseconds limit);
    // Until the sender, past the wake-up, waits for the last byte to leave:
    // it asks the output's status, or drains, while the buffer holds bytes.
    bool WaitUntilSenderWaitsForTheLastByte(std::chrono::milliseconds limit);
    std::vector<std::uint8_t> TakenByDevice() const;
    std::size_t OutputHeld() const;

    // The card is removed: every open substream hangs up, and reads and
    // writes answer ENODEV.
    void Unplug();

    // Drains of the output, the close's included, that had to wait for the
    // device (one of an empty buffer returns at once).
    int BlockingDrains() const;

    // ---- for the stand-in's C functions
    struct Handle;
    static RawMidiStandIn& Current();
    Handle* Open(bool input, int& error);
    void Close(Handle& handle);
    int ReadyDescriptor(const Handle& handle) const;
    unsigned short Events(const Handle& handle) const;
    long Read(Handle& handle, std::span<std::uint8_t> into);
    long Write(Handle& handle, std::span<const std::uint8_t> bytes);
    int Drain(Handle& handle);
    int Drop(Handle& handle);
    // Buffer size and wake-up threshold, as the params set them.
    void Configure(Handle& handle, std::size_t bufferSize, std::size_t availMin);
    void Settings(const Handle& handle, std::size_t& bufferSize, std::size_t& availMin) const;
    // avail and xruns as the kernel reports them; reading resets xruns.
    int Status(Handle& handle, std::size_t& avail, std::size_t& xruns);

  private:
    unsigned short EventsLocked(const Handle& handle) const;
    void TakeLocked();
    int WaitForEmptyLocked(std::unique_lock<std::mutex>& lock);
    void SignalLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool unplugged_ = false;
    Handle* input_ = nullptr;
    Handle* output_ = nullptr;
    std::deque<std::uint8_t> inputHeld_;
    std::size_t inputBuffer_ = 4096;
    std::size_t xruns_ = 0;
    std::deque<std::uint8_t> outputHeld_;
    std::size_t outputBuffer_ = 4096;
    std::size_t availMin_ = 1;
    std::size_t written_ = 0;
    int lastByteWaits_ = 0;
    OutputDevice device_ = OutputDevice::takesAll;
    std::vector<std::uint8_t> taken_;
    int blockingDrains_ = 0;
};

}  // namespace updater::midi::alsa::testing
