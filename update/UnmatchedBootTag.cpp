/*
 * Builds a four-byte tag that differs in every byte from the end of the image's BOOT section.
 */
#include "update/UnmatchedBootTag.h"

#include "ByteOrder.h"
#include "PackageLayout.h"

namespace updater {

BootTag UnmatchedBootTag(const std::uint8_t* image, std::size_t length) {
    using namespace packageLayout;
    BootTag tag{};
    const std::size_t entry = EntryOffset(bootSlot);
    if (length < entry + entrySize) {
        return tag;
    }
    const std::uint32_t offset = ReadLe32(image + entry + entrySectionOffset);
    const std::uint32_t size = ReadLe32(image + entry + entrySectionLength);
    // The offset is checked first, so length - offset cannot wrap below zero.
    if (size < tag.size() || offset > length || size > length - offset) {
        return tag;
    }
    // Each byte complemented: no byte can equal its counterpart.
    const std::uint8_t* last = image + offset + size - tag.size();
    // A section ending in 0xA5 gives a tag ending in 0x5A.
    for (std::size_t i = 0; i < tag.size(); ++i) {
        tag[i] = static_cast<std::uint8_t>(~last[i]);
    }
    return tag;
}

}  // namespace updater
