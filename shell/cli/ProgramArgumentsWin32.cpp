/*
 * Reads the wide command line, splits it and converts each argument to UTF-8. If the split fails,
 * main's own narrow arguments are used as they are.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "shell/cli/ProgramArguments.h"

namespace updater::shell::cli {

namespace {

std::string ToUtf8(const wchar_t* wide) {
    // With -1 the count includes the terminating null, so 1 means an empty string and 0 a failure;
    // the null is cut off again below.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes) - 1);
    return text;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argc < 1 || argv == nullptr ? std::vector<std::string>{}
                                           : std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(ToUtf8(wide[i]));
    }
    // The pointers and their strings share one block, freed once after the last conversion.
    LocalFree(wide);
    return arguments;
}

}  // namespace updater::shell::cli
