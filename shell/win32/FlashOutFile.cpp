/*
 * Writes a byte buffer to a file in one call and reports success only if writing and closing both
 * worked.
 */
#include "shell/win32/FlashOutFile.h"

#include <windows.h>

#include "shell/win32/WideText.h"

namespace updater::shell::win32 {

bool WriteFlashOutFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // WriteFile counts in a DWORD; a larger buffer is refused, after CREATE_ALWAYS has already
    // emptied the file.
    bool written = bytes.size() <= MAXDWORD;
    DWORD done = 0;
    if (written && !bytes.empty()) {
        written = WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr) != 0 &&
                  done == bytes.size();
    }
    // CloseHandle stands first so that it runs even when the write failed.
    return CloseHandle(file) != 0 && written;
}

}  // namespace updater::shell::win32
