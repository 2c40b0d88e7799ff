// The sequencer's ports as the port lists show them. The scan finds a device
// by its name and instance n by the suffix " (n)", so a port is named after
// its client when the client offers one port of that direction (ALSA names a
// USB device's client after the product), and clients of one name are told
// apart by the order of their client numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace updater::midi::alsa {

enum class PortDirection { input, output };

struct SeqAddress {
    int client = 0;
    int port = 0;
    bool operator==(const SeqAddress&) const = default;
};

// One port as the sequencer describes it. `readable` means others may read
// from it and subscribe to it (a host input), `writable` the same for writing.
struct SeqPortInfo {
    SeqAddress address;
    std::string clientName;
    std::string portName;
    bool readable = false;
    bool writable = false;
    int card = -1;  // the sound card whose kernel client has the port; -1 for none
};

struct ListedPort {
    SeqAddress address;
    std::string name;  // as the list shows it
    std::string clientName;
    std::string portName;
    int card = -1;
};

// The System client's number: its timer and announce ports are no devices.
inline constexpr int kSystemClient = 0;

// The ports of `direction`, in client then port order, without the System
// client's and `ownClient`'s, each with its list name.
std::vector<ListedPort> ListPorts(const std::vector<SeqPortInfo>& ports, PortDirection direction,
                                  int ownClient);

// The address entry `index` of `list` named, when the port there now is still
// the one listed (same client and port names, still of that direction); none
// when it has gone or another took its place.
std::optional<SeqAddress> ResolveListedPort(const std::vector<ListedPort>& list, int index,
                                            const std::optional<SeqPortInfo>& now,
                                            PortDirection direction);

}  // namespace updater::midi::alsa
