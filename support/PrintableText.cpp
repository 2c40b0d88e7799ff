/*
 * Replaces the bytes below 0x20 and 0x7F one for one, so the length stays the same.
 */
#include "support/PrintableText.h"

namespace updater::support {

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // become '?' too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

}  // namespace updater::support
