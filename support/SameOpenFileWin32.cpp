/*
 * Asks the system for the identity of the file behind each stream and compares the two, treating a
 * failed query as not the same.
 */
#include <io.h>
#include <windows.h>

#include "support/SameOpenFile.h"

namespace updater::support {
namespace {

bool IdentityOf(std::FILE* file, BY_HANDLE_FILE_INFORMATION& info) {
    // A descriptor without a system handle gives -1, which must not go on to the query.
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) != 0;
}

}  // namespace

bool SameOpenFile(std::FILE* a, std::FILE* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!IdentityOf(a, first) || !IdentityOf(b, second)) {
        return false;
    }
    // The file index comes in two halves and is unique only within its volume, so all three values
    // must match.
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace updater::support
