// The About box: the instance title (in the edit with id 1003), the
// program's version and the version code of the package it carries.
#pragma once

#include <windows.h>

#include <string>

namespace updater::shell::win32 {

struct AboutTexts {
    std::string instanceTitle;
    std::string programVersion;
    std::string packageVersion;
};

class CAboutDlg {
  public:
    explicit CAboutDlg(const AboutTexts& texts) : texts_(texts) {}
    // Shows the box modally over `owner` until it is closed.
    void DoModal(HWND owner) const;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    const AboutTexts& texts_;
};

}  // namespace updater::shell::win32
