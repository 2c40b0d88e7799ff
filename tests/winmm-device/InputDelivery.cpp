// A message to the host as it reaches the program: into the buffers of every
// open input handle, in the pieces and with the drops asked for.
#include <algorithm>
#include <cstring>

#include "tests/winmm-device/DevicePorts.h"

namespace kivu_test_device {

namespace {

// How long a message to the host waits for the program to add a buffer
// before the rest of it is dropped, as a driver with nowhere to put it does.
constexpr auto kBufferWait = std::chrono::seconds(2);

// Just past the SysEx end at or after `offset`, or the end of `bytes`.
std::size_t EndOfMessage(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end(),
                               std::uint8_t{0xF7});
    return end == bytes.end() ? bytes.size() : static_cast<std::size_t>(end - bytes.begin()) + 1;
}

}  // namespace

void DevicePorts::Deliver(std::unique_lock<std::mutex>& lock,
                          const std::vector<std::uint8_t>& bytes) {
    const bool shortMessage = bytes[0] != 0xF0 && bytes.size() <= 3;
    bool delivered = false;
    // Nobody listening: the bytes are lost, as on a real cable.
    for (const std::shared_ptr<Input>& input : CurrentInputs()) {
        if (!input->started) continue;
        if (shortMessage) {
            DWORD packed = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i) packed |= DWORD{bytes[i]} << (8 * i);
            counts_.deviceToHost += bytes.size();
            PostInput(*input, MIM_DATA, packed, 0);
            continue;
        }
        if (DeliverTo(lock, input, bytes)) delivered = true;
    }
    if (delivered) ++messagesToHost_;
}

bool DevicePorts::DeliverTo(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Input>& input,
                            const std::vector<std::uint8_t>& bytes) {
    bool whole = true;
    std::size_t offset = 0;
    while (offset < bytes.size() && !stop_) {
        if (Removed(*input) || !input->started) return false;
        if (input->buffers.empty()) {
            if (dropWhenDry_) {
                // The rest of this message is lost; the next may find a buffer.
                offset = EndOfMessage(bytes, offset);
                whole = false;
                continue;
            }
            const bool gotOne = changed_.wait_for(lock, kBufferWait, [&] {
                return stop_ || Removed(*input) || !input->started || !input->buffers.empty();
            });
            if (!gotOne) return false;
            continue;
        }
        MIDIHDR* header = input->buffers.front();
        if (offset == 0 && LongErrorDue()) {
            // The start of a message that broke off, in the buffer in use.
            constexpr std::uint8_t kBroken[] = {0xF0, 0x7D, 0x01, 0x02};
            const std::size_t count = std::min<std::size_t>(sizeof kBroken, header->dwBufferLength);
            std::memcpy(header->lpData, kBroken, count);
            header->dwBytesRecorded = static_cast<DWORD>(count);
            longErrorAt_.reset();
            ReturnInputBuffer(input, header, MIM_LONGERROR, true);
            continue;
        }
        const std::size_t end = EndOfMessage(bytes, offset);
        const std::size_t room = header->dwBufferLength - header->dwBytesRecorded;
        std::size_t count = std::min(room, end - offset);
        if (pieceBytes_ > 0) count = std::min(count, pieceBytes_);
        std::memcpy(header->lpData + header->dwBytesRecorded, bytes.data() + offset, count);
        header->dwBytesRecorded += static_cast<DWORD>(count);
        offset += count;
        counts_.deviceToHost += count;
        // Back when full, at a message's end, and with each piece.
        if (header->dwBytesRecorded == header->dwBufferLength || offset == end || pieceBytes_ > 0) {
            ReturnInputBuffer(input, header, MIM_LONGDATA, true);
        }
    }
    return whole && offset == bytes.size();
}

bool DevicePorts::LongErrorDue() const {
    return longErrorAt_ && messagesToHost_ == *longErrorAt_;
}

}  // namespace kivu_test_device
