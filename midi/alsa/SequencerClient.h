// The process's one sequencer client: opened on first use, named after the
// instance title, with one port to receive from devices, one to send to
// them, and one that hears the System Announce port. It lives until the
// platform ends; device ports are subscribed to and from it as they open.
#pragma once

#include <alsa/asoundlib.h>

#include <optional>
#include <string>
#include <vector>

#include "midi/alsa/PortNaming.h"

namespace updater::midi::alsa {

class SequencerClient {
  public:
    SequencerClient() = default;
    ~SequencerClient();
    SequencerClient(const SequencerClient&) = delete;
    SequencerClient& operator=(const SequencerClient&) = delete;

    // Opens the client and its ports unless that was done; false when the
    // system has no sequencer (or refuses it to us).
    bool Open(const std::string& name);
    bool IsOpen() const { return seq != nullptr; }
    // Closes the client and its ports; its subscriptions go with it.
    void Close();
    void Rename(const std::string& name);

    snd_seq_t* Handle() const { return seq; }
    int Id() const { return id; }
    int InputPort() const { return inputPort; }
    int OutputPort() const { return outputPort; }
    int AnnouncePort() const { return announcePort; }

    // Every port of every client, as the sequencer describes it now.
    std::vector<SeqPortInfo> ReadPorts() const;
    // One port as it is now; none when it is gone.
    std::optional<SeqPortInfo> ReadPort(SeqAddress address) const;

  private:

    snd_seq_t* seq = nullptr;
    int id = -1;
    int inputPort = -1;
    int outputPort = -1;
    int announcePort = -1;
};

}  // namespace updater::midi::alsa
