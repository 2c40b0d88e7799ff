#include "DemoPackage.h"

#include <algorithm>

#include "ByteOrder.h"
#include "PackageLayout.h"

namespace updater::packaging {

namespace {

using namespace demoPackage;

// A small fixed-seed generator of our own (64-bit xorshift-multiply), so the
// stand-in comes out byte for byte the same on every build.
class ContentGenerator {
  public:
    std::uint8_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint8_t>((state_ * 0x2545F4914F6CDD1DULL) >> 56);
    }

  private:
    std::uint64_t state_ = 0x4B495655'50373136ULL;
};

// INFO: the first payload byte 0xFF is all the checksum covers; the rest is
// data of our own that the updater does not read.
std::vector<std::uint8_t> InfoPayload(ContentGenerator& generator) {
    std::vector<std::uint8_t> payload(infoPayloadLength);
    payload[0] = 0xFF;
    std::generate(payload.begin() + 1, payload.end(), [&] { return generator.next(); });
    return payload;
}

// MAIN: pseudo-random content whose byte sum is exactly the checksum, then
// 0xFF filler. The generator is steered along the line the sum must follow
// (small bytes above the line, any byte below it), which keeps the sum within
// a few hundred of the target; the last four bytes then make it exact.
std::vector<std::uint8_t> MainPayload(ContentGenerator& generator) {
    constexpr std::uint32_t adjustedBytes = 4;
    constexpr std::uint32_t steeredBytes = mainCheckedLength - adjustedBytes;
    constexpr std::uint64_t steeredTarget = mainChecksum - 2 * 255;  // leaves ~510 to adjust

    std::vector<std::uint8_t> payload(mainPayloadLength, 0xFF);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < steeredBytes; ++i) {
        const std::uint64_t line = steeredTarget * (i + 1) / steeredBytes;
        std::uint8_t byte = generator.next();
        if (sum + byte > line) byte &= 0x3F;
        payload[i] = byte;
        sum += byte;
    }
    const std::uint64_t rest = mainChecksum - sum;  // within 0..4*255 by the steering
    for (std::uint32_t k = 0; k < adjustedBytes; ++k) {
        payload[steeredBytes + k] =
            static_cast<std::uint8_t>(rest / adjustedBytes + (k < rest % adjustedBytes ? 1 : 0));
    }
    return payload;
}

}  // namespace

BuiltPackage MakeDemoPackage() {
    ContentGenerator generator;
    PackageSource source;
    source.versionCode = versionCode;
    source.notice = "KIVU RX-14 Tandem System firmware package (emulation stand-in)";
    source.sections.push_back(
        {infoSlot, InfoPayload(generator), infoFlashAddress, {}, infoCheckedLength});
    source.sections.push_back(
        {mainSlot, MainPayload(generator), mainFlashAddress, {}, mainCheckedLength});
    BuiltPackage built = BuildPackage(source);
    if (!built.ok()) return built;

    // The end of the header block is spaces, as in the package it stands in
    // for; entry 6 lies there, so slot 6 reads as not present.
    std::fill(built.bytes.begin() + 224, built.bytes.begin() + packageLayout::headerSize,
              std::uint8_t{' '});
    if (built.bytes.size() != packageSize) {
        return {{},
                "stand-in package came out at " + std::to_string(built.bytes.size()) +
                    " bytes instead of " + std::to_string(packageSize)};
    }
    const std::size_t mainSectionOffset =
        packageLayout::headerSize + packageLayout::sectionHeaderSize + infoPayloadLength;
    if (ReadBe32(built.bytes.data() + mainSectionOffset + packageLayout::checksumOffset) !=
        mainChecksum) {
        return {{}, "stand-in MAIN content does not sum to its checksum"};
    }
    return built;
}

}  // namespace updater::packaging
