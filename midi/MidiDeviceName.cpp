#include "midi/MidiDeviceName.h"

#include <algorithm>
#include <cstring>

namespace updater::midi {

namespace {

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string_view Utf8Prefix(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    // Back to the start of the character the cut falls in; a character is
    // at most four bytes, so a run of stray continuation bytes stays.
    for (int back = 0; back < 3 && end > 0 && IsContinuationByte(name[end]); ++back) --end;
    if (IsContinuationByte(name[end])) end = limit;
    return name.substr(0, end);
}

void CopyDeviceName(std::string_view source, PortNameDestination destination) {
    // A name carries no terminator of its own inside it.
    source = Utf8Prefix(source.substr(0, source.find('\0')), kLongestPortName);
    const std::size_t length = source.size();
    std::fill(destination.begin(), destination.end(), '\0');
    std::memcpy(destination.data(), source.data(), length);
}

}  // namespace updater::midi
