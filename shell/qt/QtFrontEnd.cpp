/*
 * Joins the Qt window to the dialog logic for one session and tears them down in order. RunDialog
 * prepares the MIDI side, connects window and logic, lets the logic fill the window, then blocks
 * until the window closes. The services are held by reference or plain pointer and must outlive
 * this object.
 */
#include "shell/qt/QtFrontEnd.h"

#include <QMessageBox>

#include "protocol/DeviceConstants.h"
#include "shell/InstanceTitle.h"
#include "shell/dialog/UpdaterDialogLogic.h"
#include "shell/dialog/PackageVersion.h"
#include "shell/qt/CloseOnSignal.h"
#include "shell/qt/UpdaterWindow.h"

namespace updater::shell::qt {

QtFrontEnd::QtFrontEnd(midi::MidiBackend& midi, midi::TimerPlatform& timers,
                       std::function<void(int)> beforeDialog, MidiProblem midiProblem,
                       session::DeviceLocks* deviceLocks)
    : midi_(midi),
      timers_(timers),
      beforeDialog_(std::move(beforeDialog)),
      midiProblem_(std::move(midiProblem)),
      deviceLocks_(deviceLocks) {}

void QtFrontEnd::ShowStartRefusal(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void QtFrontEnd::RunDialog(int instanceNumber) {
    if (beforeDialog_) {
        beforeDialog_(instanceNumber);
    }
    // The window outlives the logic, which waits for its worker on the way out.
    UpdaterWindow window;
    UpdaterDialogLogic::Options options;
    options.instanceNumber = instanceNumber;
    options.deviceLocks = deviceLocks_;
    // The options are complete before this line, because the logic takes them at construction.
    UpdaterDialogLogic dialog(window, midi_, timers_, options);
    window.SetEvents(&dialog);
    window.SetAboutTexts(QString::fromStdString(InstanceTitle(instanceNumber)),
                         QString::fromUtf8(versionRecord::versionText),
                         QString::fromStdString(PackageVersionText()));
    dialog.OnInitDialog();
    if (midiProblem_) {
        if (std::optional<std::string> problem = midiProblem_()) {
            // Queued, so the box opens over the window once it is shown.
            window.Post([&window, text = std::move(*problem)] { window.ShowErrorBox(text); });
        }
    }
    // Declared last, so it goes first: while the logic waits for its worker, a signal has its
    // default effect again.
    CloseOnSignal closeOnSignal(window);
    window.exec();
    // The logic is destroyed before the window, which must not keep a pointer to it.
    window.SetEvents(nullptr);
}

}  // namespace updater::shell::qt
