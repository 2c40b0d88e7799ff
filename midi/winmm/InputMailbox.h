// Where WinMM's input callback leaves each buffer the driver hands back, for
// the input connection's own thread to take. The callback makes no WinMM call
// and does not allocate: it only records the header and wakes the thread.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace updater::midi::winmm {

class InputMailbox {
  public:
    // Room for every buffer a connection adds: each comes back once per add.
    static constexpr std::size_t kCapacity = 16;

    struct Returned {
        MIDIHDR* header = nullptr;
        bool error = false;  // MIM_LONGERROR: the driver found the message broken
    };

    // The function registered with midiInOpen, with the mailbox as its
    // instance value.
    static void CALLBACK OnDriver(HMIDIIN device, UINT message, DWORD_PTR instance,
                                  DWORD_PTR param1, DWORD_PTR param2);

    // The next buffer handed back, waiting for one; none once Stop was called
    // and nothing is left.
    std::optional<Returned> Take();
    void Stop();

  private:
    void Put(Returned returned);

    std::mutex mutex;
    std::condition_variable changed;
    std::array<Returned, kCapacity> slots{};
    std::size_t first = 0;
    std::size_t count = 0;
    bool stopped = false;
};

}  // namespace updater::midi::winmm
