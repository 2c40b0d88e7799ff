/*
 * Builds a fixed form in the constructor: the icon beside the instance title, two version rows and
 * an OK button. Everything it shows comes in as text, so the box keeps no state and asks nothing
 * of the updater.
 */
#include "shell/qt/AboutBox.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/qt/AppIcon.h"
#include "shell/qt/UpdaterWindow.h"

namespace updater::shell::qt {

CAboutDlg::CAboutDlg(const QString& instanceTitle, const QString& programVersion,
                     const QString& packageVersion, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("About"));

    auto* icon = new QLabel(this);
    icon->setPixmap(MakeAppIcon().pixmap(48, 48));

    auto* title = new QLineEdit(instanceTitle, this);
    title->setReadOnly(true);
    title->setProperty(controlIdProperty, 1003);
    // The edit is made wide enough for the whole title in its own font, with 16 pixels for frame
    // and padding.
    title->setMinimumWidth(title->fontMetrics().horizontalAdvance(instanceTitle) + 16);

    auto* form = new QFormLayout;
    form->addRow(icon, title);
    form->addRow(QStringLiteral("Program version:"), new QLabel(programVersion, this));
    form->addRow(QStringLiteral("Firmware package version:"), new QLabel(packageVersion, this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // OK ends the caller's exec().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(buttons);
}

}  // namespace updater::shell::qt
