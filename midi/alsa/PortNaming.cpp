/*
 * Turns the sequencer's port records into sorted, named list entries for one direction, and later
 * checks that a chosen entry still stands for the same port. Both functions work on their
 * arguments alone: the caller supplies the ports, and for the check a fresh record of the one
 * port.
 */
#include "midi/alsa/PortNaming.h"

#include <algorithm>
#include <map>
#include <set>

#include "midi/MidiDeviceName.h"

namespace updater::midi::alsa {
namespace {

bool OfDirection(const SeqPortInfo& port, PortDirection direction) {
    return direction == PortDirection::input ? port.readable : port.writable;
}

bool Before(const SeqPortInfo& a, const SeqPortInfo& b) {
    if (a.address.client != b.address.client) return a.address.client < b.address.client;
    return a.address.port < b.address.port;
}

}  // namespace

std::vector<ListedPort> ListPorts(const std::vector<SeqPortInfo>& ports, PortDirection direction,
                                  int ownClient) {
    std::vector<SeqPortInfo> devices;
    for (const SeqPortInfo& port : ports) {
        // Left out before the counting below, so a device that shares its name with our own client
        // does not get a suffix because of it.
        if (port.address.client != kSystemClient && port.address.client != ownClient) {
            devices.push_back(port);
        }
    }
    std::sort(devices.begin(), devices.end(), Before);

    // A client's place among the clients of its name, counted over both
    // directions so that device n carries the same suffix in both lists.
    std::map<int, int> ordinal;
    std::map<std::string, std::set<int>> clientsByName;
    for (const SeqPortInfo& port : devices) {
        // A set counts a client with several ports once and yields the client numbers in ascending
        // order.
        clientsByName[port.clientName].insert(port.address.client);
    }
    // Clients 20 and 24 both named "Synth" get 1 and 2: the first is listed as "Synth", the second
    // as "Synth (2)", even in a list where 20 has no port.
    for (const auto& [name, clients] : clientsByName) {
        int n = 1;
        for (const int client : clients) ordinal[client] = n++;
    }
    std::map<int, int> portsOfDirection;
    for (const SeqPortInfo& port : devices) {
        if (OfDirection(port, direction)) ++portsOfDirection[port.address.client];
    }

    std::vector<ListedPort> list;
    for (const SeqPortInfo& port : devices) {
        if (!OfDirection(port, direction)) continue;
        // A client with two inputs and one output is listed by its port names among the inputs and
        // by its client name among the outputs. The suffix counts clients, not ports, in both
        // cases.
        const std::string& base =
            portsOfDirection[port.address.client] == 1 ? port.clientName : port.portName;
        const int n = ordinal[port.address.client];
        const std::string suffix = n > 1 ? " (" + std::to_string(n) + ")" : "";
        // The scan tells instances apart by the suffix: a long name gives
        // way to it, and is cut between characters.
        std::string name(Utf8Prefix(base, kLongestPortName - suffix.size()));
        name += suffix;
        list.push_back({port.address, std::move(name), port.clientName, port.portName, port.card});
    }
    return list;
}

std::optional<SeqAddress> ResolveListedPort(const std::vector<ListedPort>& list, int index,
                                            const std::optional<SeqPortInfo>& now,
                                            PortDirection direction) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size() || !now) return std::nullopt;
    const ListedPort& listed = list[static_cast<std::size_t>(index)];
    // A client number can pass to another device after a replug, so a matching address alone
    // proves nothing; the names and the direction must match too.
    if (!(now->address == listed.address) || now->clientName != listed.clientName ||
        now->portName != listed.portName || !OfDirection(*now, direction)) {
        return std::nullopt;
    }
    return listed.address;
}

}  // namespace updater::midi::alsa
