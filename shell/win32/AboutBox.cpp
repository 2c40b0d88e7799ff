/*
 * Runs the About box on its dialog template: DoModal hands the object's address over as the
 * creation parameter, and DialogProc uses it once, in WM_INITDIALOG, to fill the three text
 * controls.
 */
#include "shell/win32/AboutBox.h"

#include "resources/windows/resource.h"
#include "shell/win32/WideText.h"

namespace updater::shell::win32 {

// Returns only after EndDialog, so the texts, which the object merely refers to, must live until
// then.
void CAboutDlg::DoModal(HWND owner) const {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                    &CAboutDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* self = reinterpret_cast<const CAboutDlg*>(lParam);
            SetDlgItemTextW(window, IDC_ABOUT_TITLE, Widen(self->texts_.instanceTitle).c_str());
            SetDlgItemTextW(window, IDC_ABOUT_PROGRAM_VERSION,
                            Widen(self->texts_.programVersion).c_str());
            SetDlgItemTextW(window, IDC_ABOUT_PACKAGE_VERSION,
                            Widen(self->texts_.packageVersion).c_str());
            return TRUE;
        }
        case WM_COMMAND:
            // Esc and the close box arrive as IDCANCEL, whether or not the template has such a
            // button.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace updater::shell::win32
