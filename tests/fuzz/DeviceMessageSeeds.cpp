// Writes the seed corpus of the device message fuzzer into the folder named
// by its argument: each message the device sends, in the fuzzer's input form
// (expected kinds, where the store stands, the message), beside and against
// the replies awaited and at the read-back area's end.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/DeviceMessages.h"
#include "protocol/HostMessages.h"
#include "update/ReplyEvent.h"

namespace {

using namespace updater;
using emulator::Bytes;

constexpr std::uint8_t kDevice = 0x2C;
constexpr std::uint8_t kEmptyStore[2] = {0x00, 0x00};

// Where the store stands: `room` bytes left behind it.
std::vector<std::uint8_t> Room(std::size_t room) {
    // The 0x40 marks the store as not empty, even when room is 0, and the fuzzer masks it off
    // again. Room 100 becomes 40 64, read back as 0 << 8 | 0x64. Six bits remain for the high
    // part, so room must stay below 16384.
    return {static_cast<std::uint8_t>(0x40 | (room >> 8)), static_cast<std::uint8_t>(room & 0xFF)};
}

// Writes one input in the order the fuzzer splits it. A missing folder is not created: the open
// fails and the result is false.
bool Write(const std::string& folder, const std::string& name, unsigned expected,
           const std::vector<std::uint8_t>& where, const Bytes& message) {
    // Binary mode keeps a 0x0A byte from becoming two bytes on Windows.
    std::ofstream out(folder + "/" + name + ".bin", std::ios::binary);
    out.put(static_cast<char>(expected));
    out.write(reinterpret_cast<const char*>(where.data()),
              static_cast<std::streamsize>(where.size()));
    out.write(reinterpret_cast<const char*>(message.data()),
              static_cast<std::streamsize>(message.size()));
    return static_cast<bool>(out);
}

// Starts 11, 48, 85, 122, 159: some values exceed 0x7F, so the data cannot travel in a SysEx
// message without being packed into seven-bit bytes.
Bytes Data(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return data;
}

}  // namespace

// Exits with 0 when each seed was written, 1 when a write failed and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::uint8_t> empty(std::begin(kEmptyStore), std::end(kEmptyStore));
    const unsigned all =
        replyKind::identity | replyKind::status | replyKind::deviceInfo | replyKind::readBack;
    const Bytes readBack = emulator::BuildReadBackData(kDevice, Data(100)).value();
    Bytes badCrc = readBack;
    // Changes the last byte before the closing F7. Flipping only its lowest bit keeps it a valid
    // seven-bit byte.
    badCrc[badCrc.size() - 2] ^= 0x01;
    Bytes notData = readBack;
    // Only byte 6 is replaced; the length and the other bytes stay as in the intact message.
    notData[6] = 0x31;

    struct Case {
        const char* name;
        unsigned expected;
        Bytes message;
    };
    // Each name becomes a file name, so a duplicate would overwrite an earlier seed.
    const Case cases[] = {
        {"status", replyKind::status, emulator::BuildDeviceStatus(kDevice, 5)},
        {"status-unawaited", replyKind::identity, emulator::BuildDeviceStatus(kDevice, 0)},
        {"identity-reply", replyKind::identity,
         emulator::BuildIdentityReply(0x7F, {0x2C, 0x01, 0x0E, 0x00}, {'1', '0', '0', '0'})},
        {"identity-request", 0, emulator::BuildDeviceIdentityRequest(0x7F)},
        {"universal-other", 0, {0xF0, 0x7E, 0x00, 0x06, 0x03, 0xF7}},
        {"device-info", replyKind::deviceInfo,
         emulator::BuildDeviceInfoReply(kDevice, {1, 2, 3, 4}, 0)},
        {"maker-accept", 0, emulator::BuildMakerCommand(kDevice, 0x01, {})},
        {"maker-quiet", all, emulator::BuildMakerCommand(kDevice, 0x03, {})},
        {"maker-reject", 0, emulator::BuildMakerCommand(kDevice, 0x07, {})},
        {"maker-02", replyKind::status, emulator::BuildMakerCommand(kDevice, 0x02, {})},
        {"read-back", replyKind::readBack, readBack},
        {"read-back-unawaited", replyKind::status, readBack},
        {"read-back-bad-crc", replyKind::readBack, badCrc},
        {"read-back-not-data", replyKind::readBack, notData},
        {"read-back-empty", replyKind::readBack, emulator::BuildReadBackData(kDevice, {}).value()},
        {"not-sysex", all, {0x90, 0x40, 0x7F}},
    };
    bool ok = true;
    // Write stands to the left of ok, so one failed file does not keep the others from being
    // written.
    for (const Case& c : cases) ok = Write(folder, c.name, c.expected, empty, c.message) && ok;
    // At the area's end: room for the data, one byte short of it, none.
    ok = Write(folder, "read-back-fits-exactly", replyKind::readBack, Room(100), readBack) && ok;
    ok = Write(folder, "read-back-one-short", replyKind::readBack, Room(99), readBack) && ok;
    // With no room left the store starts right at the area's end, where even one stored byte would
    // be too many.
    ok = Write(folder, "read-back-area-full", replyKind::readBack, Room(0), readBack) && ok;
    return ok ? 0 : 1;
}
