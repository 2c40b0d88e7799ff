// The program's command line. Users give none; it is for demonstrations and
// for the tests that drive the window:
//   --emulate [--link-rate BYTES_PER_S] [device options of the emulator]
// puts an emulated device on an in-process MIDI bus in place of the system's
// MIDI devices, and
//   --time-divisor N
// divides every time limit and pause of the dialog and the update by N, on
// either kind of device, so that tests reach the time-outs and the restart
// in moments.
#pragma once

#include <string>
#include <vector>

#include "shell/demo/DemoDevice.h"
#include "shell/dialog/DialogTiming.h"

namespace updater::shell::win32 {

struct ProgramArguments {
    bool emulate = false;
    DemoSettings emulation;
    DialogTiming timing;
    std::string flashOutPath;  // empty: the flash is not written out
    std::string error;         // not empty: the arguments were not usable
};

ProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments);

}  // namespace updater::shell::win32
