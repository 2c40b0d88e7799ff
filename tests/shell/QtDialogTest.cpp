// The real window driven by the dialog logic, against an emulated device on
// the virtual bus, on the offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>

#include "emulator/EmulatedDevice.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/dialog/UpdaterDialogLogic.h"
#include "shell/qt/QtFrontEnd.h"
#include "shell/qt/UpdaterWindow.h"

using namespace std::chrono_literals;
using updater::emulator::DeviceMode;
using updater::emulator::EmulatedDevice;
using updater::emulator::Fault;
using updater::emulator::MessageKind;
using updater::shell::ControlId;
using updater::shell::UpdaterDialogLogic;
using updater::shell::DialogTiming;
using updater::shell::qt::UpdaterWindow;

namespace {

// One complete setup for a test. The members are declared in order of dependence: the device is
// built on the bus, and the dialog takes both the window and the bus, so it is created last and
// has to go first.
struct WindowRig {
    updater::midi::VirtualBus bus;
    EmulatedDevice device{bus, "KIVU RX Tandem Series"};
    UpdaterWindow window;
    std::unique_ptr<UpdaterDialogLogic> dialog;

    // The device begins in update mode, and the dialog's times are divided down so that a run fits
    // into a test. The window and the logic need each other: the logic takes the window when it is
    // built, and the window learns of the logic afterwards through SetEvents.
    WindowRig() {
        device.SetMode(DeviceMode::update);
        UpdaterDialogLogic::Options options;
        options.timing = ScaledDown(DialogTiming{}, 100);
        dialog = std::make_unique<UpdaterDialogLogic>(window, bus, bus, options);
        window.SetEvents(dialog.get());
    }
    // The window closes while the logic still exists, because closing reports to it through the
    // events pointer. The logic then goes before the window, the device and the bus that it was
    // given. If a test has already reset it, the second reset does nothing.
    ~WindowRig() {
        window.close();
        dialog.reset();
    }
    // The device is attached before the dialog is initialised, so its port is already there for
    // the first fill of the lists. The tests count on this: they start a run without a rescan.
    void Start() {
        device.Attach();
        dialog->OnInitDialog();
        window.show();
    }
    QString Status() const {
        return qobject_cast<QLineEdit*>(window.Control(ControlId::statusText))->text();
    }
    bool Enabled(ControlId id) const { return window.Control(id)->isEnabled(); }
};

}  // namespace

// Each test has objects of its own, so no run leaves state for the next. The waiting macros keep
// the event loop turning, which lets the window follow a run while the test waits.
class QtDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void executeIsDisabledDuringARunAndAfterCompletion() {
        WindowRig rig;
        // The flash time keeps the run going long enough for the checks made in the middle of it.
        rig.device.SetFlashTiming({0ns, 1us});
        rig.Start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QCOMPARE(rig.window.windowTitle(), QString("KIVU RX-14 Tandem System v1.20 Updater"));
        auto* outList = qobject_cast<QComboBox*>(rig.window.Control(ControlId::midiOutList));
        QCOMPARE(outList->currentText(), QString("KIVU RX Tandem Series"));

        // The click is handled before this call returns, so the controls must be off at once and
        // the checks below do not wait.
        QTest::mouseClick(rig.window.Control(ControlId::execute), Qt::LeftButton);
        for (const ControlId id : {ControlId::execute, ControlId::rescanButton,
                                   ControlId::midiInList, ControlId::midiOutList}) {
            QVERIFY(!rig.Enabled(id));
        }
        QVERIFY(rig.Enabled(ControlId::exit));
        // The first write block shows that the run has got as far as the transfer; Execute must
        // still be off then.
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.Received().CountOf(MessageKind::writeBlock) > 0, 20000);
        QVERIFY(!rig.Enabled(ControlId::execute));

        QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("Version update completed."), 30000);
        // The status text can appear before the controls are handed back, hence the wait. Execute
        // stays off after a completed update, and only a rescan turns it on again.
        QTRY_VERIFY(rig.Enabled(ControlId::rescanButton));
        QVERIFY(!rig.Enabled(ControlId::execute));
        QVERIFY(rig.Enabled(ControlId::midiInList));
        auto* bar = qobject_cast<QProgressBar*>(rig.window.Control(ControlId::progressBar));
        QCOMPARE(bar->value(), bar->maximum());

        QTest::mouseClick(rig.window.Control(ControlId::rescanButton), Qt::LeftButton);
        QVERIFY(rig.Enabled(ControlId::execute));
    }

    void aRunErrorShowsTheErrorBoxAndHandsTheControlsBack() {
        WindowRig rig;
        rig.device.AddFault(Fault::Refuse(MessageKind::openSession, 3));
        rig.Start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QString caption, text;
        bool disabledWhileOpen = false;
        auto* poll = new QTimer(&rig.window);
        // The box is modal, so the test can't simply carry on beside it. The timer fires in
        // whichever event loop is running, reads the box and presses its OK button.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll->stop();
                caption = box->windowTitle();
                text = box->text();
                // This has to be read before the click, since the controls come back once the box
                // is closed.
                disabledWhileOpen = !rig.Enabled(ControlId::execute);
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll->start(5);
        // Enter goes to the window and from there to its default button, Execute.
        QTest::keyClick(&rig.window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(text, QString("Transfer error occurred."), 10000);
        QCOMPARE(caption, QString("Error"));
        QVERIFY(disabledWhileOpen);
        QTRY_VERIFY(rig.Enabled(ControlId::execute));
        QVERIFY(rig.Enabled(ControlId::rescanButton));
        QVERIFY(rig.window.isVisible());

        // Execute lost the focus to Exit when the run began; Enter there now
        // closes the window instead of starting a second run.
        // The offscreen platform has no window manager to hand the activation
        // back once the box is gone.
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        QCOMPARE(QApplication::focusWidget(), rig.window.Control(ControlId::exit));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!rig.window.isVisible());
        // A second run would have asked the device for its identity again, so a count of one shows
        // that Enter started none.
        QCOMPARE(rig.device.Received().CountOf(MessageKind::identityRequest), 1U);
    }

    void theStartRefusalIsAPlainWarningWithoutAWindowOfOurs() {
        updater::midi::VirtualBus bus;
        updater::shell::qt::QtFrontEnd frontEnd(bus, bus);
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool updaterWindowShown = false;
        // There is no window here to own the timer, so it has no parent and deletes itself after
        // its one use.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll->stop();
                poll->deleteLater();
                caption = box->windowTitle();
                text = box->text();
                icon = box->icon();
                buttons = static_cast<int>(box->buttons().size());
                // The list of top-level widgets includes hidden ones, so an updater window that
                // was created but not shown would be found too.
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    updaterWindowShown |= dynamic_cast<UpdaterWindow*>(top) != nullptr;
                }
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll->start(5);
        // The call returns only after the box is closed. The timer must therefore be running
        // beforehand, and the captured values are ready right after it.
        frontEnd.ShowStartRefusal("kivu-updater",
                                  "It is forbidden to launch more than 20 instance of this "
                                  "application.");
        QCOMPARE(caption, QString("kivu-updater"));
        QCOMPARE(text,
                 QString("It is forbidden to launch more than 20 instance of this application."));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, 1);
        QVERIFY(!updaterWindowShown);
    }

    void closingDuringTheTransferEndsAtOnce() {
        WindowRig rig;
        rig.device.SetFlashTiming({0ns, 2us});
        rig.Start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QTest::keyClick(&rig.window, Qt::Key_Return);
        // More than five blocks means that the window is closed in the middle of the transfer and
        // not during the opening exchange.
        QTRY_VERIFY_WITH_TIMEOUT(rig.device.Received().CountOf(MessageKind::writeBlock) > 5, 20000);
        QElapsedTimer closing;
        closing.start();
        QTest::keyClick(&rig.window, Qt::Key_Escape);
        QVERIFY(!rig.window.isVisible());
        rig.dialog.reset();  // waits for the worker
        // The limit of one second covers both the closing of the window and the wait for the
        // worker.
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
        // The window outlives the logic, so its status line can still be read here.
        QVERIFY(rig.Status() != QString("Version update completed."));
    }
};

QTEST_MAIN(QtDialogTest)
#include "QtDialogTest.moc"
