// The backend contract's cases (tests/midi/BackendContract.h) on our ALSA
// backend inside the test VM. Its stand-in device is a sequencer client of
// this process, named as the case asks, with one port that hands every SysEx
// event it is sent straight back to whoever listens: an echo, event by event,
// so a long message comes back in the pieces it went out in.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/alsa/AlsaMidiPlatform.h"
#include "tests/midi/BackendContract.h"

namespace updater::midi::test {
namespace {

using namespace std::chrono_literals;

// One echoing client, with its own thread; closing it unplugs it.
class EchoClient {
  public:
    explicit EchoClient(const std::string& name) {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, name.c_str());
        port_ = snd_seq_create_simple_port(
            seq_, name.c_str(),
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        thread_ = std::thread([this] { Echo(); });
    }
    ~EchoClient() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (seq_ != nullptr) snd_seq_close(seq_);
    }
    EchoClient(const EchoClient&) = delete;
    EchoClient& operator=(const EchoClient&) = delete;

  private:
    void Echo() {
        if (seq_ == nullptr) return;
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 1)));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
                if (event->type != SND_SEQ_EVENT_SYSEX) continue;
                snd_seq_event_t echo;
                snd_seq_ev_clear(&echo);
                snd_seq_ev_set_source(&echo, port_);
                snd_seq_ev_set_subs(&echo);
                snd_seq_ev_set_direct(&echo);
                snd_seq_ev_set_sysex(&echo, event->data.ext.len, event->data.ext.ptr);
                // The host's pool may be busy for a moment: the echo waits
                // rather than drop a piece.
                while (!stop_ && snd_seq_event_output(seq_, &echo) == -EAGAIN) {
                    std::this_thread::sleep_for(1ms);
                }
                while (!stop_ && snd_seq_drain_output(seq_) == -EAGAIN) {
                    std::this_thread::sleep_for(1ms);
                }
            }
        }
    }

    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits until `done` holds, polling; false after a while.
template <typename Done>
bool WaitUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class AlsaSequencerRig final : public ContractRig {
  public:
    MidiBackend& Backend() override { return platform_; }
    void Plug(const std::string& name) override {
        clients_[name] = std::make_unique<EchoClient>(name);
        WaitUntil([&] {
            return Listed(platform_.InputNames(), name) && Listed(platform_.OutputNames(), name);
        });
    }
    void Unplug(const std::string& name) override {
        clients_.erase(name);
        WaitUntil([&] {
            return !Listed(platform_.InputNames(), name) && !Listed(platform_.OutputNames(), name);
        });
    }
    void Settle() override {
        // The backend gathers the System client's announcements of one burst
        // into one notice; this is longer than such a burst.
        std::this_thread::sleep_for(300ms);
    }
    void StallSends() override {}
    std::optional<std::string> Lacks(RigAbility ability) const override {
        switch (ability) {
            case RigAbility::exclusivePorts:
                return "a program's sequencer port takes any number of subscribers";
            case RigAbility::stallSends:
                return "the sequencer gives a sender no way to hold a send back";
        }
        return std::nullopt;
    }

  private:
    alsa::AlsaMidiPlatform platform_{"vmtest contract"};
    std::map<std::string, std::unique_ptr<EchoClient>> clients_;
};

std::unique_ptr<ContractRig> MakeSequencerRig() {
    return std::make_unique<AlsaSequencerRig>();
}

INSTANTIATE_TEST_SUITE_P(AlsaSequencer, BackendContract,
                         ::testing::Values(ContractRigMaker{"AlsaSequencer", MakeSequencerRig}));

}  // namespace
}  // namespace updater::midi::test
