// kivu-updater.exe: the Updater dialog on the system's MIDI devices,
// in the lowest free instance slot; with --emulate, on an emulated device.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "midi/system/SystemMidi.h"
#include "shell/UpdaterApplication.h"
#include "shell/InstanceTitle.h"
#include "shell/demo/DemoDevice.h"
#include "shell/slots/NamedMutexSlotClaimer.h"
#include "shell/win32/ApplicationName.h"
#include "shell/win32/ProgramArguments.h"
#include "shell/win32/SystemLibraries.h"
#include "shell/win32/WideText.h"
#include "shell/win32/Win32FrontEnd.h"
#include "shell/slots/SystemDeviceLocks.h"
#include "support/OutputFile.h"

namespace {

using updater::shell::win32::Narrow;
using updater::shell::win32::Widen;

std::vector<std::string> CommandLineArguments() {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; words != nullptr && i < count; ++i) {
        arguments.push_back(Narrow(words[i]));
    }
    if (words != nullptr) {
        LocalFree(words);
    }
    return arguments;
}

void RunApplication(updater::shell::AppFrontEnd& frontEnd) {
    updater::shell::NamedMutexSlotClaimer slotClaimer;
    updater::shell::UpdaterApplication theApp(slotClaimer, frontEnd,
                                          updater::shell::win32::ApplicationName());
    theApp.InitInstance();
}

int RunEmulated(const updater::shell::win32::ProgramArguments& arguments) {
    updater::shell::DemoDevice demo(arguments.emulation);
    // The bus tells the dialog of its own device changes.
    updater::shell::win32::Win32FrontEnd frontEnd(
        demo.Bus(), demo.Bus(),
        {[&demo](int instance) { demo.Attach(instance); }, {}, arguments.timing});
    RunApplication(frontEnd);
    if (arguments.flashOutPath.empty()) {
        return 0;
    }
    // The same rules as the command line's: a regular file, never a link.
    std::string error;
    std::FILE* file = updater::support::OpenOutputFile(arguments.flashOutPath, error);
    return updater::support::WriteAndClose(file, demo.FlashContents(), error) ? 0 : 7;
}

int RunOnSystemDevices(const updater::shell::win32::ProgramArguments& arguments) {
    // The dialog hears WM_DEVICECHANGE itself and passes it on.
    const auto system = updater::midi::MakeSystemMidi();
    updater::midi::SystemMidi& midi = *system;
    // The MIDI service may let several programs open one port: the lock keeps
    // our own copies apart.
    const auto deviceLocks = updater::shell::MakeSystemDeviceLocks();
    updater::shell::win32::Win32FrontEnd frontEnd(
        midi.Midi(), midi.Timers(),
        {// Windows always has its MIDI service: one that failed to load shows as no devices.
         [&midi](int instance) { midi.Prepare(updater::shell::InstanceTitle(instance)); },
         [&midi] { midi.NotifyDeviceChange(); }, arguments.timing, deviceLocks.get()});
    RunApplication(frontEnd);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    updater::shell::win32::RestrictLibrarySearch();
    updater::shell::win32::RegisterCommonControls();

    const updater::shell::win32::ProgramArguments arguments =
        updater::shell::win32::ParseProgramArguments(CommandLineArguments());
    if (!arguments.error.empty()) {
        MessageBoxW(nullptr, Widen(arguments.error).c_str(),
                    Widen(updater::shell::win32::ApplicationName()).c_str(),
                    MB_OK | MB_ICONERROR);
        return 2;
    }
    return arguments.emulate ? RunEmulated(arguments) : RunOnSystemDevices(arguments);
}
