// The real Qt window, on the offscreen platform.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "shell/qt/DialogUnits.h"
#include "shell/qt/UpdaterWindow.h"

using updater::shell::ControlId;
using updater::shell::DialogEvents;
using updater::shell::qt::controlIdProperty;
using updater::shell::qt::DialogUnits;
using updater::shell::qt::UpdaterWindow;

namespace {

// What a key press leads to in the window.
enum class Outcome { nothing, beginUpdate, rescan, close };

}  // namespace

// The test tables keep their values in QVariant, which needs these types registered. The macro
// works only at global scope, so the unnamed namespace is closed before it and opened again below.
Q_DECLARE_METATYPE(ControlId)
Q_DECLARE_METATYPE(Outcome)

namespace {

// Counts the calls and changes nothing in the window. Execute therefore stays enabled after
// BeginUpdate, and a test can press it twice and expect a count of 2.
class CountingEvents final : public DialogEvents {
  public:
    int init = 0, begin = 0, rescan = 0, destroy = 0;
    void OnInitDialog() override { ++init; }
    void BeginUpdate() override { ++begin; }
    void RescanDevice() override { ++rescan; }
    void OnDestroy() override { ++destroy; }
};

// The dialog logic's side of a run, as far as the window sees it: Execute
// disables the lists, Execute and Rescan Device; an error ending enables
// them again.
class RunningEvents final : public DialogEvents {
  public:
    explicit RunningEvents(UpdaterWindow& window) : window_(window) {}
    int begin = 0, destroy = 0;
    void OnInitDialog() override {}
    // The controls go off inside the call, while the key press on Execute is still being handled
    // and Execute still has the focus. That is the situation in which the window has to move the
    // focus on.
    void BeginUpdate() override {
        ++begin;
        Enable(false);
    }
    void RescanDevice() override {}
    void OnDestroy() override { ++destroy; }
    // Gives the controls back but leaves the focus where it is.
    void EndWithError() { Enable(true); }

  private:
    // Exit is not in the list, so it stays usable during a run and can receive the focus.
    void Enable(bool enable) {
        for (const ControlId id : {ControlId::midiInList, ControlId::midiOutList,
                                   ControlId::execute, ControlId::rescanButton}) {
            window_.EnableControl(id, enable);
        }
    }
    UpdaterWindow& window_;
};

// Presses and releases `key` where the keyboard input goes: the open list's
// popup, else the focused control, as a user's key press does.
void PressKey(Qt::Key key) {
    // Qt::Key_Enter is the key on the keypad, and a real press of it carries the keypad modifier;
    // Return carries none.
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    // Naming the window as the target would send the key straight to it, past an open list.
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

// Runs `check` on the next modal window that appears, then closes it.
void OnNextModal(std::function<void(QWidget*)> check) {
    // Arm this before the call that opens the modal window, because that call blocks. The timer
    // and its copy of `check` live on after this function has returned. `check` itself must
    // dismiss the window, by a click or accept for example, or the blocked call won't come back.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, check] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped first, so that `check` runs once even if it lets further events be handled.
            poll->stop();
            poll->deleteLater();
            check(modal);
        }
    });
    poll->start(5);
}

}  // namespace

// Every private slot is a test, except those ending in _data: they supply the rows for the test of
// the same name, which then runs once per row.
class QtWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void controlsCarryTheTemplateIdsTextsAndTabOrder() {
        UpdaterWindow window;
        const struct {
            ControlId id;
            const char* className;
            const char* text;
        } controls[] = {
            {ControlId::execute, "QPushButton", "Execute"},
            {ControlId::exit, "QPushButton", "Exit"},
            {ControlId::midiInList, "QComboBox", nullptr},
            {ControlId::midiOutList, "QComboBox", nullptr},
            {ControlId::progressBar, "QProgressBar", nullptr},
            {ControlId::statusText, "QLineEdit", ""},
            {ControlId::rescanButton, "QPushButton", "Rescan Device"},
            {ControlId::statusPicture, "QLabel", ""},
            {ControlId::stepCounterText, "QLineEdit", ""},
        };
        for (const auto& c : controls) {
            QWidget* widget = window.Control(c.id);
            QVERIFY(widget != nullptr);
            // The id is stored as a property on the widget, which is how tests can tell the
            // dialog's own controls from helper widgets that Qt creates inside them.
            QCOMPARE(widget->property(controlIdProperty).toInt(), static_cast<int>(c.id));
            // This compares the exact class, so a subclass with its own meta-object would not pass
            // as the plain Qt control.
            QCOMPARE(widget->metaObject()->className(), c.className);
            // Only push buttons have their text compared.
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QCOMPARE(button->text(), QString(c.text));
            }
        }
        QStringList labels;
        for (auto* label : window.findChildren<QLabel*>()) {
            // The fixed captions carry the id -1. The status picture is a QLabel as well, but has
            // an id of its own and is left out here.
            if (label->property(controlIdProperty).toInt() == -1) {
                labels << label->text();
            }
        }
        // Sorted because the order in which the children are found is not part of what is checked.
        labels.sort();
        QCOMPARE(labels, (QStringList{"MIDI IN", "MIDI OUT"}));
        QVERIFY(qobject_cast<QPushButton*>(window.Control(ControlId::execute))->isDefault());
        QVERIFY(qobject_cast<QLineEdit*>(window.Control(ControlId::statusText))->isReadOnly());
        QVERIFY(qobject_cast<QLineEdit*>(window.Control(ControlId::stepCounterText))->isReadOnly());
        auto* bar = qobject_cast<QProgressBar*>(window.Control(ControlId::progressBar));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);

        // Tab order is template order: the focusable controls, round once.
        QList<int> order;
        QWidget* widget = window.Control(ControlId::execute);
        do {
            // Both conditions are needed: the first drops controls that Tab skips, the second
            // drops Qt's inner widgets, which have no id.
            if ((widget->focusPolicy() & Qt::TabFocus) &&
                widget->property(controlIdProperty).isValid()) {
                order << widget->property(controlIdProperty).toInt();
            }
            // The focus chain is a ring, so the walk ends when it is back at Execute.
            widget = widget->nextInFocusChain();
        } while (widget != window.Control(ControlId::execute));
        // Seven of the nine controls: the progress bar and the picture take no focus by Tab.
        QCOMPARE(order, (QList<int>{1, 2, 1000, 1001, 1003, 1004, 1006}));

        const QList<QSize> sizes = window.windowIcon().availableSizes();
        for (const int side : {16, 32, 48}) {
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        }
    }

    void viewOperationsReachTheControls() {
        UpdaterWindow window;
        window.SetTitle("KIVU RX-14 Tandem System v1.20 Updater (3)");
        QCOMPARE(window.windowTitle(), QString("KIVU RX-14 Tandem System v1.20 Updater (3)"));

        window.SetListEntries(ControlId::midiOutList, {"Midi Through", "KIVU RX Tandem Series"});
        // A QComboBox selects its first entry by itself when it is filled from empty, so the
        // window has to clear the selection. No port may look chosen before the logic chooses one.
        QCOMPARE(window.ListSelection(ControlId::midiOutList), -1);
        window.SelectListEntry(ControlId::midiOutList, 1);
        QCOMPARE(window.ListSelection(ControlId::midiOutList), 1);
        // Refilling while entry 1 is selected must drop both the old entries and the selection.
        window.SetListEntries(ControlId::midiOutList, {"USB オーディオ デバイス"});
        QCOMPARE(window.ListSelection(ControlId::midiOutList), -1);
        auto* list = qobject_cast<QComboBox*>(window.Control(ControlId::midiOutList));
        QCOMPARE(list->itemText(0), QString::fromUtf8("USB オーディオ デバイス"));

        // The double space and the one at the end must reach the control unchanged.
        window.SetControlText(ControlId::statusText, "Data transmit  4096 / 921600 ");
        QCOMPARE(qobject_cast<QLineEdit*>(window.Control(ControlId::statusText))->text(),
                 QString("Data transmit  4096 / 921600 "));
        // The range comes before the position: a QProgressBar ignores values outside its range,
        // and 4096 lies beyond the initial 0 to 100.
        window.SetProgressRange(921600);
        window.SetProgressPosition(4096);
        auto* bar = qobject_cast<QProgressBar*>(window.Control(ControlId::progressBar));
        QCOMPARE(bar->maximum(), 921600);
        QCOMPARE(bar->value(), 4096);
        window.EnableControl(ControlId::execute, false);
        QVERIFY(!window.Control(ControlId::execute)->isEnabled());
    }

    void enterOnExecuteStartsAnUpdateAndNeverCloses() {
        UpdaterWindow window;
        CountingEvents events;
        window.SetEvents(&events);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::execute));

        // Return and keypad Enter each have to start an update, hence the count of 2. Neither may
        // fall through to closing the dialog.
        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter);
        QCOMPARE(events.begin, 2);
        QVERIFY(window.isVisible());
        QCOMPARE(events.destroy, 0);

        // With the focus off the buttons, a disabled Execute takes no Enter.
        window.Control(ControlId::midiInList)->setFocus(Qt::TabFocusReason);
        // The focus was moved away before Execute goes off. In the other order it would pass on to
        // Exit, where Enter closes the window.
        window.EnableControl(ControlId::execute, false);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(events.begin, 2);
        QVERIFY(window.isVisible());

        QTest::mouseClick(window.Control(ControlId::rescanButton), Qt::LeftButton);
        QCOMPARE(events.rescan, 1);
    }

    void keysActOnTheFocusedControlAsInAnyDialog_data() {
        QTest::addColumn<ControlId>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("executeEnabled");
        QTest::addColumn<Outcome>("outcome");
        // The values are streamed in the order of the columns above. The key travels as an int
        // because its column is declared as one, and the test must fetch it with the same type.
        const auto row = [](const char* name, ControlId focus, Qt::Key key, bool executeEnabled,
                            Outcome outcome) {
            QTest::newRow(name) << focus << static_cast<int>(key) << executeEnabled << outcome;
        };
        using enum Outcome;
        // A focused push button takes Enter and Space itself.
        row("Execute Return", ControlId::execute, Qt::Key_Return, true, beginUpdate);
        row("Execute keypad Enter", ControlId::execute, Qt::Key_Enter, true, beginUpdate);
        row("Execute Space", ControlId::execute, Qt::Key_Space, true, beginUpdate);
        row("Exit Return", ControlId::exit, Qt::Key_Return, true, close);
        row("Exit keypad Enter", ControlId::exit, Qt::Key_Enter, true, close);
        row("Exit Space", ControlId::exit, Qt::Key_Space, true, close);
        row("Exit Return, Execute off", ControlId::exit, Qt::Key_Return, false, close);
        row("Rescan Return", ControlId::rescanButton, Qt::Key_Return, true, rescan);
        row("Rescan Space", ControlId::rescanButton, Qt::Key_Space, true, rescan);
        row("Rescan Return, Execute off", ControlId::rescanButton, Qt::Key_Return, false, rescan);
        // Elsewhere Enter goes to the default button, Execute, and only while
        // it is enabled.
        row("MIDI IN Return", ControlId::midiInList, Qt::Key_Return, true, beginUpdate);
        row("MIDI OUT keypad Enter", ControlId::midiOutList, Qt::Key_Enter, true, beginUpdate);
        row("status line Return", ControlId::statusText, Qt::Key_Return, true, beginUpdate);
        row("step counter Return", ControlId::stepCounterText, Qt::Key_Return, true, beginUpdate);
        // With Execute off, Enter is not handed on to Exit or Rescan Device; nothing happens at
        // all.
        row("MIDI IN Return, Execute off", ControlId::midiInList, Qt::Key_Return, false, nothing);
        row("MIDI OUT Return, Execute off", ControlId::midiOutList, Qt::Key_Return, false, nothing);
        row("status line Return, Execute off", ControlId::statusText, Qt::Key_Return, false,
            nothing);
        // Esc closes from anywhere.
        row("Execute Esc", ControlId::execute, Qt::Key_Escape, true, close);
        row("MIDI OUT Esc", ControlId::midiOutList, Qt::Key_Escape, true, close);
        row("Rescan Esc", ControlId::rescanButton, Qt::Key_Escape, false, close);
    }

    void keysActOnTheFocusedControlAsInAnyDialog() {
        QFETCH(ControlId, focus);
        QFETCH(int, key);
        QFETCH(bool, executeEnabled);
        QFETCH(Outcome, outcome);
        UpdaterWindow window;
        CountingEvents events;
        window.SetEvents(&events);
        // Both lists have two entries with the second selected, so a key that wrongly reached a
        // list would show up as a changed selection at the end.
        for (const ControlId list : {ControlId::midiInList, ControlId::midiOutList}) {
            window.SetListEntries(list, {"Midi Through", "KIVU RX Tandem Series"});
            window.SelectListEntry(list, 1);
        }
        window.EnableControl(ControlId::execute, executeEnabled);
        window.show();
        // Waiting for exposure is not enough here: only an active window has the application's
        // focus widget.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.Control(focus)->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), window.Control(focus));

        PressKey(static_cast<Qt::Key>(key));
        // At most one counter may move. For "Exit Return, Execute off" the counts are begin 0,
        // rescan 0 and destroy 1, and the window is hidden; for `nothing` all three stay 0 and the
        // window stays open.
        QCOMPARE(events.begin, outcome == Outcome::beginUpdate ? 1 : 0);
        QCOMPARE(events.rescan, outcome == Outcome::rescan ? 1 : 0);
        QCOMPARE(events.destroy, outcome == Outcome::close ? 1 : 0);
        QCOMPARE(window.isVisible(), outcome != Outcome::close);
        QCOMPARE(window.ListSelection(ControlId::midiInList), 1);
        QCOMPARE(window.ListSelection(ControlId::midiOutList), 1);
    }

    void enterAfterAnErrorEndingClosesInsteadOfStartingAgain() {
        UpdaterWindow window;
        RunningEvents events(window);
        window.SetEvents(&events);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::execute));

        // Execute goes off under the focus, which moves on to Exit.
        PressKey(Qt::Key_Return);
        QCOMPARE(events.begin, 1);
        QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::exit));
        // Execute is enabled again, but the focus does not go back to it.
        events.EndWithError();
        QVERIFY(window.Control(ControlId::execute)->isEnabled());

        // The same key as before now acts on Exit: the count of updates stays at 1 and the window
        // closes.
        PressKey(Qt::Key_Return);
        QCOMPARE(events.begin, 1);
        QCOMPARE(events.destroy, 1);
        QVERIFY(!window.isVisible());
    }

    // The list starts at entry 0 and Down highlights entry 1. Return takes the highlight, so 1 is
    // expected; Esc drops it, so the selection is still 0.
    void enterAndEscInAnOpenListActOnTheListOnly_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("selection");
        QTest::newRow("Return takes the highlighted entry")
            << static_cast<int>(Qt::Key_Return) << 1;
        QTest::newRow("Esc keeps the selection") << static_cast<int>(Qt::Key_Escape) << 0;
    }

    void enterAndEscInAnOpenListActOnTheListOnly() {
        QFETCH(int, key);
        QFETCH(int, selection);
        UpdaterWindow window;
        CountingEvents events;
        window.SetEvents(&events);
        window.SetListEntries(ControlId::midiInList, {"Midi Through", "KIVU RX Tandem Series"});
        window.SelectListEntry(ControlId::midiInList, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* list = qobject_cast<QComboBox*>(window.Control(ControlId::midiInList));
        list->setFocus(Qt::TabFocusReason);
        list->showPopup();
        // The popup must be active before the keys are sent, or they would go to the closed list
        // or the window.
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);

        PressKey(Qt::Key_Down);
        PressKey(static_cast<Qt::Key>(key));
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QCOMPARE(window.ListSelection(ControlId::midiInList), selection);
        // The popup uses up the key. Return must not also press Execute, and Esc must not also
        // close the window.
        QCOMPARE(events.begin, 0);
        QCOMPARE(events.destroy, 0);
        QVERIFY(window.isVisible());
    }

    void theWindowHasTheFixedSizeOfTheTemplate() {
        UpdaterWindow window;
        // Dialog units depend on the font, so the expected size is worked out from the window's
        // own font metrics and not written in pixels.
        const DialogUnits du(window.fontMetrics());
        const QSize templateSize(du.X(239), du.Y(161));
        // Equal minimum and maximum sizes are what makes the size fixed; the resize below is cut
        // back to it.
        QCOMPARE(window.minimumSize(), templateSize);
        QCOMPARE(window.maximumSize(), templateSize);
        QVERIFY(!window.isSizeGripEnabled());
        QVERIFY(window.findChildren<QSizeGrip*>().isEmpty());
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), templateSize);
        window.resize(templateSize * 2);
        QCOMPARE(window.size(), templateSize);
        // Every control still fits in it whole.
        for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A control's geometry is given in its parent's coordinates, so it can be compared
            // with the window's rectangle only for direct children.
            if (control->property(controlIdProperty).isValid()) {
                QVERIFY2(window.rect().contains(control->geometry()),
                         qPrintable(control->property(controlIdProperty).toString()));
            }
        }
    }

    void exitEscapeAndCloseBoxEachCloseOnce() {
        // Three ways to close that enter the window at different points: the Esc key, the Exit
        // button and a plain close() like that of the close box. Each must report OnDestroy
        // exactly once, and each gets a fresh window and counter.
        const std::function<void(UpdaterWindow&)> closers[] = {
            [](UpdaterWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
            [](UpdaterWindow& w) { QTest::mouseClick(w.Control(ControlId::exit), Qt::LeftButton); },
            [](UpdaterWindow& w) { w.close(); },
        };
        for (const auto& close : closers) {
            UpdaterWindow window;
            CountingEvents events;
            window.SetEvents(&events);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            close(window);
            QVERIFY(!window.isVisible());
            QCOMPARE(events.destroy, 1);
        }
    }

    void errorBoxIsModalCaptionedErrorWithOneOkButton() {
        UpdaterWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A failed check inside the callback leaves only the callback. This flag is set after the
        // last check there, so it also shows that the box appeared and that every check passed.
        bool checked = false;
        OnNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            QCOMPARE(box->windowTitle(), QString("Error"));
            QCOMPARE(box->text(), QString("Can't open MIDI In device."));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box->parentWidget(), &window);
            checked = true;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        // Blocks until the box is closed, which the callback above does from inside the box's own
        // event loop.
        window.ShowErrorBox("Can't open MIDI In device.");
        QVERIFY(checked);
        QVERIFY(window.isVisible());
    }

    void closingTheWindowClosesAnOpenErrorBox() {
        UpdaterWindow window;
        CountingEvents events;
        window.SetEvents(&events);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is closed from beneath its open box. ShowErrorBox must then return by itself,
        // since nobody presses OK.
        OnNextModal([&](QWidget*) { window.reject(); });
        window.ShowErrorBox("Transfer error occurred.");
        QCOMPARE(events.destroy, 1);
        QVERIFY(window.ActiveErrorBox() == nullptr);
        QVERIFY(!window.isVisible());
        // No callback is waiting this time, so a box that did open here would hold the test up.
        window.ShowErrorBox("not shown once closing");  // returns at once
    }

    void f1OpensTheAboutBoxWithTheInstanceTitle() {
        UpdaterWindow window;
        window.SetAboutTexts("KIVU RX-14 Tandem System v1.20 Updater (2)", "1.0.0.0", "0x12");
        bool found = false;
        for (QAction* action : window.actions()) {
            if (action->text() == "About KIVU Lumen Series Updater(&A)...") {
                found = true;
                // HelpContents is the platform's own help key. The test presses F1 further down,
                // so it needs a platform where the two are the same.
                QCOMPARE(action->shortcut(), QKeySequence(QKeySequence::HelpContents));
            }
        }
        QVERIFY(found);
        // With this policy the window's actions form its context menu, so the About entry can be
        // reached by mouse as well as by key.
        QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString shownTitle;
        QStringList labels;
        OnNextModal([&](QWidget* modal) {
            for (auto* edit : modal->findChildren<QLineEdit*>()) {
                // The id 1003 also occurs in the main window; searching only the children of the
                // modal box keeps the two apart.
                if (edit->property(controlIdProperty).toInt() == 1003) {
                    shownTitle = edit->text();
                }
            }
            for (auto* label : modal->findChildren<QLabel*>()) {
                labels << label->text();
            }
            // Ends the About box, which lets the key click below return.
            qobject_cast<QDialog*>(modal)->accept();
        });
        // The values are collected while this call is running, so they can be compared directly
        // after it.
        QTest::keyClick(&window, Qt::Key_F1);
        QCOMPARE(shownTitle, QString("KIVU RX-14 Tandem System v1.20 Updater (2)"));
        QVERIFY(labels.contains("1.0.0.0"));
        QVERIFY(labels.contains("0x12"));
    }
};

QTEST_MAIN(QtWindowTest)
#include "QtWindowTest.moc"
