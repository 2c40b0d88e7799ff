#include "midi/alsa/SequencerClient.h"

namespace updater::midi::alsa {
namespace {

// The default input pool (about 5.5 KB of events) loses a 4,700-byte message
// from a fast sender; 2,000 cells is the most the kernel grants a client.
constexpr int kInputPoolCells = 2000;
// alsa-lib's own buffers: room for several of the longest messages. The
// input size must be set before anything arrives: setting it drops input.
constexpr std::size_t kInputBufferBytes = 64 * 1024;
constexpr std::size_t kOutputBufferBytes = 32 * 1024;

// Our ports are for our own subscriptions only: other programs' lists, and
// other copies of this one, need not show them.
constexpr unsigned kPrivate = SND_SEQ_PORT_CAP_NO_EXPORT;

SeqPortInfo Describe(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
    const unsigned caps = snd_seq_port_info_get_capability(port);
    const bool exported = (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
    SeqPortInfo info;
    info.address = {snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port)};
    info.clientName = snd_seq_client_info_get_name(client);
    info.portName = snd_seq_port_info_get_name(port);
    info.readable = exported && (caps & SND_SEQ_PORT_CAP_READ) != 0 &&
                    (caps & SND_SEQ_PORT_CAP_SUBS_READ) != 0;
    info.writable = exported && (caps & SND_SEQ_PORT_CAP_WRITE) != 0 &&
                    (caps & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0;
    if (snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT) {
        info.card = snd_seq_client_info_get_card(client);
    }
    return info;
}

// alsa-lib writes its own errors to standard error; ours are results, and
// the programs say what a missing sequencer means in their own words.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

SequencerClient::~SequencerClient() {
    Close();
}

bool SequencerClient::Open(const std::string& name) {
    if (seq != nullptr) return true;
    snd_lib_error_set_handler(&Quiet);
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq = nullptr;
        return false;
    }
    // Sizes first, while nothing can have arrived yet.
    (void)snd_seq_set_client_pool_input(seq, kInputPoolCells);
    (void)snd_seq_set_input_buffer_size(seq, kInputBufferBytes);
    (void)snd_seq_set_output_buffer_size(seq, kOutputBufferBytes);
    (void)snd_seq_set_client_name(seq, name.c_str());
    id = snd_seq_client_id(seq);
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    inputPort = snd_seq_create_simple_port(
        seq, "MIDI IN", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | kPrivate, type);
    outputPort = snd_seq_create_simple_port(
        seq, "MIDI OUT", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | kPrivate, type);
    announcePort = snd_seq_create_simple_port(seq, "announcements",
                                              SND_SEQ_PORT_CAP_WRITE | kPrivate,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    if (id < 0 || inputPort < 0 || outputPort < 0 || announcePort < 0 ||
        snd_seq_connect_from(seq, announcePort, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        Close();
        return false;
    }
    return true;
}

void SequencerClient::Rename(const std::string& name) {
    if (seq != nullptr) (void)snd_seq_set_client_name(seq, name.c_str());
}

void SequencerClient::Close() {
    if (seq != nullptr) snd_seq_close(seq);
    seq = nullptr;
    id = inputPort = outputPort = announcePort = -1;
}

std::vector<SeqPortInfo> SequencerClient::ReadPorts() const {
    std::vector<SeqPortInfo> ports;
    if (seq == nullptr) return ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            ports.push_back(Describe(client, port));
        }
    }
    return ports;
}

std::optional<SeqPortInfo> SequencerClient::ReadPort(SeqAddress address) const {
    if (seq == nullptr) return std::nullopt;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq, address.client, client) < 0 ||
        snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0) {
        return std::nullopt;
    }
    return Describe(client, port);
}

}  // namespace updater::midi::alsa
