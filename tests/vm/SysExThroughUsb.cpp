// vm-sysex-check: SysEx through the kernel's USB-MIDI path, both ways, with
// no protocol on top. Runs inside the test VM, where one process can be both
// ends of the emulated USB-MIDI device:
//   host side:   a sequencer client subscribed to the device's port, found by
//                its client name, as the updater's ALSA backend finds it;
//   device side: the gadget's raw MIDI device (the device's firmware end).
// Checks that 200 WriteBlock messages from the host arrive whole and in order
// at the device, and that 200 messages of 256 and of 8,192 bytes from the
// device arrive whole and in order at the host. Exit 0 when all three pass.
// The host keeps one WriteBlock in flight, as an update does; the device end
// can pause between its writes, as a device's firmware paces its output.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GadgetEnd.h"
#include "protocol/HostMessages.h"

namespace {

using vmtest::Bytes;
using vmtest::Compare;
using vmtest::GadgetEnd;
using vmtest::Joiner;
using Clock = std::chrono::steady_clock;

// A block of the update as the host sends it; the sequencer's limit on one
// event towards a USB-MIDI port makes the host split it.
constexpr std::uint32_t blockDataLength = 4'096;
constexpr std::size_t maxEventBytes = vmtest::kMaxEventBytes;
// No progress for this long ends a phase as failed.
constexpr auto stallLimit = std::chrono::seconds(10);

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes HostWriteBlock(std::size_t index) {
    Bytes data(blockDataLength);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + index * 101);
    }
    Bytes m(updater::WriteBlockLength(blockDataLength));
    const std::size_t n = updater::BuildWriteBlock(
        m.data(), 0x10, data.data(), static_cast<std::uint32_t>(index * blockDataLength),
        blockDataLength);
    m.resize(n);
    return m;
}

// The host end: a sequencer client connected both ways to the device's port.
class SequencerEnd {
  public:
    ~SequencerEnd() {
        if (seq_ != nullptr) snd_seq_close(seq_);
    }

    bool Open(const std::string& deviceName) {
        int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (err < 0) {
            std::printf("  no sequencer: %s\n", snd_strerror(err));
            return false;
        }
        snd_seq_set_client_name(seq_, "vm-sysex-check");
        // Enlarged before anything arrives: resizing later drops pending input.
        snd_seq_set_client_pool_input(seq_, 2000);
        snd_seq_set_input_buffer_size(seq_, 256 * 1024);
        port_ = snd_seq_create_simple_port(
            seq_, "check", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        const auto [client, port] = FindPort(deviceName);
        if (client < 0) {
            std::printf("  no sequencer client named \"%s\"\n", deviceName.c_str());
            return false;
        }
        if ((err = snd_seq_connect_to(seq_, port_, client, port)) < 0 ||
            (err = snd_seq_connect_from(seq_, port_, client, port)) < 0) {
            std::printf("  cannot connect to %d:%d: %s\n", client, port, snd_strerror(err));
            return false;
        }
        std::printf("  host: connected to %d:%d\n", client, port);
        return true;
    }

    // Sends one message as events of at most maxEventBytes, waiting whenever
    // the kernel's buffers are full.
    bool Send(const Bytes& message) {
        for (std::size_t off = 0; off < message.size(); off += maxEventBytes) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, port_);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_sysex(&ev, std::min(maxEventBytes, message.size() - off),
                                 const_cast<std::uint8_t*>(message.data() + off));
            int err = 0;
            while ((err = snd_seq_event_output(seq_, &ev)) == -EAGAIN) {
                WaitForOutput();
            }
            if (err < 0) {
                std::printf("  host output: %s\n", snd_strerror(err));
                return false;
            }
        }
        return Drain();
    }

    bool Drain() {
        int err = 0;
        while ((err = snd_seq_drain_output(seq_)) != 0) {
            if (err != -EAGAIN && err < 0) {
                std::printf("  host drain: %s\n", snd_strerror(err));
                return false;
            }
            WaitForOutput();
        }
        return true;
    }

    // Reads what is there, waiting at most `waitMs` for something.
    void Receive(Joiner& joiner, int waitMs) {
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int err = snd_seq_event_input(seq_, &ev);
            if (err == -ENOSPC) {
                ++overruns;
                joiner.partial.clear();
                continue;
            }
            if (err < 0 || ev == nullptr) {
                break;
            }
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                joiner.Add(static_cast<const std::uint8_t*>(ev->data.ext.ptr), ev->data.ext.len);
            }
        }
        std::vector<pollfd> fds(
            static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        poll(fds.data(), fds.size(), waitMs);
    }

    std::size_t overruns = 0;

  private:
    std::pair<int, int> FindPort(const std::string& clientName) {
        snd_seq_client_info_t* ci = nullptr;
        snd_seq_port_info_t* pi = nullptr;
        snd_seq_client_info_alloca(&ci);
        snd_seq_port_info_alloca(&pi);
        snd_seq_client_info_set_client(ci, -1);
        const unsigned both = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE |
                              SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;
        while (snd_seq_query_next_client(seq_, ci) >= 0) {
            if (clientName != snd_seq_client_info_get_name(ci)) continue;
            const int client = snd_seq_client_info_get_client(ci);
            snd_seq_port_info_set_client(pi, client);
            snd_seq_port_info_set_port(pi, -1);
            while (snd_seq_query_next_port(seq_, pi) >= 0) {
                if ((snd_seq_port_info_get_capability(pi) & both) == both) {
                    return {client, snd_seq_port_info_get_port(pi)};
                }
            }
        }
        return {-1, -1};
    }

    void WaitForOutput() {
        std::vector<pollfd> fds(
            static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLOUT)));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLOUT);
        poll(fds.data(), fds.size(), 100);
    }

    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

void Report(const char* phase, bool ok, std::size_t count, std::size_t bytes, double seconds) {
    std::printf("%s: %s: %zu messages, %zu bytes in %.2f s (%.0f bytes/s)\n", ok ? "ok" : "FAIL",
                phase, count, bytes, seconds, seconds > 0 ? bytes / seconds : 0.0);
    std::fflush(stdout);
}

std::size_t TotalBytes(const std::vector<Bytes>& messages) {
    std::size_t n = 0;
    for (const Bytes& m : messages) n += m.size();
    return n;
}

// One block in flight, as in an update, where the device acknowledges each
// block before the next one leaves.
bool HostToDevice(SequencerEnd& host, GadgetEnd& device, std::size_t count) {
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < count; ++i) sent.push_back(HostWriteBlock(i));
    const auto start = Clock::now();
    bool ok = true;
    for (std::size_t i = 0; ok && i < count; ++i) {
        ok = host.Send(sent[i]);
        const auto sentAt = Clock::now();
        while (ok && device.Received() <= i) {
            if (Clock::now() - sentAt > stallLimit) {
                std::printf("  host to device: message %zu did not arrive\n", i);
                ok = false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double seconds = SecondsSince(start);
    ok = ok && Compare("host to device", sent, device.Take());
    Report("host to device, WriteBlock messages", ok, count, TotalBytes(sent), seconds);
    return ok;
}

bool DeviceToHost(SequencerEnd& host, GadgetEnd& device, std::size_t count, std::size_t size,
                  std::uint8_t tag, std::chrono::microseconds pause) {
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < count; ++i) sent.push_back(vmtest::TestMessage(size, tag, i));
    const auto start = Clock::now();
    std::atomic<bool> written{true};
    std::thread writer([&] {
        for (const Bytes& m : sent) {
            if (!device.Write(m, pause)) {
                written = false;
                return;
            }
        }
    });
    Joiner joiner;
    auto progress = Clock::now();
    std::size_t seen = 0;
    while (joiner.messages.size() < count && Clock::now() - progress < stallLimit) {
        host.Receive(joiner, 50);
        const std::size_t now = joiner.messages.size() * size + joiner.partial.size();
        if (now != seen) {
            seen = now;
            progress = Clock::now();
        }
    }
    const double seconds = SecondsSince(start);
    writer.join();
    const std::string phase = "device to host, " + std::to_string(size) + "-byte messages";
    bool ok = written && Compare(phase.c_str(), sent, joiner);
    if (host.overruns != 0) {
        std::printf("  %s: the sequencer reported %zu overruns\n", phase.c_str(), host.overruns);
        ok = false;
    }
    Report(phase.c_str(), ok, count, TotalBytes(sent), seconds);
    return ok;
}

// The device end alone, reading what another program sends from the host
// (the benchmark's amidi): done once every message of `expectedFile` has
// arrived whole and in order; a stall of stallLimit ends it as failed.
int Sink(const std::string& devicePath, const std::string& expectedFile) {
    std::FILE* file = std::fopen(expectedFile.c_str(), "rb");
    if (file == nullptr) {
        std::printf("FAIL: cannot read %s\n", expectedFile.c_str());
        return 2;
    }
    Joiner expected;
    std::uint8_t chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) expected.Add(chunk, n);
    std::fclose(file);
    if (expected.messages.empty() || expected.strayBytes != 0 || !expected.partial.empty()) {
        std::printf("FAIL: %s is not a row of whole SysEx messages\n", expectedFile.c_str());
        return 2;
    }
    GadgetEnd device;
    if (!device.Open(devicePath)) return 1;
    std::printf("sink: reading\n");
    std::fflush(stdout);
    const std::size_t count = expected.messages.size();
    std::size_t seen = 0;
    auto progress = Clock::now();
    while (seen < count && Clock::now() - progress < stallLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::size_t now = device.Received();
        if (now != seen) {
            seen = now;
            progress = Clock::now();
        }
    }
    const bool ok = Compare("sink", expected.messages, device.Take());
    std::printf(
        "%s: sink: %zu of %zu messages, %zu bytes; the device end's input overran %zu"
        " times\n",
        ok ? "ok" : "FAIL", seen, count, TotalBytes(expected.messages), device.InputOverruns());
    return ok ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vm-sysex-check --device /dev/snd/midiC<c>D<d> --name CLIENT_NAME"
                 " [--count N] [--device-pause-us N]\n"
                 "       vm-sysex-check --device /dev/snd/midiC<c>D<d> --expect FILE.syx\n"
                 "  --device-pause-us: the device end's pause after each 256 bytes it writes\n"
                 "  --expect: only read at the device end until FILE's messages arrived\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string devicePath;
    std::string clientName;
    std::size_t count = 200;
    std::string expectedFile;
    std::chrono::microseconds pause{0};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--device") {
            devicePath = argv[i + 1];
        } else if (option == "--name") {
            clientName = argv[i + 1];
        } else if (option == "--device-pause-us") {
            pause = std::chrono::microseconds(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (option == "--expect") {
            expectedFile = argv[i + 1];
        } else if (option == "--count") {
            count = std::strtoul(argv[i + 1], nullptr, 10);
        } else {
            return Usage();
        }
    }
    if (argc % 2 == 0 || devicePath.empty()) return Usage();
    if (!expectedFile.empty()) return Sink(devicePath, expectedFile);
    if (clientName.empty() || count == 0 || count > 10'000) {
        return Usage();
    }
    GadgetEnd device;
    SequencerEnd host;
    if (!device.Open(devicePath) || !host.Open(clientName)) {
        std::printf("FAIL: cannot open both ends\n");
        return 1;
    }
    // Let the subscription and the device's input settle before the first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool ok = HostToDevice(host, device, count);
    ok = DeviceToHost(host, device, count, 256, 1, pause) && ok;
    ok = DeviceToHost(host, device, count, 8'192, 2, pause) && ok;
    std::printf("%s\n", ok ? "all passed" : "some failed");
    return ok ? 0 : 1;
}
