// An open WinMM input: several buffers stay added with the driver, so that
// input arriving while one of them is away being handed back still finds
// room. A multi-client service drops input that finds no buffer added, and may
// hand a message back in pieces, each in a buffer of its own.
//
// The driver's callback only posts each returned buffer to the connection's
// own thread. That thread copies the bytes out, adds the buffer back at once,
// and only then joins the bytes into whole messages for the sink.
//
// Open order: open, reset, prepare and add each buffer, start. Close order:
// stop, reset, unprepare each buffer, close. A buffer whose unprepare the
// driver refuses while it still holds it is asked again for a bounded time;
// after that, it, the buffers not yet freed and the callback's mailbox are
// left to the driver rather than freed, and the device is not closed.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/MidiBackend.h"
#include "midi/SysExAssembler.h"
#include "midi/winmm/InputMailbox.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

class WinmmInputConnection final : public InputConnection {
  public:
    static constexpr std::size_t kBuffers = 16;
    static constexpr std::size_t kBufferSize = 4096;
    // The longest message finds room even while one buffer is away.
    static_assert((kBuffers - 1) * kBufferSize >= kLongestMessage);
    static_assert(kBuffers <= InputMailbox::kCapacity);

    // Null when the device cannot be opened and started; `why` says why.
    // `heldWait` bounds how long the close waits for a buffer the driver
    // still holds.
    static std::unique_ptr<WinmmInputConnection> Open(const WinmmLibrary& winmm, int index,
                                                      InputSink& sink,
                                                      std::chrono::milliseconds heldWait,
                                                      OpenRefusal& why);
    ~WinmmInputConnection() override;
    WinmmInputConnection(const WinmmInputConnection&) = delete;
    WinmmInputConnection& operator=(const WinmmInputConnection&) = delete;

  private:
    // Passes everything on and counts the drops, so that a broken buffer
    // that cut no message under way still counts as one message lost.
    class CountingSink final : public InputSink {
      public:
        explicit CountingSink(InputSink& sink) : sink(sink) {}
        void OnMessage(std::span<const std::uint8_t> message) override { sink.OnMessage(message); }
        void OnDropped() override {
            ++drops;
            sink.OnDropped();
        }
        unsigned drops = 0;

      private:
        InputSink& sink;
    };

    // A header and its bytes in one block, so a buffer left to the driver
    // is one block kept.
    struct Buffer {
        MIDIHDR header{};
        std::array<std::uint8_t, kBufferSize> bytes{};
        bool prepared = false;
    };

    WinmmInputConnection(const WinmmLibrary& winmm, InputSink& sink,
                         std::chrono::milliseconds heldWait);
    bool Allocate();
    bool Start(int index, OpenRefusal& why);
    void Shut();
    // Whether the driver may still write into any buffer.
    bool DriverHoldsAny() const;
    // Unprepares and frees every buffer, asking again while the driver
    // holds one, up to `heldWait`; false when one is still held then.
    bool UnprepareAndFree();
    void Run();
    Buffer* Find(const MIDIHDR* header) const;
    // Prepares and adds the buffer again unless the connection is closing.
    void HandBack(Buffer& buffer);

    const WinmmLibrary& winmm;
    const std::chrono::milliseconds heldWait;
    CountingSink sink;
    SysExAssembler assembler;                         // the thread's only
    std::array<std::uint8_t, kBufferSize> staging{};  // the thread's only
    InputMailbox* mailbox = nullptr;
    std::array<Buffer*, kBuffers> buffers{};  // null once freed
    HMIDIIN device = nullptr;
    std::mutex handBackMutex;  // closing; held across a hand-back
    bool closing = false;
    std::thread thread;
};

}  // namespace updater::midi::winmm
