// The Updater dialog as a Qt window: the controls, texts, ids and tab order
// of dialog template 103, laid out in the template's arrangement. It shows
// what the dialog logic tells it and forwards the user's commands.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "shell/DialogEvents.h"
#include "shell/DialogView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace updater::shell::qt {

// Every control carries its template id in this property (-1 for the labels).
inline constexpr const char* controlIdProperty = "controlId";

class UpdaterWindow final : public QDialog, public DialogView {
  public:
    explicit UpdaterWindow(QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    // Where Execute, Rescan Device and the closing go. Set before exec().
    void SetEvents(DialogEvents* events) { events_ = events; }
    // The About box's contents, shown on F1 or from the context menu.
    void SetAboutTexts(QString instanceTitle, QString programVersion, QString packageVersion);

    // DialogView.
    void SetTitle(const std::string& title) override;
    void SetListEntries(ControlId list, const std::vector<std::string>& entries) override;
    void SelectListEntry(ControlId list, int index) override;
    int ListSelection(ControlId list) const override;
    void EnableControl(ControlId control, bool enable) override;
    void SetControlText(ControlId control, const std::string& text) override;
    void SetProgressRange(std::int32_t high) override;
    void SetProgressPosition(std::int32_t position) override;
    void ShowErrorBox(const std::string& text) override;
    void Post(std::function<void()> call) override;
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) override;

    // The control with template id `id`, for tests and for the front-end.
    QWidget* Control(ControlId id) const;
    // The error box on screen, if any.
    QMessageBox* ActiveErrorBox() const { return activeErrorBox_; }

    // Exit (clicked, or Enter or Space on it), Esc and the close box all end
    // here; Enter elsewhere never does.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    void BuildLayout();
    void ShowAboutBox();
    QComboBox* List(ControlId list) const;

    DialogEvents* events_ = nullptr;
    bool initialised_ = false;
    bool closing_ = false;
    QPointer<QMessageBox> activeErrorBox_;
    QString aboutTitle_, aboutProgramVersion_, aboutPackageVersion_;

    QPushButton* executeButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QLabel* midiInLabel_ = nullptr;
    QLabel* midiOutLabel_ = nullptr;
    QComboBox* midiInList_ = nullptr;
    QComboBox* midiOutList_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLineEdit* statusText_ = nullptr;
    QPushButton* rescanButton_ = nullptr;
    QLabel* statusPicture_ = nullptr;
    QLineEdit* stepCounterText_ = nullptr;
};

}  // namespace updater::shell::qt
