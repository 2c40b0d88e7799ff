// Drives the Updater window of the real kivu-updater in the VM, as a person
// at the screen would. Qt's offscreen platform takes no input from outside
// the process, so this is loaded into the program with LD_PRELOAD and does
// its work from the program's own event loop: the program's main, slot, MIDI
// service and window are all its own.
//
// It waits for the window with both ports chosen, clicks Execute once and
// never again, prints every status line and error box, and clicks Exit once
// the run has ended or VM_WINDOW_DRIVER_TIMEOUT_S (default 240) has passed.
// Every line it prints starts with "driver: at SECONDS s: "; how the run
// ended is one of "result: completed", "error box: TEXT" (TEXT's further
// lines follow as they are) or "gave up: WHY".
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/DialogView.h"
#include "shell/qt/UpdaterWindow.h"

namespace {

using updater::shell::ControlId;

constexpr int pollMs = 50;
constexpr long defaultTimeoutS = 240;
constexpr long longestTimeoutS = 3600;
const QString completedText = QStringLiteral("Version update completed.");

long TimeoutSeconds() {
    const char* text = std::getenv("VM_WINDOW_DRIVER_TIMEOUT_S");
    if (text == nullptr) return defaultTimeoutS;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > longestTimeoutS) {
        return defaultTimeoutS;
    }
    return value;
}

template <typename Widget>
Widget* FindControl(QWidget* window, ControlId id) {
    for (Widget* widget : window->findChildren<Widget*>()) {
        if (widget->property(updater::shell::qt::controlIdProperty).toInt() ==
            static_cast<int>(id)) {
            return widget;
        }
    }
    return nullptr;
}

// Clicks `button` from a call of its own, after the poll that asked for it:
// a click that opens a modal box runs the box's event loop inside the click,
// and a poll still running there would never run again to see the box.
void Click(QAbstractButton* button) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target = QPointer<QAbstractButton>(button)] {
            if (target) QTest::mouseClick(target, Qt::LeftButton);
        },
        Qt::QueuedConnection);
}

// The Updater window: the shown top-level window that has an Execute button.
QWidget* FindWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && FindControl<QPushButton>(widget, ControlId::execute)) {
            return widget;
        }
    }
    return nullptr;
}

class Driver {
  public:
    Driver() : deadlineMs_(TimeoutSeconds() * 1000) {
        clock_.start();
        timer_ = new QTimer(QCoreApplication::instance());
        QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
        timer_->start(pollMs);
        Say("loaded, giving up after " + std::to_string(deadlineMs_ / 1000) + " s");
    }

  private:
    enum class Phase { waitingForPorts, running, finished };

    void Say(const std::string& text) const {
        std::printf("driver: at %.2f s: %s\n", static_cast<double>(clock_.elapsed()) / 1000.0,
                    text.c_str());
        std::fflush(stdout);
    }

    void Poll() {
        if (phase_ == Phase::finished) return;
        QWidget* window = FindWindow();
        if (window == nullptr) {
            GiveUpAtDeadline(nullptr, "no Updater window");
            return;
        }
        if (QMessageBox* box = ShownErrorBox(window)) {
            // Its OK now, Exit once the box has gone, as a user would end
            // the program.
            if (!errorShown_) {
                Say("error box: " + box->text().toStdString());
                Click(box->button(QMessageBox::Ok));
                errorShown_ = true;
            }
            return;
        }
        if (errorShown_) {
            Finish(window);
            return;
        }
        if (phase_ == Phase::waitingForPorts) {
            PressExecuteWhenReady(window);
        } else {
            FollowRun(window);
        }
    }

    QMessageBox* ShownErrorBox(QWidget* window) const {
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    }

    void PressExecuteWhenReady(QWidget* window) {
        auto* in = FindControl<QComboBox>(window, ControlId::midiInList);
        auto* out = FindControl<QComboBox>(window, ControlId::midiOutList);
        auto* execute = FindControl<QPushButton>(window, ControlId::execute);
        const bool ready = in != nullptr && out != nullptr && execute != nullptr &&
                           in->currentIndex() >= 0 && out->currentIndex() >= 0 &&
                           execute->isEnabled();
        if (!ready) {
            GiveUpAtDeadline(window, "the ports were never both chosen");
            return;
        }
        Say("MIDI IN: " + in->currentText().toStdString());
        Say("MIDI OUT: " + out->currentText().toStdString());
        Click(execute);
        Say("clicked Execute");
        phase_ = Phase::running;
    }

    void FollowRun(QWidget* window) {
        auto* status = FindControl<QLineEdit>(window, ControlId::statusText);
        auto* steps = FindControl<QLineEdit>(window, ControlId::stepCounterText);
        if (status == nullptr || steps == nullptr) {
            GiveUpAtDeadline(window, "no status line or step counter");
            return;
        }
        if (steps->text() != lastSteps_) {
            lastSteps_ = steps->text();
            Say("steps: " + lastSteps_.toStdString());
        }
        if (status->text() != lastStatus_) {
            lastStatus_ = status->text();
            Say("status: " + lastStatus_.toStdString());
        }
        if (lastStatus_ == completedText) {
            if (auto* bar = FindControl<QProgressBar>(window, ControlId::progressBar)) {
                Say("progress: " + std::to_string(bar->value()) + " of " +
                    std::to_string(bar->maximum()));
            }
            Say("result: completed");
            Finish(window);
            return;
        }
        GiveUpAtDeadline(window, "no \"" + completedText.toStdString() + "\" in time");
    }

    void GiveUpAtDeadline(QWidget* window, const std::string& why) {
        if (clock_.elapsed() < deadlineMs_) return;
        Say("gave up: " + why);
        if (window != nullptr) {
            Finish(window);
        } else {
            phase_ = Phase::finished;
            QCoreApplication::exit(1);
        }
    }

    void Finish(QWidget* window) {
        phase_ = Phase::finished;
        timer_->stop();
        auto* exit = FindControl<QPushButton>(window, ControlId::exit);
        if (exit == nullptr) {
            Say("no Exit button");
            QCoreApplication::exit(1);
            return;
        }
        Say("clicked Exit");
        Click(exit);
    }

    QElapsedTimer clock_;
    const qint64 deadlineMs_;
    QTimer* timer_ = nullptr;
    Phase phase_ = Phase::waitingForPorts;
    bool errorShown_ = false;
    QString lastStatus_, lastSteps_;
};

// Runs when the program's QApplication is made; the driver lives as long.
void StartDriver() {
    static Driver* driver = nullptr;
    if (driver == nullptr) driver = new Driver();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
