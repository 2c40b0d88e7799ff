// Libraries from the system directory only: the program is started from a
// downloads folder, where a planted DLL with a system library's name would
// otherwise be loaded before the real one.
#pragma once

namespace updater::shell::win32 {

// Limits every later library load to the system directory. First thing.
void RestrictLibrarySearch();

// Registers the common control classes (the progress bar among them) through
// comctl32 from the system directory. Its outcome does not matter: a missing
// class shows as a missing control, nothing more.
void RegisterCommonControls();

}  // namespace updater::shell::win32
