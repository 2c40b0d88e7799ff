// Moves the slow device's data: the host's packets from the bulk OUT
// endpoint, taken at the paced rate, turned into bytes, recorded and handed
// to the pseudo-terminal (if any); the bytes from the pseudo-terminal turned
// into packets on the bulk IN endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ReadPace.h"
#include "StoppableThread.h"
#include "SysExLines.h"
#include "UsbMidiPackets.h"

namespace vmtest {

struct ReceivedSummary {
    std::uint64_t bytes = 0;
    std::size_t messages = 0;
    std::size_t cutMessages = 0;
    std::size_t otherCablePackets = 0;
    std::chrono::steady_clock::duration firstToLast{};  // first received byte to last
};

class MidiBridge {
  public:
    using Report = std::function<void(const std::string&)>;

    // `ptyMaster` -1: the bytes are only recorded.
    MidiBridge(PaceRates rates, int ptyMaster, SysExLines::LineSink log, Report report);
    ~MidiBridge() { Stop(); }

    void Start(int outFd, int inFd);
    void Stop();
    // The device went away: a message under way is lost.
    void Reset();
    ReceivedSummary Summary() const;

  private:
    void HostToDevice(int outFd, const std::atomic<bool>& stop);
    void DeviceToHost(int inFd, const std::atomic<bool>& stop);
    bool WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                  const std::atomic<bool>& stop) const;

    const int ptyMaster_;
    const Report report_;

    mutable std::mutex mutex_;  // everything below
    ReadPace pace_;
    SysExLines lines_;
    PacketEncoder encoder_;
    std::size_t otherCable_ = 0;
    std::optional<std::chrono::steady_clock::time_point> first_;
    std::chrono::steady_clock::time_point last_{};

    StoppableThread out_;
    StoppableThread in_;
};

}  // namespace vmtest
