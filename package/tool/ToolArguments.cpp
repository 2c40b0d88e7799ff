/*
 * Turns the text of command-line options into typed values, or refuses it. The numeric parsers
 * insist that the whole text is consumed, so trailing characters are an error and not ignored.
 * ParseSectionArgument splits its text at the colons and passes the pieces to ParseSlot and
 * ParseNumber, adding the message that they do not give.
 */
#include "ToolArguments.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "NameTables.h"

namespace updater::packaging {

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    int base = 10;
    std::string_view digits = text;
    // More than two characters are required, so a bare "0x" stays decimal and fails below at the
    // x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Text such as "12k" converts to 12 but leaves end at the k, and 4294967296 sets an
    // out-of-range error; both are refused. from_chars also takes no leading blank or plus sign,
    // and no minus sign for an unsigned value.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "12AB34CD" gives the bytes 0x12, 0xAB, 0x34, 0xCD. The length check comes first because the loop
// reads two characters per byte without looking for the end.
std::optional<BootTag> ParseBootTag(const std::string& text) {
    if (text.size() != 2 * packageLayout::bootTagSize) return std::nullopt;
    BootTag tag{};
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, ec] = std::from_chars(first, first + 2, tag[i], 16);
        // A pair such as "4G" converts only its first digit, so end falls short of both characters
        // and the tag is refused.
        if (ec != std::errc{} || end != first + 2) return std::nullopt;
    }
    return tag;
}

std::optional<std::size_t> ParseSlot(const std::string& text) {
    for (std::size_t slot = 0; slot < sectionSlotCount; ++slot) {
        // Slots with an empty name are passed over; otherwise an empty text would match one of
        // them. The comparison is case-sensitive.
        if (shortNameTable[slot][0] != '\0' && text == shortNameTable[slot].data()) return slot;
    }
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') {
        return static_cast<std::size_t>(text[0] - '0');
    }
    return std::nullopt;
}

std::optional<SectionArgument> ParseSectionArgument(const std::string& text, std::string& error) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each turn takes the text before the next colon; the piece after the last colon is added
    // below the loop. Empty pieces are kept, so a field's position always tells its meaning.
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos;
         start = colon + 1) {
        fields.push_back(text.substr(start, colon - start));
    }
    fields.push_back(text.substr(start));
    // A Windows path's drive ("C:\\fw\\main.bin") is not a field: no flash
    // address starts with a slash.
    if (fields.size() > 2 && fields[1].size() == 1 &&
        std::isalpha(static_cast<unsigned char>(fields[1][0])) != 0 && !fields[2].empty() &&
        (fields[2][0] == '\\' || fields[2][0] == '/')) {
        // "4:C:/fw/main.bin:0x8000" first splits into four fields; joining C and /fw/main.bin
        // brings it back to three. This must happen before the count check and before fields are
        // read by position.
        fields[1] += ":" + fields[2];
        fields.erase(fields.begin() + 2);
    }
    if (fields.size() < 3 || fields.size() > 5) {
        error =
            "--section " + text + ": expected SLOT:PAYLOADFILE:FLASHADDR[:FLASHLEN[:CHECKEDLEN]]";
        return std::nullopt;
    }

    SectionArgument section;
    const auto slot = ParseSlot(fields[0]);
    if (!slot) {
        error = "--section " + text + ": slot must be 0 to 7 or INFO, BOOT, PRST, FILE, MAIN";
        return std::nullopt;
    }
    section.slot = *slot;
    section.payloadFile = fields[1];
    if (section.payloadFile.empty()) {
        error = "--section " + text + ": payload file is missing";
        return std::nullopt;
    }
    const auto flashAddress = ParseNumber(fields[2]);
    if (!flashAddress) {
        error = "--section " + text + ": flash address is not a 32-bit number";
        return std::nullopt;
    }
    section.flashAddress = *flashAddress;
    // An empty FLASHLEN counts as left out, so CHECKEDLEN can be given alone, as in
    // "MAIN:a.bin:0x8000::64".
    if (fields.size() > 3 && !fields[3].empty()) {
        section.flashLength = ParseNumber(fields[3]);
        if (!section.flashLength) {
            error = "--section " + text + ": flash length is not a 32-bit number";
            return std::nullopt;
        }
    }
    // Unlike the flash length, this field may not be empty: a trailing colon reaches ParseNumber
    // as empty text and is refused.
    if (fields.size() > 4) {
        section.checkedLength = ParseNumber(fields[4]);
        if (!section.checkedLength) {
            error = "--section " + text + ": checked length is not a 32-bit number";
            return std::nullopt;
        }
    }
    return section;
}

}  // namespace updater::packaging
