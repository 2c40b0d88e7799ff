// The About box: the instance title (in an edit with id 1003), the program's
// version and the version code of the firmware package it carries.
#pragma once

#include <QDialog>

namespace updater::shell::qt {

class CAboutDlg final : public QDialog {
  public:
    CAboutDlg(const QString& instanceTitle, const QString& programVersion,
              const QString& packageVersion, QWidget* parent);
};

}  // namespace updater::shell::qt
