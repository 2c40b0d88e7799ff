// The Updater window on the system's MIDI service (the ALSA backend, through
// the factory) of a machine without a sequencer,
// on the offscreen platform: the error box says what is missing, and the
// window stays for a Rescan.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <optional>
#include <string>

#include "midi/system/SystemMidi.h"
#include "shell/InstanceTitle.h"
#include "shell/qt/QtFrontEnd.h"
#include "shell/qt/UpdaterWindow.h"

using updater::shell::ControlId;
using updater::shell::qt::UpdaterWindow;

namespace {

// RunDialog does not hand out its window, so it is looked up among the application's top-level
// widgets. The result is null while no updater window is visible, which a caller must expect
// before the window opens and after it closes.
UpdaterWindow* FindWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<UpdaterWindow*>(top); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace

class QtNoSequencerTest : public QObject {
    Q_OBJECT

  private slots:
    void theErrorBoxSaysWhatIsMissingAndRescanStillWorks() {
        // With a sequencer present there would be no missing service to report, and the wait for
        // the box would have no end.
        if (access("/dev/snd/seq", F_OK) == 0) QSKIP("this machine has a sequencer");
        const auto system =
            updater::midi::MakeSystemMidi({.clientName = updater::shell::InstanceTitle(1)});
        // Shared by the two callbacks: the first stores whether the service could be prepared, the
        // second turns a failure into the text for the box.
        bool available = true;
        updater::shell::qt::QtFrontEnd frontEnd(
            system->Midi(), system->Timers(),
            [&](int instance) {
                available = system->Prepare(updater::shell::InstanceTitle(instance));
            },
            [&]() -> std::optional<std::string> {
                if (available) return std::nullopt;
                return system->MissingServiceText();
            });

        QString caption, text;
        int boxes = 0;
        bool rescanned = false;
        bool visibleAfterRescan = false;
        int outEntries = -1;
        QTimer poll;
        // Each tick does one step: close the box, then click Rescan, then read the list and close
        // the window. The order is kept by `boxes` and `rescanned`. Every box met is counted, so
        // another one after the rescan would make the count 2 and fail the test.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                caption = box->windowTitle();
                text = box->text();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            UpdaterWindow* window = FindWindow();
            if (window == nullptr || boxes == 0) return;
            if (!rescanned) {
                auto* rescan = qobject_cast<QPushButton*>(window->Control(ControlId::rescanButton));
                QVERIFY(rescan->isEnabled());
                rescan->click();
                rescanned = true;
                return;
            }
            visibleAfterRescan = window->isVisible();
            outEntries = qobject_cast<QComboBox*>(window->Control(ControlId::midiOutList))->count();
            poll.stop();
            // Closing the window is what lets RunDialog return.
            window->close();
        });
        poll.start(10);
        // Blocks until the window is closed, so everything above has to be set up first and the
        // results are checked afterwards.
        frontEnd.RunDialog(1);

        QCOMPARE(boxes, 1);
        QCOMPARE(caption, QString("Error"));
        QCOMPARE(text, QString::fromStdString(system->MissingServiceText()));
        QVERIFY(text.contains("ALSA sequencer"));
        QVERIFY(rescanned);
        QVERIFY(visibleAfterRescan);
        // Without a sequencer there are no ports to list, even after the rescan.
        QCOMPARE(outEntries, 0);
    }
};

QTEST_MAIN(QtNoSequencerTest)
#include "QtNoSequencerTest.moc"
