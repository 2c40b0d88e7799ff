// The real Qt window, on the offscreen platform.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "shell/qt/UpdaterWindow.h"

using updater::shell::ControlId;
using updater::shell::DialogEvents;
using updater::shell::qt::controlIdProperty;
using updater::shell::qt::UpdaterWindow;

namespace {

class CountingEvents final : public DialogEvents {
  public:
    int init = 0, begin = 0, rescan = 0, destroy = 0;
    void OnInitDialog() override { ++init; }
    void BeginUpdate() override { ++begin; }
    void RescanDevice() override { ++rescan; }
    void OnDestroy() override { ++destroy; }
};

// Runs `check` on the next modal window that appears, then closes it.
void OnNextModal(std::function<void(QWidget*)> check) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, check] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            check(modal);
        }
    });
    poll->start(5);
}

}  // namespace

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
            QCOMPARE(widget->property(controlIdProperty).toInt(), static_cast<int>(c.id));
            QCOMPARE(widget->metaObject()->className(), c.className);
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QCOMPARE(button->text(), QString(c.text));
            }
        }
        QStringList labels;
        for (auto* label : window.findChildren<QLabel*>()) {
            if (label->property(controlIdProperty).toInt() == -1) {
                labels << label->text();
            }
        }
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
            if ((widget->focusPolicy() & Qt::TabFocus) &&
                widget->property(controlIdProperty).isValid()) {
                order << widget->property(controlIdProperty).toInt();
            }
            widget = widget->nextInFocusChain();
        } while (widget != window.Control(ControlId::execute));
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
        QCOMPARE(window.ListSelection(ControlId::midiOutList), -1);
        window.SelectListEntry(ControlId::midiOutList, 1);
        QCOMPARE(window.ListSelection(ControlId::midiOutList), 1);
        window.SetListEntries(ControlId::midiOutList, {"USB オーディオ デバイス"});
        QCOMPARE(window.ListSelection(ControlId::midiOutList), -1);
        auto* list = qobject_cast<QComboBox*>(window.Control(ControlId::midiOutList));
        QCOMPARE(list->itemText(0), QString::fromUtf8("USB オーディオ デバイス"));

        window.SetControlText(ControlId::statusText, "Data transmit  4096 / 921600 ");
        QCOMPARE(qobject_cast<QLineEdit*>(window.Control(ControlId::statusText))->text(),
                 QString("Data transmit  4096 / 921600 "));
        window.SetProgressRange(921600);
        window.SetProgressPosition(4096);
        auto* bar = qobject_cast<QProgressBar*>(window.Control(ControlId::progressBar));
        QCOMPARE(bar->maximum(), 921600);
        QCOMPARE(bar->value(), 4096);
        window.EnableControl(ControlId::execute, false);
        QVERIFY(!window.Control(ControlId::execute)->isEnabled());
    }

    void enterStartsAnUpdateAndNeverCloses() {
        UpdaterWindow window;
        CountingEvents events;
        window.SetEvents(&events);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::execute));

        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter);
        QCOMPARE(events.begin, 2);
        QVERIFY(window.isVisible());
        QCOMPARE(events.destroy, 0);

        window.EnableControl(ControlId::execute, false);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(events.begin, 2);
        QVERIFY(window.isVisible());

        QTest::mouseClick(window.Control(ControlId::rescanButton), Qt::LeftButton);
        QCOMPARE(events.rescan, 1);
    }

    void exitEscapeAndCloseBoxEachCloseOnce() {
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
        OnNextModal([&](QWidget*) { window.reject(); });
        window.ShowErrorBox("Transfer error occurred.");
        QCOMPARE(events.destroy, 1);
        QVERIFY(window.ActiveErrorBox() == nullptr);
        QVERIFY(!window.isVisible());
        window.ShowErrorBox("not shown once closing");  // returns at once
    }

    void f1OpensTheAboutBoxWithTheInstanceTitle() {
        UpdaterWindow window;
        window.SetAboutTexts("KIVU RX-14 Tandem System v1.20 Updater (2)", "1.0.0.0", "0x12");
        bool found = false;
        for (QAction* action : window.actions()) {
            if (action->text() == "About KIVU Lumen Series Updater(&A)...") {
                found = true;
                QCOMPARE(action->shortcut(), QKeySequence(QKeySequence::HelpContents));
            }
        }
        QVERIFY(found);
        QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString shownTitle;
        QStringList labels;
        OnNextModal([&](QWidget* modal) {
            for (auto* edit : modal->findChildren<QLineEdit*>()) {
                if (edit->property(controlIdProperty).toInt() == 1003) {
                    shownTitle = edit->text();
                }
            }
            for (auto* label : modal->findChildren<QLabel*>()) {
                labels << label->text();
            }
            qobject_cast<QDialog*>(modal)->accept();
        });
        QTest::keyClick(&window, Qt::Key_F1);
        QCOMPARE(shownTitle, QString("KIVU RX-14 Tandem System v1.20 Updater (2)"));
        QVERIFY(labels.contains("1.0.0.0"));
        QVERIFY(labels.contains("0x12"));
    }
};

QTEST_MAIN(QtWindowTest)
#include "QtWindowTest.moc"
