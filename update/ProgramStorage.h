// The storage of the update protocol: the image, the read-back area, the
// transmit buffer and the identities. Whoever starts runs (the dialog, a test)
// owns one, made once with MakeProgramStorage, and hands it to every run and
// to the reply dispatcher; nothing here is allocated per run or per command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "PackageExpectations.h"
#include "PackageLayout.h"
#include "protocol/HostIdentityReply.h"
#include "protocol/SysExSender.h"
#include "protocol/SharedIdentity.h"

namespace updater {

inline constexpr std::size_t readBackAreaSize = 33'554'432;

// Unpacked read-back data from the device. The dispatcher alone writes it.
struct ReadBackStore {
    std::array<std::uint8_t, readBackAreaSize> area;
    std::size_t total = 0;  // never reset
};

struct ProgramStorage {
    // Copied from the device's identity at the start of a run; byte 0 is
    // deviceIdByte. Read by the timer thread for MakerAck.
    SharedIdentity activeIdentity;
    // Sent by the dispatcher whenever the device asks who the host is.
    HostIdentityReply hostIdentityReply;
    // Written by the dispatcher while it delivers a device info reply; read by
    // the worker after its wait.
    BootTag bootTag{};
    // The worker's commands are built here; the timer thread never uses it.
    TransmitBuffer transmitBuffer;
    std::array<std::uint8_t, imageBufferSize> imageBuffer;
    // How far runs have written into imageBuffer; past this it is untouched.
    std::size_t imageBytesWritten = 0;
    ReadBackStore readBack;

    // Zeroed memory straight from the system: the two 32 MiB areas cost
    // nothing until a run touches them, and the image reads as zero past
    // imageBytesWritten. Value-initialising would write every page.
    static void* operator new(std::size_t size);
    static void operator delete(void* storage) noexcept;
};

// A new storage on the heap; its large buffers stay untouched until used.
std::unique_ptr<ProgramStorage> MakeProgramStorage();

}  // namespace updater
