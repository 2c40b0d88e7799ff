#include "shell/win32/Win32FrontEnd.h"

#include <windows.h>

#include <utility>

#include "protocol/DeviceConstants.h"
#include "shell/InstanceTitle.h"
#include "shell/dialog/UpdaterDialogLogic.h"
#include "shell/dialog/PackageVersion.h"
#include "shell/win32/UpdaterDialog.h"
#include "shell/win32/WideText.h"

namespace updater::shell::win32 {

Win32FrontEnd::Win32FrontEnd(midi::MidiBackend& midi, midi::TimerPlatform& timers, Hooks hooks)
    : midi_(midi), timers_(timers), hooks_(std::move(hooks)) {}

void Win32FrontEnd::ShowStartRefusal(const std::string& caption, const std::string& text) {
    // No icon asked for, so the warning icon of the application's own box.
    MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void Win32FrontEnd::RunDialog(int instanceNumber) {
    if (hooks_.beforeDialog) {
        hooks_.beforeDialog(instanceNumber);
    }
    UpdaterDialogLogic::Options options;
    options.instanceNumber = instanceNumber;
    options.timing = hooks_.timing;
    options.deviceLocks = hooks_.deviceLocks;
    // The window outlives the logic, which waits for its worker on the way out.
    UpdaterDialog window(AboutTexts{InstanceTitle(instanceNumber), versionRecord::versionText,
                                    PackageVersionText()},
                         hooks_.deviceChanged);
    UpdaterDialogLogic dialog(window, midi_, timers_, options);
    window.SetEvents(&dialog);
    window.DoModal();
    window.SetEvents(nullptr);
}

}  // namespace updater::shell::win32
