/*
 * Opens an output file through a Win32 handle and wraps it step by step into a C stream. The path
 * is first converted strictly to UTF-16, then the opened object is checked, and its old contents
 * go only after that. Ownership moves from handle to descriptor to stream, and each failure closes
 * the outermost layer reached so far.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "support/OutputFile.h"

namespace updater::support {

namespace {

// Paths come in as UTF-8; the wide functions take any name the system does.
bool ToWide(const std::string& utf8, std::wstring& wide) {
    // An embedded null would end the name early in CreateFileW and open a different file. The
    // length limit also keeps the casts to int below in range.
    if (utf8.empty() || utf8.size() > 32767 || utf8.find('\0') != std::string::npos) {
        return false;
    }
    // With MB_ERR_INVALID_CHARS malformed UTF-8 fails here, instead of naming a file with
    // replacement characters in it.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(length), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                               static_cast<int>(utf8.size()), wide.data(), length) == length;
}

std::string SystemMessage(DWORD code) {
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       0, text, sizeof text, nullptr);
    std::string message(text, length);
    // System messages end in a full stop and a line break, which would break up the caller's line:
    // "Access is denied.\r\n" becomes "Access is denied". A code without a text, say 5, would give
    // "error 5".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

std::FILE* OpenOutputFile(const std::string& path, std::string& error) {
    std::wstring widePath;
    if (!ToWide(path, widePath)) {
        error = "not a valid file name";
        return nullptr;
    }
    // Opened without following a link; emptied only once known to be a file.
    HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle refers to a link itself, not to its target, so the reparse attribute shows it
    // here. Pipes and consoles already fail the disk test.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        error = "not a regular file";
        return nullptr;
    }
    // The file position is 0 after opening, so setting the end there empties the file.
    if (!SetEndOfFile(handle)) {
        error = SystemMessage(GetLastError());
        CloseHandle(handle);
        return nullptr;
    }
    // From here on the descriptor owns the handle, and _close releases both; CloseHandle is right
    // only while this call has failed.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        error = "cannot open the file";
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        error = "cannot open the file";
    }
    return file;
}

}  // namespace updater::support
