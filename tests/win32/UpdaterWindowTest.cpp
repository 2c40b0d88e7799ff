// The real kivu-updater.exe driven from outside under Wine: the dialog's
// controls against the state table through a whole update with a restart,
// the keyboard, the instance slots with the refusal, and a device unplugged
// during the transfer. The program runs on its own emulated device
// (--emulate) and, given the tests' own winmm.dll, on WinMM with the device
// behind that DLL.
//
//   updater_window_tests [gtest options] PATH/TO/kivu-updater.exe [PATH/TO/winmm.dll]
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <span>

#include "WindowDriver.h"
#include "protocol/DeviceConstants.h"
#include "resources/windows/resource.h"
#include "shell/AboutTexts.h"
#include "tests/support/PackageFlash.h"
#include "shell/win32/WideText.h"
#include "update/UpdateTexts.h"

namespace updater::tests::win32 {
namespace {

// Filled in by main before the tests run; nothing may read it during static initialization.
std::string programPath;
std::string testWinmmPath;  // empty: the WinMM cases are skipped

// The title of the first running copy. Later copies add a number, as in " (2)", so a copy left
// running from elsewhere would keep FindDialog from matching this title.
const std::string slotOneTitle = "KIVU RX-14 Tandem System v1.20 Updater";

// Long enough for a loaded machine; the program is usually far quicker.
constexpr auto windowLimit = 60s;
constexpr auto updateLimit = 180s;

// The run states: which of the two lists, Execute and Rescan Device are
// enabled. Exit is enabled in every one.
struct RunState {
    const char* name;
    bool lists;
    bool execute;
    bool rescan;
};
constexpr RunState ready{"Ready", true, true, true};
constexpr RunState running{"Running", false, false, false};
// Enables the same controls as the finished state, so InState cannot tell the two apart; the tests
// check the status text first.
constexpr RunState awaitingRestart{"Awaiting restart", true, false, true};
constexpr RunState finished{"Finished", true, false, true};

HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

// Exit has to be enabled in every state, so a null dialog never matches, not even the running
// state with its disabled controls. The controls are read one after another while the program goes
// on, which is why a state that is just changing is polled with WaitUntil.
bool InState(HWND dialog, const RunState& state) {
    return Enabled(Item(dialog, IDC_MIDI_IN_LIST)) == state.lists &&
           Enabled(Item(dialog, IDC_MIDI_OUT_LIST)) == state.lists &&
           Enabled(Item(dialog, IDOK)) == state.execute &&
           Enabled(Item(dialog, IDC_RESCAN_BUTTON)) == state.rescan &&
           Enabled(Item(dialog, IDCANCEL));
}

// The control with the keyboard focus in `window`'s thread.
HWND FocusOf(HWND window) {
    // GetFocus would see only the calling thread's own windows; this call reads the state of
    // another process's thread. It fails unless cbSize is set first.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus
                                                                              : nullptr;
}

std::string StatusText(HWND dialog) { return Text(Item(dialog, IDC_STATUS_TEXT)); }

// Returns the text of the chosen list entry, or an empty string when nothing is chosen. The system
// carries these combo box messages across processes, so a local buffer will do.
std::string Selected(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    // One character more than the reported length, for the terminator that CB_GETLBTEXT writes.
    // "KIVU RX Tandem Series" has 21 characters, so the buffer holds 22 and is cut back to 21
    // below.
    std::wstring text(std::size_t(SendMessageW(list, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
    SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(text.find(L'\0'));
    return shell::win32::Narrow(text);
}

// The process id keeps two runs at the same time apart. Within one run the same name gives the
// same path, so each test deletes its file when it is done. GetTempPathW ends the directory with a
// backslash, so none is added.
std::string TempPath(const char* name) {
    wchar_t directory[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, directory);
    return shell::win32::Narrow(directory) + name + std::to_string(GetCurrentProcessId());
}

// A file that cannot be opened gives an empty vector, which FlashHoldsPackage then rejects because
// the expected bytes lie beyond its end. Binary mode keeps line-end bytes unchanged.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream file(std::filesystem::path(shell::win32::Widen(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The package the program carries, read from its own resource.
std::vector<std::uint8_t> EmbeddedPackage() {
    // Mapped as data, so none of the program's code runs in the test process.
    HMODULE image = LoadLibraryExW(shell::win32::Widen(WindowsPath(programPath)).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    std::vector<std::uint8_t> bytes;
    if (HRSRC found = image ? FindResourceW(image, MAKEINTRESOURCEW(IDR_FIRMWARE_PACKAGE), L"BIN")
                            : nullptr) {
        // The pointer leads into the mapped image, so the bytes are copied out before FreeLibrary.
        // A failure at any step leaves the vector empty, which callers must check for.
        const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(image, found)));
        if (data != nullptr) bytes.assign(data, data + SizeofResource(image, found));
    }
    if (image != nullptr) FreeLibrary(image);
    return bytes;
}

// True when `flash` (the whole device flash) holds what a complete update of
// `package` leaves there.
bool FlashHoldsPackage(const std::vector<std::uint8_t>& flash,
                       std::span<const std::uint8_t> package) {
    const auto ranges = testing::ExpectedFlash(package, testing::embeddedPackageLayout);
    for (const testing::FlashRange& range : ranges) {
        // The size is checked first, so that the comparison never reads past the end of a short
        // flash file.
        if (range.address + range.bytes.size() > flash.size() ||
            !std::equal(range.bytes.begin(), range.bytes.end(), flash.begin() + range.address)) {
            return false;
        }
    }
    // With no ranges the loop has compared nothing; that counts as a failure, so an unusable
    // package cannot pass as a match.
    return !ranges.empty();
}

// The program's image, loaded for its resources only.
struct ProgramResources {
    // The image stays mapped for the lifetime of the object, because String and the icon loading
    // read from it. A failed load leaves it null, which the test asserts against before any use.
    ProgramResources()
        : image(LoadLibraryExW(shell::win32::Widen(WindowsPath(programPath)).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ProgramResources() {
        if (image != nullptr) FreeLibrary(image);
    }
    std::string String(UINT id) const {
        wchar_t text[512] = {};
        const int length = LoadStringW(image, id, text, 512);
        // LoadStringW returns the number of characters without the terminator, and 0 for an id
        // that is not there; the latter becomes an empty string.
        return shell::win32::Narrow(std::wstring_view(text, length > 0 ? length : 0));
    }
    HMODULE image;
};

// Reads one named string from a version record, or returns an empty string if it is missing. The
// path fixes the language and code page block, so a string stored only under another block is not
// found.
std::string VersionValue(const std::vector<char>& record, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(record.data(), path.c_str(), &value, &length) || length == 0) return {};
    // For string values the length counts characters including the terminator, hence the minus
    // one. The check for 0 above keeps the unsigned subtraction from wrapping round.
    return shell::win32::Narrow(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

TEST(UpdaterProgram, StringTableHoldsTheProgramsTextsAndTheVersionRecord) {
    const ProgramResources resources;
    ASSERT_NE(resources.image, nullptr);
    // The resource ids and the TextId values are the same numbers, so one loop compares all 17
    // texts with the shared table.
    for (int id = 102; id <= 118; ++id) {
        SCOPED_TRACE("text " + std::to_string(id));
        EXPECT_EQ(resources.String(UINT(id)), LoadText(TextId(id)));
    }
    EXPECT_EQ(resources.String(IDS_ABOUTBOX), shell::aboutMenuText);

    const std::wstring path = shell::win32::Widen(WindowsPath(programPath));
    // The size is 0 when the file has no version record; the vector is then empty and the next
    // assertion stops the test.
    std::vector<char> record(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    ASSERT_FALSE(record.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, DWORD(record.size()), record.data()));
    EXPECT_EQ(VersionValue(record, L"FileDescription"), versionRecord::fileDescription);
    EXPECT_EQ(VersionValue(record, L"ProductName"), versionRecord::productName);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block holds the fixed numeric part. The pointer leads into the record's own memory,
    // so the vector must stay alive and unchanged while it is used.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const auto& v = versionRecord::fileVersion;
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(v[0] << 16 | v[1]));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(v[2] << 16 | v[3]));
    const auto& p = versionRecord::productVersion;
    EXPECT_EQ(fixed->dwProductVersionMS, DWORD(p[0] << 16 | p[1]));
    EXPECT_EQ(fixed->dwProductVersionLS, DWORD(p[2] << 16 | p[3]));

    // Icon 128 in the three sizes.
    for (const int size : {16, 32, 48}) {
        HICON icon = static_cast<HICON>(LoadImageW(resources.image, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                   IMAGE_ICON, size, size, 0));
        ICONINFO info{};
        BITMAP bitmap{};
        ASSERT_NE(icon, nullptr) << size;
        ASSERT_TRUE(GetIconInfo(icon, &info));
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        // GetIconInfo makes new bitmaps that belong to the caller, and the icon was loaded
        // unshared, so all three are released in each round.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

struct ControlCase {
    int id;
    const char* className;
    const char* text;  // null: not checked (set at run time)
};

TEST(UpdaterWindow, ControlsOfTheTemplateInTheReadyState) {
    Program program(programPath, {"--emulate"});
    ASSERT_TRUE(program.Started());
    HWND dialog = nullptr;
    // The handle is assigned inside the condition, so the successful poll leaves it in `dialog`.
    // The window appears some time after the process starts, and only a visible one with the right
    // title and a MIDI input list is taken.
    ASSERT_TRUE(WaitUntil([&] { return (dialog = FindDialog(program.Id(), slotOneTitle,
                                                            IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    const ControlCase controls[] = {
        {IDOK, "Button", "Execute"},
        {IDCANCEL, "Button", "Exit"},
        {IDC_MIDI_IN_LIST, "ComboBox", nullptr},
        {IDC_MIDI_OUT_LIST, "ComboBox", nullptr},
        {IDC_PROGRESS_BAR, "msctls_progress32", ""},
        {IDC_STATUS_TEXT, "Edit", ""},
        {IDC_RESCAN_BUTTON, "Button", "Rescan Device"},
        {IDC_STATUS_PICTURE, "Static", ""},
        {IDC_STEP_COUNTER_TEXT, "Edit", ""},
    };
    // A missing control ends the test, as the checks after it need the handle; a wrong class or
    // text is only recorded, so one run shows every difference.
    for (const ControlCase& c : controls) {
        SCOPED_TRACE("control " + std::to_string(c.id));
        HWND item = Item(dialog, c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ClassName(item), c.className);
        if (c.text != nullptr) {
            EXPECT_EQ(Text(item), c.text);
        }
    }
    EXPECT_TRUE(InState(dialog, ready));
    EXPECT_EQ(Selected(Item(dialog, IDC_MIDI_IN_LIST)), "KIVU RX Tandem Series");
    EXPECT_EQ(Selected(Item(dialog, IDC_MIDI_OUT_LIST)), "KIVU RX Tandem Series");
    // The limits one at a time: a pointer would not reach the other process.
    EXPECT_EQ(SendMessageW(Item(dialog, IDC_PROGRESS_BAR), PBM_GETRANGE, TRUE, 0), 0);
    // The last argument but one picks the limit: TRUE returns the lower one, FALSE the upper.
    EXPECT_EQ(SendMessageW(Item(dialog, IDC_PROGRESS_BAR), PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(SendMessageW(Item(dialog, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0), 0);
    // The default button, and the tab order of the template.
    EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDOK);
    EXPECT_EQ(FocusOf(dialog), Item(dialog, IDOK));
    // FALSE asks for the following tab stop: Execute leads to Exit, and Exit to the MIDI input
    // list.
    EXPECT_EQ(GetNextDlgTabItem(dialog, Item(dialog, IDOK), FALSE), Item(dialog, IDCANCEL));
    EXPECT_EQ(GetNextDlgTabItem(dialog, Item(dialog, IDCANCEL), FALSE),
              Item(dialog, IDC_MIDI_IN_LIST));

    Click(Item(dialog, IDCANCEL));
    EXPECT_EQ(program.WaitForExit(windowLimit), 0u);
}

// Where the program finds its device: its own emulation, or WinMM with the
// tests' winmm.dll presenting the same emulated device.
struct Backend {
    // Becomes the last part of the test's name through BackendName, so it must be unique and hold
    // only letters and digits.
    const char* name;
    bool winmm;
};

// What the device is set to do: start in update mode or not, and faults in
// the emulator's syntax.
struct DeviceSetup {
    // An empty string leaves the option out altogether, so the device keeps its own default for
    // it. The tests fill this in by position, so a new field belongs at the end.
    bool updateMode = false;
    std::string faults;
    std::string flashOut;
    // WinMM only: the restarted device's ports are listed this long after
    // its notice, with no second notice.
    std::string latePortsMs;
};

// Runs each TEST_P once per backend. Start hides how the device is set up, so the same test body
// drives the program's own emulation or the one behind the DLL.
class UpdaterOnDevice : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all, so no program is started.
        if (GetParam().winmm && testWinmmPath.empty()) {
            GTEST_SKIP() << "no winmm.dll of the tests given";
        }
    }

    // Starts the program on the backend with the device as set up, the
    // cable without delay and the program's times divided by `timeDivisor`.
    std::unique_ptr<Program> Start(const DeviceSetup& device, int timeDivisor) const {
        // The divisor concerns the program itself, so it goes on the command line for both
        // backends; only the device's setup differs in the way it travels.
        std::vector<std::string> arguments{"--time-divisor", std::to_string(timeDivisor)};
        Program::Environment environment;
        if (!GetParam().winmm) {
            arguments.insert(arguments.end(), {"--emulate", "--link-rate", "0",
                                               "--flash-us-per-byte", "0"});
            if (device.updateMode) arguments.push_back("--update-mode");
            if (!device.faults.empty()) arguments.insert(arguments.end(), {"--faults", device.faults});
            if (!device.flashOut.empty()) {
                arguments.insert(arguments.end(), {"--flash-out", device.flashOut});
            }
        } else {
            // With WinMM the program must not get --emulate or the device options, which it
            // refuses without it. The setup goes through environment variables, which the child
            // process inherits together with the DLL it loads.
            environment = {{"KIVU_TEST_DEVICE_MODE", device.updateMode ? "update" : "normal"},
                           {"KIVU_TEST_DEVICE_LINK_RATE", "0"},
                           {"KIVU_TEST_DEVICE_FLASH_US_PER_BYTE", "0"}};
            if (!device.faults.empty()) environment.push_back({"KIVU_TEST_DEVICE_FAULTS", device.faults});
            if (!device.flashOut.empty()) {
                environment.push_back({"KIVU_TEST_DEVICE_FLASH_OUT", device.flashOut});
            }
            if (!device.latePortsMs.empty()) {
                environment.push_back({"KIVU_TEST_DEVICE_RESTART_LATE_PORTS_MS", device.latePortsMs});
            }
        }
        return std::make_unique<Program>(programPath, arguments, environment);
    }
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, UpdaterOnDevice,
                         ::testing::Values(Backend{"Emulated", false}, Backend{"WinMM", true}),
                         BackendName);

// The device starts in normal mode, so the update has two halves: Execute is clicked once, the
// device asks for its restart, and the second half must begin without another click. The result is
// judged by the device's flash, not only by the window's texts.
TEST_P(UpdaterOnDevice, WholeUpdateThroughTheRestartLeavesThePackageInFlash) {
    const std::string flashOut = TempPath("kivu-flash-");
    const std::vector<std::uint8_t> package = EmbeddedPackage();
    ASSERT_FALSE(package.empty());
    // The settling time and the limits a fifth of the real ones.
    const std::unique_ptr<Program> started = Start({false, "", flashOut, ""}, 5);
    Program& program = *started;
    ASSERT_TRUE(program.Started());
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = FindDialog(program.Id(), slotOneTitle,
                                                            IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    ASSERT_TRUE(InState(dialog, ready));

    Click(Item(dialog, IDOK));
    // The device asks to be restarted; the window waits for it.
    const std::string restartText(LoadText(TextId::readyForUpdate));
    ASSERT_TRUE(WaitUntil([&] { return StatusText(dialog) == restartText; }, updateLimit))
        << StatusText(dialog);
    // Polled, because the status text and the enabled controls need not change at the same moment.
    EXPECT_TRUE(WaitUntil([&] { return InState(dialog, awaitingRestart); }, 5s));
    // It comes back, and the update starts again by itself.
    bool sawRunning = false;
    const std::string completedText(LoadText(TextId::updateCompleted));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Once seen, the running state stays noted. It is sampled at each poll until the
            // completed text shows, so the check proves that the controls were locked again after
            // the restart.
            sawRunning = sawRunning || InState(dialog, running);
            return StatusText(dialog) == completedText;
        },
        updateLimit))
        << StatusText(dialog);
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(WaitUntil([&] { return InState(dialog, finished); }, 5s));
    HWND progress = Item(dialog, IDC_PROGRESS_BAR);
    // Compared with the bar's own upper limit, so the check holds whatever range the program sets.
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), SendMessageW(progress, PBM_GETRANGE, FALSE, 0));

    // Rescan Device hands Execute back.
    Click(Item(dialog, IDC_RESCAN_BUTTON));
    EXPECT_TRUE(WaitUntil([&] { return InState(dialog, ready); }, 5s));

    Click(Item(dialog, IDCANCEL));
    // The process must have ended before the flash file is read, so that it can no longer be
    // writing to it.
    ASSERT_EQ(program.WaitForExit(windowLimit), 0u);
    EXPECT_TRUE(FlashHoldsPackage(ReadWholeFile(flashOut), package));
    DeleteFileW(shell::win32::Widen(flashOut).c_str());
}

// The MIDI service lists the restarted device's ports 8 s (here a fifth of
// that) after its notice and says nothing more: the window's scans after the
// settle time find them, and the update completes.
TEST_P(UpdaterOnDevice, PortsListedLateAfterTheRestartAreFound) {
    if (!GetParam().winmm) {
        GTEST_SKIP() << "the late ports are the tests' winmm.dll's";
    }
    const std::string flashOut = TempPath("kivu-flash-");
    // The DLL's delay is not affected by the program's divisor, so it is given already scaled: 8 s
    // / 5 = 1600 ms. The 5 s settling time shrinks to 1 s, so the ports are still missing when it
    // ends.
    const std::unique_ptr<Program> started = Start({false, "", flashOut, "1600"}, 5);
    Program& program = *started;
    ASSERT_TRUE(program.Started());
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = FindDialog(program.Id(), slotOneTitle,
                                                            IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    Click(Item(dialog, IDOK));
    const std::string completedText(LoadText(TextId::updateCompleted));
    // The request to restart is not checked here; only the completed text shows that the late
    // ports were found.
    ASSERT_TRUE(WaitUntil([&] { return StatusText(dialog) == completedText; }, updateLimit))
        << StatusText(dialog);
    Click(Item(dialog, IDCANCEL));
    ASSERT_EQ(program.WaitForExit(windowLimit), 0u);
    EXPECT_TRUE(FlashHoldsPackage(ReadWholeFile(flashOut), EmbeddedPackage()));
    DeleteFileW(shell::win32::Widen(flashOut).c_str());
}

TEST(UpdaterWindow, EnterOnExitClosesTheWindowAndF1OrTheSystemMenuShowTheAboutBox) {
    Program program(programPath, {"--emulate"});
    ASSERT_TRUE(program.Started());
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = FindDialog(program.Id(), slotOneTitle,
                                                            IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    // F1 opens the About box with the instance title; Esc closes it.
    ASSERT_TRUE(PressKey(dialog, VK_F1));
    HWND about = nullptr;
    // The About box is recognized by its owner, the main dialog, and by having no MIDI input list.
    ASSERT_TRUE(WaitUntil([&] { return (about = FindMessageBox(program.Id(), dialog,
                                                               IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    EXPECT_EQ(Text(about), "About");
    EXPECT_EQ(Text(GetDlgItem(about, IDC_ABOUT_TITLE)), slotOneTitle);
    Click(GetDlgItem(about, IDOK));
    // The first box must be gone before the second is requested, or the next search could find the
    // old one and pass without the menu entry working.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }, windowLimit));
    // The system menu's entry opens it too.
    PostMessageW(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    ASSERT_TRUE(WaitUntil([&] { return (about = FindMessageBox(program.Id(), dialog,
                                                               IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    EXPECT_EQ(Text(GetDlgItem(about, IDC_ABOUT_TITLE)), slotOneTitle);
    Click(GetDlgItem(about, IDOK));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }, windowLimit));

    // Enter with the focus on Exit.
    PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(dialog, IDCANCEL)), TRUE);
    // The focus message is only posted, so the key must wait until the focus has really moved;
    // otherwise Enter could press Execute, the default button.
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(dialog) == Item(dialog, IDCANCEL); }, 5s));
    ASSERT_TRUE(PressKey(dialog, VK_RETURN));
    EXPECT_EQ(program.WaitForExit(windowLimit), 0u);
}

// All copies run at once, since a slot is taken only while its program runs. Which copy is refused
// depends on their start order, so the test looks for the refusal in every process.
TEST(UpdaterWindow, TwentyOneCopiesGiveTwentySlotsAndOneRefusal) {
    std::vector<std::unique_ptr<Program>> copies;
    for (int i = 0; i < 21; ++i) {
        copies.push_back(std::make_unique<Program>(programPath, std::vector<std::string>{"--emulate"}));
        ASSERT_TRUE(copies.back()->Started());
    }
    std::set<std::string> titles;
    HWND refusal = nullptr;
    const bool allUp = WaitUntil(
        [&] {
            // Collected afresh at each poll, so that windows which have closed or changed their
            // title since leave nothing behind.
            titles.clear();
            refusal = nullptr;
            for (const auto& copy : copies) {
                for (HWND window : TopLevelDialogs(copy->Id())) {
                    // Only the updater's dialog has the MIDI input list; a visible dialog without
                    // it is taken as the refusal box.
                    if (GetDlgItem(window, IDC_MIDI_IN_LIST) != nullptr) {
                        titles.insert(Text(window));
                    } else {
                        refusal = window;
                    }
                }
            }
            // A set counts equal titles once, so two copies sharing a slot number would never
            // reach 20 and the wait would fail.
            return titles.size() == 20 && refusal != nullptr;
        },
        180s);
    ASSERT_TRUE(allUp) << titles.size() << " windows";
    std::set<std::string> expected{slotOneTitle};
    // The first slot has no number; the others run from " (2)" to " (20)", which makes 20 titles.
    for (int n = 2; n <= 20; ++n) expected.insert(slotOneTitle + " (" + std::to_string(n) + ")");
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(Text(refusal), "kivu-updater");
    EXPECT_EQ(MessageBoxText(refusal),
              "It is forbidden to launch more than 20 instance of this application.");

    Click(GetDlgItem(refusal, IDOK));
    for (const auto& copy : copies) {
        for (HWND window : TopLevelDialogs(copy->Id())) Click(GetDlgItem(window, IDCANCEL));
    }
    // The refused copy is included: it too must end with exit code 0 once its box is closed.
    for (const auto& copy : copies) EXPECT_EQ(copy->WaitForExit(windowLimit), 0u);
}

TEST_P(UpdaterOnDevice, DeviceUnpluggedDuringTheTransferEndsInTheErrorBox) {
    // Already in update mode; its ports vanish at the third block for good.
    const std::unique_ptr<Program> started = Start({true, "write#3:detach=0", "", ""}, 10);
    Program& program = *started;
    ASSERT_TRUE(program.Started());
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = FindDialog(program.Id(), slotOneTitle,
                                                            IDC_MIDI_IN_LIST)) != nullptr; },
                          windowLimit));
    Click(Item(dialog, IDOK));
    HWND box = nullptr;
    // The program first has to notice the silence of the device, so this waits with the long limit
    // although its times are divided by 10.
    ASSERT_TRUE(WaitUntil([&] { return (box = FindMessageBox(program.Id(), dialog,
                                                             IDC_MIDI_IN_LIST)) != nullptr; },
                          updateLimit));
    EXPECT_EQ(Text(box), "Error");
    EXPECT_EQ(MessageBoxText(box), LoadText(TextId::timeOutError2));
    Click(GetDlgItem(box, IDOK));
    // After the error the window returns to ready, not to finished: Execute is enabled again
    // without a rescan.
    EXPECT_TRUE(WaitUntil([&] { return InState(dialog, ready); }, windowLimit));
    Click(Item(dialog, IDCANCEL));
    EXPECT_EQ(program.WaitForExit(windowLimit), 0u);
}

}  // namespace

// Returns false at the first step that fails; main then ends without running any test. Both the
// copy and the registry entry stay in the Wine prefix afterwards.
bool InstallTestWinmm(const std::string& path) {
    // Into the system directory, where the program's loader looks, and
    // preferred to Wine's own for kivu-updater.exe alone.
    wchar_t system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // 0 means failure, and a value above MAX_PATH is the size that would have been needed, with
    // the buffer not filled. Only a length within the limit may be used to build the path.
    if (length == 0 || length > MAX_PATH) return false;
    const std::wstring target = std::wstring(system, length) + L"\\winmm.dll";
    // FALSE lets the copy replace a DLL already there, such as the one from an earlier run.
    if (!CopyFileW(shell::win32::Widen(WindowsPath(path)).c_str(), target.c_str(), FALSE)) {
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Wine\\AppDefaults\\kivu-updater.exe\\DllOverrides", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const wchar_t native[] = L"native";
    // The size is in bytes and includes the terminator, as REG_SZ requires: 7 characters of 2
    // bytes are 14.
    const bool set = RegSetValueExW(key, L"winmm", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(native), sizeof native) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

}  // namespace updater::tests::win32

int main(int argc, char** argv) {
    // Takes the gtest options out of argv, so the count below covers only the program name and the
    // one or two paths. It must come before that check.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: updater_window_tests [gtest options] "
                             "PATH/TO/kivu-updater.exe [PATH/TO/winmm.dll]\n");
        return 2;
    }
    updater::tests::win32::programPath = argv[1];
    if (argc == 3) {
        if (!updater::tests::win32::InstallTestWinmm(argv[2])) {
            std::fprintf(stderr, "updater_window_tests: cannot install %s for kivu-updater.exe\n",
                         argv[2]);
            return 2;
        }
        // Set only after the installation succeeded, since a non-empty path is what lets the WinMM
        // cases run.
        updater::tests::win32::testWinmmPath = argv[2];
    }
    return RUN_ALL_TESTS();
}
