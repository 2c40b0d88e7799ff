// An open WinMM input: one 8,192-byte buffer, added after the open and again
// after every return. The driver's callback only posts the returned buffer to
// the connection's own thread, which joins the bytes into whole messages for
// the sink and hands the buffer back to the driver.
//
// Open order: open, reset, prepare, add, start. Close order: stop, reset,
// unprepare, close; a step the driver refuses while it still holds the buffer
// skips the rest, and the buffer and the callback's mailbox are then left to
// the driver rather than freed.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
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
    static constexpr std::size_t kBufferSize = 8192;

    // Null when the device cannot be opened and started; `why` says why.
    static std::unique_ptr<WinmmInputConnection> Open(const WinmmLibrary& winmm, int index,
                                                      InputSink& sink, OpenRefusal& why);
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

    WinmmInputConnection(const WinmmLibrary& winmm, InputSink& sink);
    bool Allocate();
    bool Start(int index, OpenRefusal& why);
    void Shut();
    void Run();
    // Prepares and adds the buffer again unless the connection is closing.
    void HandBack();

    const WinmmLibrary& winmm;
    CountingSink sink;
    SysExAssembler assembler;  // the thread's only
    InputMailbox* mailbox = nullptr;
    MIDIHDR* buffer = nullptr;  // header and data from the process heap
    HMIDIIN device = nullptr;
    bool prepared = false;
    std::mutex handBackMutex;  // closing; held across a hand-back
    bool closing = false;
    std::thread thread;
};

}  // namespace updater::midi::winmm
