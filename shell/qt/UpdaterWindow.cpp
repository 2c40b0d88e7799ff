/*
 * Implements the dialog's view with Qt widgets. Clicks go out through events_ to the logic, which
 * answers by calling the setters here to fill lists, texts and the bar. Calls from other threads
 * enter through Post, which queues them on the window's event loop. Every way of closing ends in
 * done(), which sets closing_; from then on clicks are dropped and no new box opens. The window
 * does not own events_, which may be null before the logic is attached and after it is detached.
 */
#include "shell/qt/UpdaterWindow.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/AboutTexts.h"
#include "shell/qt/AboutBox.h"
#include "shell/qt/AppIcon.h"
#include "shell/qt/DialogUnits.h"

namespace updater::shell::qt {
namespace {

// Makes an edit used as a label: its text can be selected and copied but not changed.
QLineEdit* MakeReadOnlyEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setFrame(false);
    // A borderless read-only edit shows the dialog's own background.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

// Stores the template's control id on the widget as a property. It need not be unique: both labels
// carry -1.
void Tag(QWidget* widget, int id) {
    widget->setProperty(controlIdProperty, id);
}

}  // namespace

UpdaterWindow::UpdaterWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowIcon(MakeAppIcon());
    // The controls must exist before the layout, which places them through their member pointers.
    BuildControls();
    BuildLayout();

    // Adding the action to the window serves both routes to the About box: the help key and,
    // through the context menu policy, a right click.
    auto* about = new QAction(QString::fromUtf8(aboutMenuText), this);
    about->setShortcut(QKeySequence::HelpContents);
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, &UpdaterWindow::ShowAboutBox);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

UpdaterWindow::~UpdaterWindow() = default;

void UpdaterWindow::BuildControls() {
    // Created in template order, which is also the tab order. Every push
    // button is auto-default, as in any dialog: Enter presses the focused
    // button, and Execute, the dialog's default, while the focus is on a
    // list or an edit.
    executeButton_ = new QPushButton(QStringLiteral("Execute"), this);
    Tag(executeButton_, static_cast<int>(ControlId::execute));
    executeButton_->setDefault(true);
    exitButton_ = new QPushButton(QStringLiteral("Exit"), this);
    Tag(exitButton_, static_cast<int>(ControlId::exit));
    midiInLabel_ = new QLabel(QStringLiteral("MIDI IN"), this);
    Tag(midiInLabel_, -1);
    midiOutLabel_ = new QLabel(QStringLiteral("MIDI OUT"), this);
    Tag(midiOutLabel_, -1);
    midiInList_ = new QComboBox(this);
    Tag(midiInList_, static_cast<int>(ControlId::midiInList));
    midiOutList_ = new QComboBox(this);
    Tag(midiOutList_, static_cast<int>(ControlId::midiOutList));
    progressBar_ = new QProgressBar(this);
    Tag(progressBar_, static_cast<int>(ControlId::progressBar));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    statusText_ = MakeReadOnlyEdit(this);
    Tag(statusText_, static_cast<int>(ControlId::statusText));
    rescanButton_ = new QPushButton(QStringLiteral("Rescan Device"), this);
    Tag(rescanButton_, static_cast<int>(ControlId::rescanButton));
    statusPicture_ = new QLabel(this);  // no image is ever assigned
    Tag(statusPicture_, static_cast<int>(ControlId::statusPicture));
    stepCounterText_ = MakeReadOnlyEdit(this);
    Tag(stepCounterText_, static_cast<int>(ControlId::stepCounterText));

    // A long port name must not widen the fixed window, so the lists do not size themselves to
    // their contents. Strong focus takes Tab and clicks but not the mouse wheel.
    for (QComboBox* list : {midiInList_, midiOutList_}) {
        list->setFocusPolicy(Qt::StrongFocus);
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    // Each call puts its second widget after its first, so the calls must follow the chain from
    // front to back.
    QWidget::setTabOrder(executeButton_, exitButton_);
    QWidget::setTabOrder(exitButton_, midiInList_);
    QWidget::setTabOrder(midiInList_, midiOutList_);
    QWidget::setTabOrder(midiOutList_, statusText_);
    QWidget::setTabOrder(statusText_, rescanButton_);
    QWidget::setTabOrder(rescanButton_, stepCounterText_);

    // Runs the overload that reads the ports from the two lists.
    connect(executeButton_, &QPushButton::clicked, this, [this] {
        if (events_ != nullptr && !closing_) {
            events_->BeginUpdate();
        }
    });
    connect(rescanButton_, &QPushButton::clicked, this, [this] {
        if (events_ != nullptr && !closing_) {
            events_->RescanDevice();
        }
    });
    // Needs no check of closing_, since reject() leads to done(), which guards itself.
    connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
}

// Stacks the rows from top to bottom, with sizes in dialog units so that they follow the font.
void UpdaterWindow::BuildLayout() {
    // Positions follow dialog template 103 (client area 239 x 161 units).
    const DialogUnits du(fontMetrics());
    auto* column = new QVBoxLayout(this);
    // With a base of 6 by 13 pixels, 7 units become 10 pixels across and 11 down, as the division
    // drops the fraction.
    column->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
    // The gaps come only from the explicit spacings below; a style's default spacing would add to
    // them.
    column->setSpacing(0);

    column->addWidget(midiInLabel_);
    column->addWidget(midiInList_);
    column->addSpacing(du.Y(10));
    column->addWidget(midiOutLabel_);
    column->addWidget(midiOutList_);
    column->addSpacing(du.Y(8));

    auto* rescanRow = new QHBoxLayout;
    rescanRow->addStretch();
    rescanButton_->setFixedSize(du.X(87), du.Y(16));
    rescanRow->addWidget(rescanButton_);
    column->addLayout(rescanRow);

    auto* stepRow = new QHBoxLayout;
    stepRow->setContentsMargins(du.X(5), 0, 0, 0);
    stepCounterText_->setFixedSize(du.X(29), du.Y(12));
    stepRow->addWidget(stepCounterText_);
    stepRow->addStretch();
    column->addLayout(stepRow);
    column->addSpacing(du.Y(1));

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(du.X(5), 0, 0, 0);
    statusText_->setFixedHeight(du.Y(12));
    statusRow->addWidget(statusText_);
    column->addLayout(statusRow);
    column->addSpacing(du.Y(4));

    progressBar_->setFixedHeight(du.Y(14));
    column->addWidget(progressBar_);
    // Takes up the spare height, which keeps the button row at the bottom.
    column->addStretch();
    column->addSpacing(du.Y(13));

    auto* buttonRow = new QHBoxLayout;
    statusPicture_->setFixedSize(du.X(20), du.Y(20));
    buttonRow->addWidget(statusPicture_);
    buttonRow->addStretch();
    executeButton_->setFixedSize(du.X(50), du.Y(16));
    exitButton_->setFixedSize(du.X(50), du.Y(16));
    buttonRow->addWidget(executeButton_, 0, Qt::AlignBottom);
    buttonRow->addSpacing(du.X(13));
    buttonRow->addWidget(exitButton_, 0, Qt::AlignBottom);
    column->addLayout(buttonRow);

    // 225 units are the window's 239 less the two margins of 7.
    for (QComboBox* list : {midiInList_, midiOutList_}) {
        list->setMinimumWidth(du.X(225));
    }
    // A modal frame: the template's client size, neither resized nor maximised.
    setFixedSize(du.X(239), du.Y(161));
    setSizeGripEnabled(false);
}

// To be called before the About box is opened, which shows these texts as they are at that moment.
void UpdaterWindow::SetAboutTexts(QString instanceTitle, QString programVersion,
                                  QString packageVersion) {
    aboutTitle_ = std::move(instanceTitle);
    aboutProgramVersion_ = std::move(programVersion);
    aboutPackageVersion_ = std::move(packageVersion);
}

void UpdaterWindow::ShowAboutBox() {
    if (closing_) {
        return;
    }
    CAboutDlg box(aboutTitle_, aboutProgramVersion_, aboutPackageVersion_, this);
    box.exec();
}

void UpdaterWindow::SetTitle(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

// Any id other than midiInList gives the MIDI OUT list, so callers must pass one of the two list
// ids.
QComboBox* UpdaterWindow::List(ControlId list) const {
    return list == ControlId::midiInList ? midiInList_ : midiOutList_;
}

// Replaces all entries and leaves nothing selected; the caller selects an entry afterwards.
void UpdaterWindow::SetListEntries(ControlId list, const std::vector<std::string>& entries) {
    QComboBox* box = List(list);
    box->clear();
    for (const auto& entry : entries) {
        box->addItem(QString::fromStdString(entry));
    }
    // Qt selects the first entry added to an empty list, which would look like a chosen port.
    box->setCurrentIndex(-1);
}

// An index outside the list clears the selection: with three entries, 3 and -1 both give -1.
void UpdaterWindow::SelectListEntry(ControlId list, int index) {
    QComboBox* box = List(list);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// Gives -1 when nothing is selected.
int UpdaterWindow::ListSelection(ControlId list) const {
    return List(list)->currentIndex();
}

void UpdaterWindow::EnableControl(ControlId control, bool enable) {
    if (QWidget* widget = Control(control)) {
        widget->setEnabled(enable);
    }
}

// Only the two read-only edits take text; for any other control the cast gives null and the call
// does nothing.
void UpdaterWindow::SetControlText(ControlId control, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(control))) {
        edit->setText(QString::fromStdString(text));
        // Shows the beginning of a text that is too long for the edit, not its end.
        edit->setCursorPosition(0);
    }
}

// Set the range before a position beyond the old one: Qt ignores a value outside the range, so 150
// is lost while the bar still runs to 100.
void UpdaterWindow::SetProgressRange(std::int32_t high) {
    progressBar_->setRange(0, high);
}

void UpdaterWindow::SetProgressPosition(std::int32_t position) {
    progressBar_->setValue(position);
}

// Returns only when the box is dismissed. Its nested event loop keeps running posted calls and
// lets the window close meanwhile.
void UpdaterWindow::ShowErrorBox(const std::string& text) {
    if (closing_) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    // The box lives on the stack, so the pointer that done() uses is valid only during exec().
    activeErrorBox_ = &box;
    box.exec();
    activeErrorBox_ = nullptr;
}

// Always queued, even from the window's own thread, so the call never runs inside the caller. If
// the window is destroyed first, the call is dropped.
void UpdaterWindow::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void UpdaterWindow::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    // The timer is started on the window's thread, whichever thread asks.
    Post([this, delay, call = std::move(call)] { QTimer::singleShot(delay, this, call); });
}

// Maps an id to its widget; an id outside the enumeration gives null, which the callers check.
QWidget* UpdaterWindow::Control(ControlId id) const {
    switch (id) {
        case ControlId::execute:
            return executeButton_;
        case ControlId::exit:
            return exitButton_;
        case ControlId::midiInList:
            return midiInList_;
        case ControlId::midiOutList:
            return midiOutList_;
        case ControlId::progressBar:
            return progressBar_;
        case ControlId::statusText:
            return statusText_;
        case ControlId::rescanButton:
            return rescanButton_;
        case ControlId::statusPicture:
            return statusPicture_;
        case ControlId::stepCounterText:
            return stepCounterText_;
    }
    return nullptr;
}

// Reached from Exit, Escape, the close box and a closing signal. The logic is told once, however
// often this is called.
void UpdaterWindow::done(int result) {
    if (!closing_) {
        // Set before the logic is told, so that nothing it triggers can open a box or start a run.
        closing_ = true;
        // The logic releases a worker that waits on this window first; then
        // an error box still open goes, so that its loop ends too.
        if (events_ != nullptr) {
            events_->OnDestroy();
        }
        if (activeErrorBox_ != nullptr) {
            activeErrorBox_->done(QMessageBox::Ok);
        }
    }
    // Ends the window's exec(), so it comes after the logic has been told.
    QDialog::done(result);
}

// Sets the focus on the first showing only; a later one leaves it where the user put it.
void UpdaterWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!initialised_) {
        initialised_ = true;
        executeButton_->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace updater::shell::qt
