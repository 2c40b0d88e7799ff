/*
 * Runs the dialog's window and carries traffic both ways between it and the dialog logic. Window
 * messages go from DialogProc to Handle and on to the events object; the logic answers through the
 * DialogView setters, which become control messages. Calls from other threads wait in a queue
 * guarded by the mutex, and a posted message makes the window's thread run them; delayed calls
 * take the same way and then wait on a window timer. Once closing begins, commands, device changes
 * and error boxes are ignored, and after the modal loop ends further posts are dropped.
 */
#include "shell/win32/UpdaterDialog.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "resources/windows/resource.h"
#include "shell/win32/WideText.h"

namespace updater::shell::win32 {
namespace {

// Tells the window's thread that calls are queued for it.
constexpr UINT runPostedCallsMessage = WM_APP + 1;

// An absent string gives length 0 and so an empty text; one longer than 511 characters is cut to
// fit the buffer.
std::wstring LoadTextW(UINT id) {
    std::array<wchar_t, 512> text{};
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, text.data(), int(text.size()));
    return std::wstring(text.data(), length > 0 ? std::size_t(length) : 0);
}

// The template leaves the place to the program: the middle of the screen
// the dialog opens on.
void CentreOnWorkArea(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT frame;
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(window, &frame)) {
        return;
    }
    const RECT& area = monitor.rcWork;
    // On a work area from 0 to 1920, a dialog 500 wide goes to (1920 - 500) / 2 = 710. The left
    // edge is added because a second monitor's area need not start at 0.
    const int x = area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2;
    // A dialog larger than the work area would get a position before its start; the maximum keeps
    // the title bar and the left edge in view.
    SetWindowPos(window, nullptr, std::max<int>(x, area.left), std::max<int>(y, area.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

UpdaterDialog::UpdaterDialog(AboutTexts aboutTexts, std::function<void()> deviceChanged)
    : aboutTexts_(std::move(aboutTexts)), deviceChanged_(std::move(deviceChanged)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Loaded without LR_SHARED, so the object owns both icons and its destructor has to destroy
    // them.
    bigIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
}

UpdaterDialog::~UpdaterDialog() {
    if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

void UpdaterDialog::DoModal() {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATER_DIALOG), nullptr,
                    &UpdaterDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // The loop is over, so nothing would run the remaining calls. The flag is set under the same
    // lock that Post takes: a late call is either cleared here or refused there.
    std::lock_guard lock(postedMutex_);
    windowGone_ = true;
    window_ = nullptr;
    posted_.clear();
}

INT_PTR CALLBACK UpdaterDialog::DialogProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<UpdaterDialog*>(lParam);
        // Later messages carry no object pointer, so it is kept in the window. Those that arrive
        // before WM_INITDIALOG, such as WM_SETFONT, find null there and get the default handling.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        {
            // Post reads the handle from other threads, hence the lock for this one assignment.
            std::lock_guard lock(self->postedMutex_);
            self->window_ = window;
        }
        self->OnInitDialog();
        return TRUE;  // the focus goes to the first tab stop, Execute
    }
    auto* self = reinterpret_cast<UpdaterDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR UpdaterDialog::Handle(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_COMMAND:
            // BN_CLICKED is 0, so the IDOK and IDCANCEL that the dialog manager sends for Enter
            // and Esc pass this test as well.
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_DEVICECHANGE:
            // Whatever it says: the scan after the settling time sees the rest.
            if (deviceChanged_ && !closing_) deviceChanged_();
            return FALSE;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a WM_SYSCOMMAND value itself, so they are
            // masked off before comparing.
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                CAboutDlg(aboutTexts_).DoModal(window_);
                return TRUE;
            }
            return FALSE;
        case WM_HELP:
            CAboutDlg(aboutTexts_).DoModal(window_);
            return TRUE;
        case WM_PAINT:
            if (IsIconic(window_)) {
                OnPaintIconic();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            SetWindowLongPtrW(window_, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(bigIcon_));
            return TRUE;
        case WM_TIMER:
            RunDueCall(wParam);
            return TRUE;
        case runPostedCallsMessage:
            RunPostedCalls();
            return TRUE;
        case WM_DESTROY:
            // Reached after Close too, once EndDialog takes effect, so the events object must
            // accept a second OnDestroy.
            closing_ = true;
            if (events_ != nullptr) events_->OnDestroy();
            for (const auto& entry : delayed_) KillTimer(window_, entry.first);
            delayed_.clear();
            return FALSE;
        default:
            return FALSE;
    }
}

void UpdaterDialog::OnInitDialog() {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    // With FALSE, GetSystemMenu returns this window's own copy of the menu, which may be extended.
    if (HMENU systemMenu = GetSystemMenu(window_, FALSE)) {
        AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, LoadTextW(IDS_ABOUTBOX).c_str());
    }
    // Rescan Device carries the default style too; Enter means Execute.
    SendMessageW(window_, DM_SETDEFID, IDOK, 0);
    CentreOnWorkArea(window_);
    if (events_ != nullptr) events_->OnInitDialog();
    // Calls posted before the window existed.
    std::lock_guard lock(postedMutex_);
    // One message is enough for the whole queue, because RunPostedCalls empties it; a surplus
    // message finds nothing and does no harm.
    if (!posted_.empty()) PostMessageW(window_, runPostedCallsMessage, 0, 0);
}

void UpdaterDialog::OnCommand(int id) {
    switch (id) {
        case IDOK:  // Execute, and Enter anywhere but on another button
            if (events_ != nullptr && !closing_) events_->BeginUpdate();
            break;
        case IDC_RESCAN_BUTTON:
            if (events_ != nullptr && !closing_) events_->RescanDevice();
            break;
        case IDCANCEL:  // Exit, Esc and the close box
            Close();
            break;
        default:
            break;
    }
}

void UpdaterDialog::Close() {
    // Set before OnDestroy is called, so a second Exit or Esc arriving meanwhile does nothing.
    if (closing_) return;
    closing_ = true;
    // First, so that a worker waiting on the window is released.
    if (events_ != nullptr) events_->OnDestroy();
    EndDialog(window_, IDCANCEL);
}

void UpdaterDialog::OnPaintIconic() {
    PAINTSTRUCT paint;
    // BeginPaint also marks the window as painted; without it WM_PAINT would keep coming.
    HDC context = BeginPaint(window_, &paint);
    SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(window_, &client);
    // The added 1 rounds an odd remainder up: a 35 pixel client area and a 32 pixel icon give (35
    // - 32 + 1) / 2 = 2.
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(context, x, y, bigIcon_);
    EndPaint(window_, &paint);
}

void UpdaterDialog::RunPostedCalls() {
    // Taken one at a time: a call may open a box whose own loop runs the next.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) return;
            call = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with the lock released, since the call may itself use Post, which takes the same
        // mutex.
        call();
    }
}

void UpdaterDialog::RunDueCall(UINT_PTR timerId) {
    // Window timers repeat until killed, and each delayed call is to run once.
    KillTimer(window_, timerId);
    const auto found = delayed_.find(timerId);
    // A WM_TIMER already in the message queue can still arrive after its timer was killed.
    if (found == delayed_.end()) return;
    std::function<void()> call = std::move(found->second);
    // Removed before it runs, so the call may schedule others or open a box without its own entry
    // still being there.
    delayed_.erase(found);
    call();
}

HWND UpdaterDialog::Control(ControlId id) const {
    return GetDlgItem(window_, static_cast<int>(id));
}

void UpdaterDialog::SetTitle(const std::string& title) {
    SetWindowTextW(window_, Widen(title).c_str());
}

void UpdaterDialog::SetListEntries(ControlId list, const std::vector<std::string>& entries) {
    HWND box = Control(list);
    // Drops the selection along with the entries, so a caller that wants one has to select again
    // afterwards.
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& entry : entries) {
        const std::wstring text = Widen(entry);
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void UpdaterDialog::SelectListEntry(ControlId list, int index) {
    // An index of -1 clears the selection.
    SendMessageW(Control(list), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int UpdaterDialog::ListSelection(ControlId list) const {
    const LRESULT selection = SendMessageW(Control(list), CB_GETCURSEL, 0, 0);
    return selection == CB_ERR ? -1 : static_cast<int>(selection);
}

void UpdaterDialog::EnableControl(ControlId control, bool enable) {
    HWND item = Control(control);
    // A disabled control keeps no focus: the keyboard would reach nothing.
    if (!enable && GetFocus() == item) {
        // With FALSE as the last parameter, 0 means the next control with a tab stop. It has to
        // happen while the control is still enabled and holds the focus.
        SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);
    }
    EnableWindow(item, enable ? TRUE : FALSE);
}

void UpdaterDialog::SetControlText(ControlId control, const std::string& text) {
    SetWindowTextW(Control(control), Widen(text).c_str());
}

void UpdaterDialog::SetProgressRange(std::int32_t high) {
    // The 32-bit message, because PBM_SETRANGE packs its limits into 16 bits each.
    SendMessageW(Control(ControlId::progressBar), PBM_SETRANGE32, 0, high);
}

void UpdaterDialog::SetProgressPosition(std::int32_t position) {
    SendMessageW(Control(ControlId::progressBar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void UpdaterDialog::ShowErrorBox(const std::string& text) {
    // MessageBoxW runs a message loop of its own, so posted and delayed calls go on while the box
    // is open; during closing it would only hold up the end.
    if (closing_) return;
    MessageBoxW(window_, Widen(text).c_str(), LoadTextW(IDS_ERROR_CAPTION).c_str(),
                MB_OK | MB_ICONERROR);
}

void UpdaterDialog::Post(std::function<void()> call) {
    std::lock_guard lock(postedMutex_);
    if (windowGone_) return;
    posted_.push_back(std::move(call));
    // Without a window yet, the call just stays queued until OnInitDialog announces it. Posting
    // under the lock keeps DoModal from clearing the handle in between.
    if (window_ != nullptr) PostMessageW(window_, runPostedCallsMessage, 0, 0);
}

// Delays are held within what SetTimer accepts, so 0 ms becomes 10 ms. The time counts from when
// the window's thread sets the timer, not from this call.
void UpdaterDialog::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    // A window's timers belong to its own thread, so the timer is set there.
    const UINT due = static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(
        USER_TIMER_MINIMUM, std::min<std::chrono::milliseconds::rep>(delay.count(), 0x7FFFFFFF)));
    Post([this, due, call = std::move(call)]() mutable {
        if (closing_) return;
        // Ids are not reused, so a late WM_TIMER of a finished call cannot set off a newer one.
        const UINT_PTR id = nextTimerId_++;
        // If no timer can be had, the call is dropped without notice.
        if (SetTimer(window_, id, due, nullptr) != 0) {
            delayed_.emplace(id, std::move(call));
        }
    });
}

}  // namespace updater::shell::win32
