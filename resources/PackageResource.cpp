#include "PackageResource.h"

// The package file is assembled into read-only data as it is, which costs
// the build nothing however large it is. UPDATER_PACKAGE_PATH names the file.
#define UPDATER_TEXT(x) #x
#define UPDATER_EXPAND_TEXT(x) UPDATER_TEXT(x)
#define UPDATER_SYMBOL(name) UPDATER_EXPAND_TEXT(__USER_LABEL_PREFIX__) #name

#if defined(_WIN32)
#define UPDATER_RODATA_BEGIN ".section .rdata,\"dr\"\n"
#define UPDATER_RODATA_END ".text\n"
#define UPDATER_LOCAL_SYMBOL(name) ""
#else
#define UPDATER_RODATA_BEGIN ".pushsection .rodata\n"
#define UPDATER_RODATA_END ".popsection\n"
#define UPDATER_LOCAL_SYMBOL(name) ".hidden " UPDATER_SYMBOL(name) "\n"
#endif

// clang-format off
asm(UPDATER_RODATA_BEGIN
    ".balign 16\n"
    ".globl " UPDATER_SYMBOL(updaterPackageBegin) "\n"
    UPDATER_LOCAL_SYMBOL(updaterPackageBegin)
    UPDATER_SYMBOL(updaterPackageBegin) ":\n"
    ".incbin \"" UPDATER_PACKAGE_PATH "\"\n"
    ".globl " UPDATER_SYMBOL(updaterPackageEnd) "\n"
    UPDATER_LOCAL_SYMBOL(updaterPackageEnd)
    UPDATER_SYMBOL(updaterPackageEnd) ":\n"
    UPDATER_RODATA_END);
// clang-format on

extern "C" const std::uint8_t updaterPackageBegin[];
extern "C" const std::uint8_t updaterPackageEnd[];

namespace updater {

std::span<const std::uint8_t> FindPackageResource() {
    return {updaterPackageBegin, updaterPackageEnd};
}

}  // namespace updater
