#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include "ByteOrder.h"
#include "DemoPackage.h"

namespace updater::testing {

using namespace packageLayout;

Bytes Payload(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    std::uint8_t value = seed;
    for (auto& byte : bytes) {
        byte = value;
        // Works modulo 256 and runs through all 256 values before repeating; seed 3 gives 3, 122,
        // 173.
        value = static_cast<std::uint8_t>(value * 37 + 11);
    }
    return bytes;
}

Bytes Build(const packaging::PackageSource& source) {
    packaging::BuiltPackage built = packaging::BuildPackage(source);
    EXPECT_TRUE(built.ok()) << built.error;
    return built.bytes;
}

packaging::PackageSource InfoOnly() {
    packaging::PackageSource source;
    source.versionCode = 7;
    // The empty flash length makes the flash range as long as the payload, here 300 bytes.
    source.sections.push_back({infoSlot, Payload(300, 3), 0x149000, {}, {}});
    return source;
}

packaging::PackageSource InfoBootMain() {
    packaging::PackageSource source = InfoOnly();
    Bytes boot = Payload(1000, 5);
    // Must precede the build, so that the checksum covers the tail.
    std::copy(bootTail.begin(), bootTail.end(), boot.end() - bootTail.size());
    source.sections.push_back({bootSlot, boot, 0x8000, {}, {}});
    source.sections.push_back({mainSlot, Payload(5000, 9), 0x68000, 8192, 4000});
    return source;
}

const Bytes& StandInPackage() {
    static const Bytes bytes = packaging::MakeDemoPackage().bytes;
    return bytes;
}

void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    // Ends only this helper on failure; the calling test goes on.
    ASSERT_LE(offset + 4, bytes.size());
    WriteLe32(bytes.data() + offset, value);
}

void PutBe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    ASSERT_LE(offset + 4, bytes.size());
    WriteBe32(bytes.data() + offset, value);
}

std::uint32_t GetLe32(const Bytes& bytes, std::size_t offset) {
    // ASSERT_LE needs a void function, so a bad offset is recorded here and 0 returned.
    EXPECT_LE(offset + 4, bytes.size());
    return offset + 4 <= bytes.size() ? ReadLe32(bytes.data() + offset) : 0;
}

std::size_t EntryAt(std::size_t slot) {
    return EntryOffset(slot);
}

std::size_t SectionAt(const Bytes& bytes, std::size_t slot) {
    return GetLe32(bytes, EntryOffset(slot) + entrySectionOffset);
}

std::size_t PayloadAt(const Bytes& bytes, std::size_t slot) {
    return SectionAt(bytes, slot) + sectionHeaderSize;
}

Parsed Parse(const Bytes& bytes, const BootTag& bootTag) {
    Parsed parsed{0, std::make_unique<FirmwarePackage>()};
    // A heap copy of exactly the package's length.
    auto image = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), image.get());
    parsed.result =
        parsed.parser->parse(image.get(), bytes.size(), MakePackageExpectations(bootTag));
    return parsed;
}

}  // namespace updater::testing
